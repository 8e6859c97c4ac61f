// The UDP query channel and the TCP session channel against peers on loopback, inside a private
// network namespace (so ports 4800 and 4900 are ours).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "codes.h"
#include "common/byteorder.h"
#include "session.h"
#include "socket_set.h"
#include "tcp_peer.h"
#include "udp_peer.h"

using namespace cfglink;

namespace {

// Runs the client side of both channels against scripted peers and checks the result codes, reply
// lengths and number of sends. On the UDP side, Query opens a fresh socket set and sends one
// request to loopback, where a UdpPeer answers with datagrams that Reply builds from that request.
// On the TCP side, Transact connects, makes one exchange with a TcpPeer and closes. The peer must
// be constructed before the call, and since its port is fixed, two of a kind cannot live at once.
// The last tests check the status and result mappings without a peer.
std::vector<uint8_t> Reply(const std::vector<uint8_t>& req, uint8_t status = 0, uint32_t seq = 0,
                           size_t size = 24) {
  std::vector<uint8_t> r(size, 0);
  // The reply carries the request's command with the top bit set: 16 (0x10) comes back as 0x90.
  r[0] = static_cast<uint8_t>(req[0] | 0x80);
  r[1] = status;
  kit::PutU16BE(r.data() + 2, static_cast<uint16_t>(size));
  kit::PutU32LE(r.data() + 4, seq);
  // A marker in the first byte after the 20 that a request fills; Query looks for it to see that
  // the body reached the caller's buffer.
  if (size > 20) r[20] = 0x5A;
  return r;
}

int Query(int command, LibSettings s, int* len = nullptr) {
  SocketSet set;
  EXPECT_EQ(OpenSocketSet(set, false, nullptr), 1);
  uint8_t request[20] = {static_cast<uint8_t>(command), 0, 0, 20};
  uint8_t buf[64] = {};
  ReplyBuffer reply{buf, sizeof buf};
  int r = QueryDevice(command, set, kLoopback, request, sizeof request, reply, s);
  if (len) *len = reply.len;
  if (r == 1) {
    EXPECT_EQ(buf[20], 0x5A);
  }
  return r;
}

// The same count means different things on the two channels: with retries 3, a silent peer costs a
// query 3 sends, but a session exchange 4 waits of 50 ms.
LibSettings Fast(int retries) {
  LibSettings s;
  s.timeout = 50;
  s.retries = retries;
  return s;
}

TEST(QueryChannel, SendsMaxOfOneAndRetriesTimes) {
  struct Case {
    int retries;
    int sends;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}};
  // Each round has its own peer, destroyed at the end of the round, so the port is free for the
  // next bind and the count starts from 0.
  for (const Case& c : cases) {
    UdpPeer silent([](const auto&) { return std::vector<std::vector<uint8_t>>{}; });
    EXPECT_EQ(Query(16, Fast(c.retries)), kTimeout) << c.retries;
    EXPECT_EQ(silent.requests(), c.sends) << c.retries;
  }
}

TEST(QueryChannel, AnswerToALaterSendIsTaken) {
  std::atomic<int> seen{0};
  UdpPeer peer([&](const auto& req) {
    std::vector<std::vector<uint8_t>> out;
    // Only the third request is answered. Five sends were allowed, so a count of 3 also shows that
    // sending stops once a reply is taken.
    if (++seen == 3) out.push_back(Reply(req));
    return out;
  });
  EXPECT_EQ(Query(16, Fast(5)), 1);
  EXPECT_EQ(peer.requests(), 3);
}

TEST(QueryChannel, ForeignDatagramsAreSkipped) {
  // Error status, another sequence number, another command and a short datagram come first;
  // only the last datagram is the reply.
  UdpPeer peer([](const auto& req) {
    auto other = Reply(req);
    // 0x99 answers command 0x19, whereas a request of 16 expects 0x90.
    other[0] = 0x99;
    auto shortone = Reply(req);
    // Cut below 20 bytes, though its length field still says 24.
    shortone.resize(12);
    return std::vector<std::vector<uint8_t>>{Reply(req, 3), Reply(req, 0, 7), other, shortone,
                                             Reply(req)};
  });
  int len = 0;
  // One retry means a single send, so the good reply must be found in the same wait as the four
  // datagrams ahead of it.
  EXPECT_EQ(Query(16, Fast(1)), 1);
  EXPECT_EQ(Query(16, Fast(1), &len), 1);
  EXPECT_EQ(len, 24);
}

TEST(QueryChannel, ErrorStatusShowsAsTimeOut) {
  UdpPeer peer([](const auto& req) { return std::vector<std::vector<uint8_t>>{Reply(req, 5)}; });
  EXPECT_EQ(Query(16, Fast(2)), kTimeout);
  EXPECT_EQ(peer.requests(), 2);
}

TEST(QueryChannel, ReplyIsCutToTheBufferAndOversizedDatagramDropped) {
  UdpPeer peer([](const auto& req) {
    return std::vector<std::vector<uint8_t>>{Reply(req, 0, 0, 3000), Reply(req, 0, 0, 100)};
  });
  int len = 0;
  EXPECT_EQ(Query(16, Fast(1), &len), 1);
  EXPECT_EQ(len, 64);  // the 100-byte reply, cut to the buffer; the 3000-byte one was dropped
}

TEST(QueryChannel, ProgressProcSeesTheCommandAndCanAbort) {
  UdpPeer silent([](const auto&) { return std::vector<std::vector<uint8_t>>{}; });
  // Static, so that the lambda can reach them without a capture; calls therefore needs its reset
  // before use.
  static std::atomic<int> calls, last_code, last_user;
  calls = 0;
  LibSettings s = Fast(3);
  s.user = 77;
  s.proc = [](int code, int phase, int percent, int user) {
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(percent, 0);
    last_code = code;
    last_user = user;
    // Calls 1 to 3 return 1 and go on; the fourth returns 0, which ends the query with kAborted
    // and no further call.
    return ++calls < 4 ? 1 : 0;
  };
  EXPECT_EQ(Query(22, s), kAborted);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(last_code, 22);
  EXPECT_EQ(last_user, 77);
}

TEST(QueryChannel, ZeroTimeoutStillPollsOnce) {
  UdpPeer silent([](const auto&) { return std::vector<std::vector<uint8_t>>{}; });
  static std::atomic<int> calls;
  calls = 0;
  LibSettings s = Fast(1);
  s.timeout = 0;
  s.proc = [](int, int, int, int) { return ++calls, 1; };
  EXPECT_EQ(Query(16, s), kTimeout);
  EXPECT_EQ(calls, 1);
}

TEST(SocketSets, EmptySetFailsToSend) {
  SocketSet set;
  uint8_t d[8] = {};
  EXPECT_EQ(SendToAll(set, kLoopback, kQueryPort, d, sizeof d), kSocketError);
  // Opening from an empty address list yields no socket, which is a failure and not an empty
  // success.
  LocalAddressList none;
  EXPECT_EQ(OpenSocketSet(set, true, &none), kSocketError);
}

// ---- Session channel ----

int Transact(int command, LibSettings s, std::vector<uint8_t>* reply = nullptr, int cap = 64) {
  int sock = -1;
  int r = ConnectSession(kLoopback, &sock, s);
  // A failed connect leaves sock at -1, so there is nothing to close.
  if (r != 1) return r;
  // Bytes 2 and 3 hold the length of the data after the 4-byte header, high byte first: here 2,
  // for 0xAB 0xCD.
  uint8_t request[6] = {static_cast<uint8_t>(command), 1, 0, 2, 0xAB, 0xCD};
  std::vector<uint8_t> buf(cap);
  int len = 0;
  r = SessionTransact(command, sock, request, sizeof request, buf.data(), cap, s, &len);
  // len starts at 0, and after a socket failure the caller's vector is left untouched.
  if (reply && r != kSocketError) reply->assign(buf.begin(), buf.begin() + len);
  CloseSession(sock);
  return r;
}

TEST(SessionChannel, ReplySplitAcrossSegmentsIsWhole) {
  std::vector<uint8_t> seen;
  TcpPeer peer([&](int c) {
    ReadRequest(c, &seen);
    SendPieces(c, SessionReply(9, 1, {1, 2, 3, 4, 5}), {1, 3, 6});
  });
  std::vector<uint8_t> reply;
  EXPECT_EQ(Transact(9, Fast(2), &reply), 1);
  EXPECT_EQ(reply, SessionReply(9, 1, {1, 2, 3, 4, 5}));
  // The peer fills seen before it replies, so it is complete once Transact has succeeded.
  EXPECT_EQ(seen, (std::vector<uint8_t>{9, 1, 0, 2, 0xAB, 0xCD}));
}

TEST(SessionChannel, ReplyOfAnotherCommandIsSkipped) {
  TcpPeer peer([&](int c) {
    ReadRequest(c);
    // Its data is longer than that of the wanted reply, so all 3 bytes must be consumed for the
    // next header to line up.
    SendPieces(c, SessionReply(7, 1, {9, 9, 9}), {});
    SendPieces(c, SessionReply(9, 1, {4}), {});
  });
  std::vector<uint8_t> reply;
  EXPECT_EQ(Transact(9, Fast(0), &reply), 1);
  EXPECT_EQ(reply, SessionReply(9, 1, {4}));
}

TEST(SessionChannel, LengthOverTheBufferIsRefused) {
  TcpPeer peer([&](int c) {
    ReadRequest(c);
    SendPieces(c, SessionReply(9, 1, std::vector<uint8_t>(100)), {});
  });
  // Unlike a query reply, which is cut to the buffer, 100 bytes of data for a buffer of 64 fail
  // the exchange.
  EXPECT_EQ(Transact(9, Fast(1), nullptr, 64), kRefused);
}

TEST(SessionChannel, ClosedConnectionIsASocketFailure) {
  TcpPeer peer([&](int c) {
    ReadRequest(c);
    SendPieces(c, {9, 1}, {});  // half a header, then the module goes away
  });
  EXPECT_EQ(Transact(9, Fast(3)), kSocketError);
}

// A silent module: retries + 1 idle waits, each reported. A progress handler that takes longer
// than a wait (a busy window behind it) still sees every one: the deadline cuts no report short.
TEST(SessionChannel, SilentModuleTimesOutAfterRetriesPlusOneWaits) {
  static std::atomic<int> calls, handler_ms;
  for (int ms : {0, 120}) {
    SCOPED_TRACE("a handler of " + std::to_string(ms) + " ms");
    calls = 0;
    handler_ms = ms;
    // Declared before the peer and so destroyed after it, because the peer's handler reads it.
    std::atomic<bool> done{false};
    TcpPeer peer([&](int c) {
      ReadRequest(c);
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    LibSettings s = Fast(2);
    s.proc = [](int code, int, int, int) {
      // Session reports carry the command with the top bit set, 0x80000009 here, where the query
      // channel passes the plain command. Reports with another code are not counted.
      if (code == static_cast<int>(0x80000000u | 9)) ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(handler_ms));
      return 1;
    };
    EXPECT_EQ(Transact(9, s), kTimeout);
    EXPECT_EQ(calls, 3);
    // Ends the handler's loop before the peer is destroyed at the end of the round.
    done = true;
  }
}

TEST(SessionChannel, RepliesOfOtherCommandsDoNotExtendTheDeadline) {
  // A reply of another command every 20 ms for up to 3 s: the exchange still ends (retries + 1) x
  // time-out after its start.
  std::atomic<bool> done{false};
  TcpPeer peer([&](int c) {
    ReadRequest(c);
    for (int i = 0; i < 150 && !done; ++i) {
      SendPieces(c, SessionReply(7, 1, {1}), {});
    }
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Transact(9, Fast(2)), kTimeout);
  // The deadline is 3 x 50 = 150 ms; the limit leaves room for a slow machine yet stays well below
  // the 3 s of the peer's replies.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  done = true;
}

// Nothing listens on the port, so the kernel refuses the connection immediately, and this is
// reported with the same code as a silent module.
TEST(SessionChannel, RefusedConnectIsATimeOutAtOnce) {
  int sock = -1;
  LibSettings s;
  s.timeout = 60000;  // must not be waited for
  EXPECT_EQ(ConnectSession(kLoopback, &sock, s), kTimeout);
  EXPECT_EQ(sock, -1);
}

// Status 0 is success for commands 4, 5, 6, 8, 11, 12 and 13 but a refusal for 7 and 9. Statuses
// 252 and 255 share one result, and 253 counts as a time-out.
TEST(SessionChannel, StatusMapping) {
  struct Case {
    int command;
    uint8_t status;
    int result;
  } cases[] = {{9, 1, 1},        {9, 0, kRefused},   {4, 0, 1},           {5, 0, 1},
               {6, 0, 1},        {8, 0, 1},          {11, 0, 1},          {12, 0, 1},
               {13, 0, 1},       {7, 0, kRefused},   {9, 2, kRefused},    {9, 250, kRefused},
               {9, 251, kStatus251}, {9, 252, kStatus252or255}, {9, 253, kTimeout},
               {9, 254, kStatus254}, {9, 255, kStatus252or255}};
  for (const Case& c : cases)
    EXPECT_EQ(MapSessionStatus(c.command, c.status), c.result) << c.command << "/" << int(c.status);
}

// The mapping is no fixed offset: -11 to -14 move up by 9, -15 and -17 by 8. 0, -1 and -19 all
// become -1.
TEST(Codes, MapResult) {
  struct Case {
    int internal, result;
  } cases[] = {{1, 1},   {-11, -2}, {-12, -3}, {-13, -4}, {-14, -5},
               {-15, -7}, {-17, -9}, {0, -1},   {-1, -1},  {-19, -1}};
  for (const Case& c : cases) EXPECT_EQ(MapResult(c.internal), c.result) << c.internal;
}

}  // namespace
