// ZModem against a scripted far end (repeated headers, a line that echoes, sessions without a
// file, what follows a session, hostile values) and on a damaged line against lrzsz through a
// relay that flips and drops bytes.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "damaged_line.h"
#include "zmodem_far_end.h"
#include "serline/xfer_crc.h"
#include "xfer_fixture.h"

namespace serline::test {
namespace {

using namespace serline::testing::zmodem;
using serline::testing::Damage;
using serline::testing::LineRelay;
using serline::testing::WaitFor;
using serline::testing::WriteAll;

// What serline_read gives within `ms`.
std::string ReadLine(int port, const std::string& until, int ms) {
  std::string got;
  char buf[256];
  WaitFor([&] {
    int n = serline_read(port, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return got.find(until) != std::string::npos;
  }, std::chrono::milliseconds(ms));
  return got;
}

// Our send or receive on a fresh line, against the far end that the test plays.
class ZmodemScript : public Transfer {
 protected:
  std::future<int> Send(size_t size, unsigned seed) {
    WriteFile(ours + "/f.bin", TestBytes(size, seed));
    NewLine();
    return std::async(std::launch::async, [this] {
      return serline_send_file_zmodem(kPort, (ours + "/f.bin").c_str(), nullptr, 27);
    });
  }
  std::future<int> Receive() {
    NewLine();
    return std::async(std::launch::async, [this] {
      return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, nullptr, 27);
    });
  }
};

TEST_F(ZmodemScript, SendAnswersRepeatedRinitsOnceAndRestartsAtAFrameEnd) {
  auto bytes = TestBytes(300000, 3);
  auto send = Send(bytes.size(), 3);
  FarEnd far(pty->peer());
  ASSERT_EQ(far.Next(5000).type, ZRQINIT);
  // rz says ZRINIT when it starts and again to the ZRQINIT.
  ASSERT_TRUE(far.Write(Rinit() + Rinit()));
  Frame file = far.Next(3000);
  ASSERT_EQ(file.type, ZFILE);
  EXPECT_EQ(file.data.substr(0, 6), std::string("f.bin\0", 6));
  EXPECT_EQ(far.Next(1000).type, -1) << "one file header for the file";
  // A ZRPOS repeated while the data streams (rz asks again while it reads on): the frame that
  // answers it goes on, and a frame that a restart ends ends before the next begins.
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZRPOS, 0) + FarEnd::Hex(ZRPOS, 0)));
  std::string got;
  int frames = 0;
  Frame f;
  while ((f = far.Next(5000)).type == ZDATA) {
    SCOPED_TRACE("frame " + std::to_string(++frames) + " at " + std::to_string(f.pos));
    EXPECT_FALSE(f.broken);
    EXPECT_TRUE(f.end == ZCRCE || f.end == ZCRCW);
    ASSERT_LE(f.pos, got.size());
    got.resize(f.pos);
    got += f.data;
  }
  ASSERT_EQ(f.type, ZEOF);
  EXPECT_EQ(f.pos, bytes.size());
  EXPECT_TRUE(got == std::string(bytes.begin(), bytes.end())) << got.size() << " bytes";
  // A ZRINIT for each ZEOF that came; the ZFIN is answered, and then "OO" is all rz waits for.
  ASSERT_TRUE(far.Write(Rinit() + Rinit()));
  ASSERT_EQ(far.Next(3000).type, ZFIN);
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0)));
  EXPECT_EQ(send.get(), 0);
  std::string rest = far.Rest(500);
  EXPECT_EQ(rest.substr(std::min(rest.size(), rest.find_first_not_of("\r\n\x8a"))), "OO") << rest;
}

// A receiver with a 4 KB buffer: each frame ends with ZCRCW, and after our ZACK the next one
// starts with its own header.
TEST_F(ZmodemScript, SendToAReceiverWithABufferGoesFrameByFrame) {
  auto bytes = TestBytes(20000, 6);
  auto send = Send(bytes.size(), 6);
  FarEnd far(pty->peer());
  ASSERT_EQ(far.Next(5000).type, ZRQINIT);
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZRINIT, static_cast<uint32_t>(CANFDX | CANOVIO) << 24 | 4096)));
  ASSERT_EQ(far.Next(3000).type, ZFILE);
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZRPOS, 0)));
  std::string got;
  Frame f;
  while ((f = far.Next(3000)).type == ZDATA) {
    SCOPED_TRACE("frame at " + std::to_string(f.pos));
    ASSERT_EQ(f.pos, got.size());
    ASSERT_FALSE(f.broken);
    got += f.data;
    if (f.end == ZCRCW) {
      ASSERT_TRUE(far.Write(FarEnd::Hex(ZACK, static_cast<uint32_t>(got.size()))));
    }
  }
  ASSERT_EQ(f.type, ZEOF);
  EXPECT_TRUE(got == std::string(bytes.begin(), bytes.end())) << got.size() << " bytes";
  ASSERT_TRUE(far.Write(Rinit()));
  ASSERT_EQ(far.Next(3000).type, ZFIN);
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0)));
  EXPECT_EQ(send.get(), 0);
}

// A device that takes at once what its line carries in seconds (a pty, a USB or network-backed
// port; here a pty with the port set to 9600 or 1200 baud) holds all that a send ran ahead of the
// receiver, and a restart waits behind it: the stream asks for acknowledgements as it goes and
// keeps within about a second of the line (half a kilobyte at least) of the last one. The
// acknowledgements pace it, not the set speed: the pty carries the file many times faster. A
// request to restart that the receiver repeats before our answer to it could have crossed is
// the same request: the data from there goes once (twice, the receiver, which takes the first,
// asks for its place again at the second, and on a slow line that went on frame after frame).
TEST_F(ZmodemScript, SendKeepsWithinASecondOfTheLineOfTheReceiver) {
  struct Case {
    int code;  // serline_set_line's
    int baud;
    int requests;  // ZRPOS for the start of the data, repeated at once
  };
  const Case cases[] = {{12, 9600, 1}, {7, 1200, 1}, {7, 1200, 2}};
  const auto bytes = TestBytes(40000, 14);
  WriteFile(ours + "/f.bin", bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " baud, ZRPOS " + std::to_string(c.requests) + " times");
    NewLine();
    ASSERT_EQ(serline_set_line(kPort, c.code, SERLINE_DATA_8), SERLINE_OK);
    const auto t0 = std::chrono::steady_clock::now();
    auto send = std::async(std::launch::async, [this] {
      return serline_send_file_zmodem(kPort, (ours + "/f.bin").c_str(), nullptr, 27);
    });
    FarEnd far(pty->peer());
    far.AnswerAcks();
    ASSERT_EQ(far.Next(5000).type, ZRQINIT);
    ASSERT_TRUE(far.Write(Rinit()));
    ASSERT_EQ(far.Next(3000).type, ZFILE);
    for (int i = 0; i < c.requests; ++i) ASSERT_TRUE(far.Write(FarEnd::Hex(ZRPOS, 0)));
    std::string got;
    Frame f;
    while ((f = far.Next(5000)).type == ZDATA) {
      ASSERT_EQ(f.pos, got.size()) << "data sent twice";
      ASSERT_FALSE(f.broken);
      got += f.data;
    }
    ASSERT_EQ(f.type, ZEOF);
    ASSERT_TRUE(far.Write(Rinit()));
    ASSERT_EQ(far.Next(3000).type, ZFIN);
    ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0)));
    EXPECT_EQ(send.get(), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(got == std::string(bytes.begin(), bytes.end())) << got.size() << " bytes";
    EXPECT_LE(far.most_unacknowledged(), std::max(512, c.baud / 10 * 5 / 4));
    const double line_seconds = static_cast<double>(bytes.size()) / (c.baud / 10);
    EXPECT_LT(seconds, line_seconds / 4) << "held to the set speed";
  }
}

TEST_F(ZmodemScript, ReceiveLeavesWhatFollowsTheSessionOnTheLine) {
  for (bool together : {true, false}) {
    SCOPED_TRACE(together ? "written with the ZFIN" : "written after our ZFIN");
    RemoveTree(ours);
    ours = MakeTempDir();
    auto receive = Receive();
    FarEnd far(pty->peer());
    ASSERT_EQ(far.Next(5000).type, ZRINIT);
    ASSERT_TRUE(far.Write(FarEnd::Binary(ZFILE, 0) + FarEnd::Data(FileInfo("x.txt", 5), ZCRCW)));
    Frame f = far.Next(5000);
    ASSERT_EQ(f.type, ZRPOS);
    ASSERT_TRUE(far.Write(FarEnd::Binary(ZDATA, 0) + FarEnd::Data("hello", ZCRCE) + FarEnd::Hex(ZEOF, 5)));
    ASSERT_EQ(far.Next(5000).type, ZRINIT);
    // The sender's "OO" and what its shell writes next belong to the terminal.
    if (together) {
      ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0) + "OOprompt$ "));
    } else {
      ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0)));
      ASSERT_EQ(far.Next(5000).type, ZFIN);
      ASSERT_TRUE(far.Write("OOprompt$ "));
    }
    EXPECT_EQ(receive.get(), 0);
    EXPECT_EQ(ReadFile(ours + "/x.txt"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(ReadLine(kPort, "prompt$ ", 3000), "OOprompt$ ");
  }
}

TEST_F(ZmodemScript, ReceiveWithoutAFileIsNoSuccess) {
  for (bool left_over : {false, true}) {
    SCOPED_TRACE(left_over ? "a ZFIN left on the line" : "a sender that ends at once");
    NewLine();
    std::strcpy(name, "");
    FarEnd far(pty->peer());
    if (left_over) {
      ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0)));
    }
    auto receive = std::async(std::launch::async, [&] {
      return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, nullptr, 27);
    });
    if (!left_over) {
      ASSERT_EQ(far.Next(5000).type, ZRINIT);
      ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0)));
    }
    EXPECT_EQ(receive.get(), SERLINE_XFER_REMOTE_ABORT);
    EXPECT_EQ(ListDir(ours), std::vector<std::string>{});
    EXPECT_STREQ(name, "");
  }
}

// Values from the peer that do not fit: a position past the file's end ends our send; a size
// that no number holds is taken as unknown.
TEST_F(ZmodemScript, ValuesThatDoNotFit) {
  serline_set_transfer_timeouts(300, 1500);
  auto send = Send(200000, 4);
  FarEnd far(pty->peer());
  ASSERT_EQ(far.Next(5000).type, ZRQINIT);
  ASSERT_TRUE(far.Write(Rinit()));
  ASSERT_EQ(far.Next(3000).type, ZFILE);
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZRPOS, 0) + FarEnd::Hex(ZRPOS, 300000)));
  while (far.Next(3000).type == ZDATA) {
  }
  EXPECT_EQ(send.get(), SERLINE_XFER_ERROR);

  auto receive = Receive();
  FarEnd sender(pty->peer());
  ASSERT_EQ(sender.Next(5000).type, ZRINIT);
  std::string info = std::string("big.txt") + '\0' + std::string(30, '9') + " 0" + '\0';
  ASSERT_TRUE(sender.Write(FarEnd::Binary(ZFILE, 0) + FarEnd::Data(info, ZCRCW)));
  ASSERT_EQ(sender.Next(5000).type, ZRPOS);
  ASSERT_TRUE(sender.Write(FarEnd::Binary(ZDATA, 0) + FarEnd::Data("hello", ZCRCE) + FarEnd::Hex(ZEOF, 5)));
  ASSERT_EQ(sender.Next(5000).type, ZRINIT);
  ASSERT_TRUE(sender.Write(FarEnd::Hex(ZFIN, 0)));
  EXPECT_EQ(receive.get(), 0);
  EXPECT_EQ(ReadFile(ours + "/big.txt"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

// A file that ends before its size while it is sent: the send fails with the cancel, instead of
// streaming empty subpackets.
TEST_F(ZmodemScript, SendOfAFileThatGetsShorterMeanwhileFails) {
  for (off_t left : {off_t(0), off_t(1500), off_t(100000)}) {
    SCOPED_TRACE("cut to " + std::to_string(left));
    auto send = Send(300000, 8);
    FarEnd far(pty->peer());
    ASSERT_EQ(far.Next(5000).type, ZRQINIT);
    ASSERT_TRUE(far.Write(Rinit()));
    ASSERT_EQ(far.Next(3000).type, ZFILE);
    ASSERT_EQ(truncate((ours + "/f.bin").c_str(), left), 0);
    ASSERT_TRUE(far.Write(FarEnd::Hex(ZRPOS, 0)));
    std::string heard;
    for (int i = 0; i < 100 && send.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i)
      heard += far.Rest(100);
    if (send.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) serline_abort_write(kPort);
    EXPECT_EQ(send.get(), SERLINE_XFER_ERROR);
    heard += far.Rest(300);
    EXPECT_NE(heard.find(std::string(8, '\x18')), std::string::npos) << "no cancel";
  }
}

// A file header whose subpacket is empty (not even a name's end) is a bad header: asked for
// again, and the good one that follows is taken.
TEST_F(ZmodemScript, ReceiveAsksAgainForAFileHeaderWithAnEmptySubpacket) {
  auto receive = Receive();
  FarEnd far(pty->peer());
  ASSERT_EQ(far.Next(5000).type, ZRINIT);
  ASSERT_TRUE(far.Write(FarEnd::Binary(ZFILE, 0) + FarEnd::Data("", ZCRCW)));
  EXPECT_EQ(far.Next(5000).type, ZNAK);
  ASSERT_TRUE(far.Write(FarEnd::Binary(ZFILE, 0) + FarEnd::Data(FileInfo("x.txt", 5), ZCRCW)));
  ASSERT_EQ(far.Next(5000).type, ZRPOS);
  ASSERT_TRUE(far.Write(FarEnd::Binary(ZDATA, 0) + FarEnd::Data("hello", ZCRCE) + FarEnd::Hex(ZEOF, 5)));
  ASSERT_EQ(far.Next(5000).type, ZRINIT);
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0)));
  EXPECT_EQ(receive.get(), 0);
  EXPECT_EQ(ListDir(ours), std::vector<std::string>{"x.txt"});
  EXPECT_STREQ(name, "x.txt");
}

// The result of `call` and the seconds it took; stopped with `stop` once `limit` is gone, so that
// a call that never ends fails here, not the whole run.
std::pair<int, double> Bounded(std::future<int>& call, int32_t (*stop)(int),
                               std::chrono::seconds limit = std::chrono::seconds(12)) {
  const auto t0 = std::chrono::steady_clock::now();
  if (call.wait_for(limit) != std::future_status::ready) stop(kPort);
  const int r = call.get();
  return {r, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

// Bounded, while the far end writes `bytes` every `period_ms` (and reads what we write, so that
// the line never fills).
std::pair<int, double> BoundedWhileRepeated(std::future<int>& call, int32_t (*stop)(int), FarEnd& far,
                                            const std::string& bytes, int period_ms,
                                            std::chrono::seconds limit = std::chrono::seconds(12)) {
  std::atomic<bool> done{false};
  std::thread talker([&] {
    const auto end = std::chrono::steady_clock::now() + limit + std::chrono::seconds(3);
    while (!done && std::chrono::steady_clock::now() < end) {
      far.Write(bytes);
      far.Rest(period_ms);
    }
  });
  auto ended = Bounded(call, stop, limit);
  done = true;
  talker.join();
  return ended;
}

// A request for the data from a frame's start that comes once the frame's header could have
// crossed is the receiver's word on that frame (its first subpacket was damaged), not a repeat
// of the request the frame answers: the data goes again from there at once. On a port faster
// than its set speed the whole first subpacket is there long before the line clock says so.
TEST_F(ZmodemScript, SendAnswersARestartForTheFramesFirstSubpacket) {
  serline_set_transfer_timeouts(1000, 10000);
  WriteFile(ours + "/f.bin", TestBytes(40000, 14));
  NewLine();
  ASSERT_EQ(serline_set_line(kPort, 7, SERLINE_DATA_8), SERLINE_OK);  // 1200 baud on the pty
  auto send = std::async(std::launch::async, [this] {
    return serline_send_file_zmodem(kPort, (ours + "/f.bin").c_str(), nullptr, 27);
  });
  FarEnd far(pty->peer());
  ASSERT_EQ(far.Next(5000).type, ZRQINIT);
  ASSERT_TRUE(far.Write(Rinit()));
  ASSERT_EQ(far.Next(3000).type, ZFILE);
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZRPOS, 0)));
  const std::string start = far.Rest(300);  // the header and the first subpacket, at once on the pty
  ASSERT_NE(start.find("*\x18"), std::string::npos);
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZRPOS, 0)));  // its first subpacket was damaged
  const Frame f = far.Next(20000);
  EXPECT_EQ(f.type, ZDATA) << "the restart went unanswered";
  EXPECT_EQ(f.pos, 0u);
  far.Write(std::string(8, '\x18') + std::string(8, '\x08'));
  Bounded(send, serline_abort_write);
}

// A receive whose far end writes `bytes` every 200 ms ends with a time-out or an error within a
// few seconds, and keeps no file.
void ExpectEndsWhileRepeated(std::future<int>& receive, FarEnd& far, const std::string& bytes, const std::string& ours) {
  auto [result, seconds] = BoundedWhileRepeated(receive, serline_abort_read, far, bytes, 200);
  EXPECT_TRUE(result == SERLINE_XFER_TIMEOUT || result == SERLINE_XFER_ERROR) << result;
  EXPECT_LT(seconds, 6);
  EXPECT_EQ(ListDir(ours), std::vector<std::string>{});
}

// A sender that repeats itself without moving the session on (it never hears our ZRINIT; a board
// that prints its opening header in a loop; a file we refused, sent again) ends the receive with
// a time-out or an error once the silence limit or the error count is reached.
TEST_F(ZmodemScript, ReceiveFromASenderThatRepeatsItselfEnds) {
  serline_set_transfer_timeouts(1000, 3000);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"ZRQINIT", FarEnd::Hex(ZRQINIT, 0)},
      {"ZSINIT", FarEnd::Binary(ZSINIT, 0) + FarEnd::Data(std::string(1, '\0'), ZCRCW)},
      {"a refused ZFILE", FarEnd::Binary(ZFILE, 0) + FarEnd::Data(FileInfo("..", 5), ZCRCW)},
  };
  for (const Case& c : cases) {
    for (bool detected : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + " every 200 ms" + (detected ? ", the receive the detector starts" : ""));
      NewLine();
      auto receive = std::async(std::launch::async, [&] {
        return (detected ? serline_receive_file_zmodem_auto : serline_receive_file_zmodem)(kPort, ours.c_str(), names,
                                                                                           1, nullptr, 27);
      });
      FarEnd far(pty->peer());
      ExpectEndsWhileRepeated(receive, far, c.bytes, ours);
    }
  }
}

// Data frames at our position that carry nothing move nothing on: each counts as a fault.
TEST_F(ZmodemScript, ReceiveOfEmptyDataFramesEnds) {
  serline_set_transfer_timeouts(1000, 3000);
  for (uint8_t end : {ZCRCE, ZCRCW}) {
    SCOPED_TRACE(end == ZCRCE ? "ZCRCE" : "ZCRCW");
    auto receive = Receive();
    FarEnd far(pty->peer());
    ASSERT_EQ(far.Next(5000).type, ZRINIT);
    ASSERT_TRUE(far.Write(FarEnd::Binary(ZFILE, 0) + FarEnd::Data(FileInfo("x.txt", 5), ZCRCW)));
    ASSERT_EQ(far.Next(5000).type, ZRPOS);
    ExpectEndsWhileRepeated(receive, far, FarEnd::Binary(ZDATA, 0) + FarEnd::Data("", end), ours);
  }
}

// A far end that writes what moves nothing on (pads or flow control every 300 ms, a status line,
// empty subpackets every 100 ms that a frame of ours began with): every wait ends at its
// deadline whatever arrives, so a send or a receive ends with the time-out within the silence
// limit and the error count's waits. A silent far end is the control.
TEST_F(ZmodemScript, WaitsEndWhateverTheFarEndWrites) {
  serline_set_transfer_timeouts(1000, 3000);
  enum class From { kStart, kData, kVerdict };  // the receive's data frame, the send's wait after ZEOF
  struct Case {
    const char* what;
    bool sending;
    std::string bytes;
    int period_ms;
    From from = From::kStart;
  };
  // A device's status line every 2 s against a 5 s retry, here scaled to the retry.
  const std::string status = "status: link up, 21 frames queued, uptime 4711 s\r\n";
  const Case cases[] = {
      {"silent, send", true, "", 300},
      {"silent, receive", false, "", 300},
      {"'*' every 300 ms, send", true, "*", 300},
      {"'*' every 300 ms, receive", false, "*", 300},
      {"XON every 300 ms, send", true, "\x11", 300},
      {"XON every 300 ms, receive", false, "\x11", 300},
      {"XON every 300 ms, the send waiting for the verdict", true, "\x11", 300, From::kVerdict},
      {"a status line every 400 ms, send", true, status, 400},
      {"a status line every 400 ms, receive", false, status, 400},
      {"an empty ZCRCG every 100 ms after a ZDATA, receive", false, FarEnd::Data("", ZCRCG), 100, From::kData},
      {"an empty ZCRCQ every 100 ms after a ZDATA, receive", false, FarEnd::Data("", ZCRCQ), 100, From::kData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(ours);
    ours = MakeTempDir();
    auto call = c.sending ? Send(3000, 12) : Receive();
    FarEnd far(pty->peer());
    if (c.from == From::kData) {
      ASSERT_EQ(far.Next(5000).type, ZRINIT);
      ASSERT_TRUE(far.Write(FarEnd::Binary(ZFILE, 0) + FarEnd::Data(FileInfo("x.txt", 5), ZCRCW)));
      ASSERT_EQ(far.Next(5000).type, ZRPOS);
      ASSERT_TRUE(far.Write(FarEnd::Binary(ZDATA, 0)));
    } else if (c.from == From::kVerdict) {
      ASSERT_EQ(far.Next(5000).type, ZRQINIT);
      ASSERT_TRUE(far.Write(Rinit()));
      ASSERT_EQ(far.Next(3000).type, ZFILE);
      ASSERT_TRUE(far.Write(FarEnd::Hex(ZRPOS, 0)));
      Frame f;
      while ((f = far.Next(3000)).type == ZDATA) {
      }
      ASSERT_EQ(f.type, ZEOF);
    }
    auto [result, seconds] = BoundedWhileRepeated(call, c.sending ? serline_abort_write : serline_abort_read, far,
                                                  c.bytes, c.period_ms, std::chrono::seconds(40));
    EXPECT_EQ(result, SERLINE_XFER_TIMEOUT) << "after " << seconds << " s";
    EXPECT_EQ(ListDir(ours), c.sending ? std::vector<std::string>{"f.bin"} : std::vector<std::string>{});
  }
}

// On a slow line a wait starts once our bytes have crossed it, and a byte that comes before that
// does not cut it short: at 50 baud our ZRINIT takes 4.2 s on the line, so after a noise byte at
// 1.5 s we ask again only once it crossed and the wait passed.
TEST_F(ZmodemScript, ANoiseByteBeforeOurBytesCrossedLeavesTheWaitWhole) {
  serline_set_transfer_timeouts(1000, 3000);
  NewLine();
  ASSERT_EQ(serline_set_line(kPort, 0, 0x03), 0);  // 50 baud, 8N1
  auto receive = std::async(std::launch::async, [&] {
    return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, nullptr, 27);
  });
  FarEnd far(pty->peer());
  ASSERT_EQ(far.Next(5000).type, ZRINIT);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(far.Write("x"));
  EXPECT_EQ(far.Next(15000).type, ZRINIT);
  EXPECT_GT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 4.0)
      << "asked again before our ZRINIT had crossed the line";
  auto [result, seconds] = Bounded(receive, serline_abort_read, std::chrono::seconds(30));
  EXPECT_EQ(result, SERLINE_XFER_TIMEOUT);
}

// A sender on a slow line, as sz plays it: a damaged subpacket draws our ZRPOS, but the rest of
// the stream it began before it read that still crosses the line for a while; then its restart
// at the asked position follows. Each ZRPOS more would make it start one more copy of the rest:
// we ask once while its stream comes, and once more only after ten seconds of it.
TEST_F(ZmodemScript, ReceiveReadsOnThroughTheStreamBeforeTheRestart) {
  serline_set_transfer_timeouts(1000, 20000);
  constexpr size_t kPiece = 256;
  std::string text;
  for (size_t i = 0; i < 8 * kPiece; ++i) text += static_cast<char>('a' + i % 26);
  // The subpackets of `text` from `from` on, the last with ZCRCE when `ends`.
  auto subpackets = [&](size_t from, bool ends) {
    std::string out;
    for (size_t at = from; at < text.size(); at += kPiece)
      out += FarEnd::Data(text.substr(at, kPiece), ends && at + kPiece >= text.size() ? ZCRCE : ZCRCG);
    return out;
  };
  std::string damaged = FarEnd::Data(text.substr(kPiece, kPiece), ZCRCG);
  damaged[100] ^= 0x01;
  const std::string rest_of_stream = subpackets(2 * kPiece, false);
  const std::string restart = FarEnd::Binary(ZDATA, kPiece) + subpackets(kPiece, true) +
                              FarEnd::Hex(ZEOF, static_cast<uint32_t>(text.size()));
  struct Case {
    const char* what;
    int stream_ms;  // how long the rest of the stream crosses after our ZRPOS
    int asks;       // our ZRPOS headers for the damaged subpacket
  };
  const Case cases[] = {
      {"the stream crosses for 2.5 s", 2500, 1},
      {"the stream crosses for 13 s", 13000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(ours);
    ours = MakeTempDir();
    NewLine();
    ASSERT_EQ(serline_set_line(kPort, 7, SERLINE_DATA_8), SERLINE_OK);  // 1200 baud
    auto receive = std::async(std::launch::async, [&] {
      return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, nullptr, 27);
    });
    FarEnd far(pty->peer());
    ASSERT_EQ(far.Next(5000).type, ZRINIT);
    ASSERT_TRUE(far.Write(FarEnd::Binary(ZFILE, 0) + FarEnd::Data(FileInfo("x.txt", text.size()), ZCRCW)));
    ASSERT_EQ(far.Next(5000).type, ZRPOS);
    ASSERT_TRUE(far.Write(FarEnd::Binary(ZDATA, 0) + FarEnd::Data(text.substr(0, kPiece), ZCRCG) + damaged));
    Frame f = far.Next(5000);
    ASSERT_EQ(f.type, ZRPOS);
    ASSERT_EQ(f.pos, kPiece);
    // The rest of the stream, a piece every 50 ms, then the restart; meanwhile our headers are read.
    std::thread sender([&] {
      const size_t steps = static_cast<size_t>(c.stream_ms / 50), size = rest_of_stream.size();
      for (size_t i = 0; i < steps; ++i) {
        far.Write(rest_of_stream.substr(size * i / steps, size * (i + 1) / steps - size * i / steps));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      far.Write(restart);
    });
    int asks = 1;
    while ((f = far.Next(15000)).type == ZRPOS && f.pos == kPiece) ++asks;
    sender.join();
    EXPECT_EQ(f.type, ZRINIT);
    if (f.type == ZRINIT) {
      far.Write(FarEnd::Hex(ZFIN, 0));
      EXPECT_EQ(far.Next(5000).type, ZFIN);
      far.Write("OO");
    }
    const int result = Bounded(receive, serline_abort_read, std::chrono::seconds(30)).first;
    EXPECT_EQ(asks, c.asks);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(ours + "/x.txt"), std::vector<uint8_t>(text.begin(), text.end()));
  }
}

// A receiver that answers each ZEOF with ZACK never confirms the file: the send ends.
TEST_F(ZmodemScript, SendToAReceiverThatAcksEachEofEnds) {
  serline_set_transfer_timeouts(1000, 3000);
  auto send = Send(5000, 5);
  FarEnd far(pty->peer());
  ASSERT_EQ(far.Next(5000).type, ZRQINIT);
  ASSERT_TRUE(far.Write(Rinit()));
  ASSERT_EQ(far.Next(3000).type, ZFILE);
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZRPOS, 0)));
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done && std::chrono::steady_clock::now() < end) {
      Frame f = far.Next(100);
      if (f.type == ZEOF) far.Write(FarEnd::Hex(ZACK, f.pos));
    }
  });
  auto [result, seconds] = Bounded(send, serline_abort_write);
  done = true;
  receiver.join();
  EXPECT_TRUE(result == SERLINE_XFER_TIMEOUT || result == SERLINE_XFER_ERROR) << result;
  EXPECT_LT(seconds, 6);
}

// A loopback plug on the line: everything we write comes back.
class Echo {
 public:
  explicit Echo(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Echo() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    char buf[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) WriteAll(fd_, buf, static_cast<size_t>(n));
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ZmodemScript, ReceiveOnALineThatEchoesEndsAtTheSilenceLimit) {
  serline_set_transfer_timeouts(300, 1500);
  NewLine();
  Echo echo(pty->peer());
  auto receive = std::async(std::launch::async, [&] {
    return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, nullptr, 27);
  });
  // Far past the limit: stopped, so that a receive that never ends fails here.
  if (receive.wait_for(std::chrono::seconds(15)) != std::future_status::ready) serline_abort_read(kPort);
  EXPECT_EQ(receive.get(), SERLINE_XFER_TIMEOUT);
  EXPECT_EQ(ListDir(ours), std::vector<std::string>{});
}

// One flipped bit in every 25,000 bytes of a 1 MB file is some forty errors; the answers are
// damaged too, and bytes are dropped. lrzsz sets the measure: where sz to rz gets through (it
// does not always, so it has three tries), both of ours must; the regular flips, which sz to rz
// mostly gets through, ours always must. Every run ends with an equal file or a failure said.
TEST_F(Transfer, ZmodemOnADamagedLineGetsThroughWhatLrzszGetsThrough) {
  serline_set_transfer_timeouts(1000, 4000);
  const auto data = TestBytes(1u << 20, 9);
  struct Case {
    std::string name;
    Damage forth, back;
    bool ours_get_through;
  };
  std::vector<Case> cases = {
      {"flips in the data", Damage::Every(25000), Damage(), true},
      {"flips both ways", Damage::Every(25000), Damage::Every(3000), true},
  };
  for (unsigned seed = 1; seed <= 2; ++seed)
    cases.push_back({"flips and drops", Damage::Random(25000, seed, true), Damage::Random(3000, seed + 100, true), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.forth.Describe() + " / " + c.back.Describe());
    Outcome measure;
    for (int tries = 0; tries < 3 && !measure.equal; ++tries)
      measure = SendThroughDamage(home, kPort, Road::kSzToRz, data, c.forth, c.back, 1000);
    for (Road road : {Road::kSzToOurs, Road::kOursToRz}) {
      Outcome o = SendThroughDamage(home, kPort, road, data, c.forth, c.back, 1000);
      SCOPED_TRACE(std::string(RoadName(road)) + ": " + o.Describe() + "; lrzsz: " + measure.Describe());
      EXPECT_TRUE(o.equal || o.clean);
      if (measure.equal || c.ours_get_through) {
        EXPECT_TRUE(o.equal) << "gives up where lrzsz gets through";
      }
    }
  }
}

// A line at 9600 baud that damages or loses about a byte in 2000 each way, whose far side holds
// more than the line carries (the pty pair, some 20 s of it): our send restarts where the receiver
// asks, also while its data still crosses, asks for the acknowledgement of the first subpacket
// behind what the receiver has to pass over, and of each one near a place that failed again; the
// file gets through (damaged_line_bench 2000 2000 20000 9600 has the times, against sz to rz).
TEST_F(Transfer, ZmodemSendOnALossySlowLineGetsThrough) {
  serline_set_transfer_timeouts(5000, 40000);
  const auto data = TestBytes(10000, 23);
  const Damage forth = Damage::Random(2000, 1, true), back = Damage::Random(2000, 101, true);
  const Outcome o = SendThroughDamage(home, kPort, Road::kOursToRz, data, forth, back, 5000, Protocol::kZmodem, 9600);
  SCOPED_TRACE(o.Describe());
  EXPECT_TRUE(o.equal);
}

// At 1200 baud with bytes dropped or flipped, the stream that sz began before it had our ZRPOS
// still crosses the line for seconds after it: a receive that asked again while it came made sz
// start one more copy behind it each time (170 s where sz to rz took 114 s). Ours reads on while
// it comes, as rz does, and gets the whole file; the bound is generous (a hang or a
// many-times-slower receive is the fault), the figures are damaged_line_bench's.
TEST_F(Transfer, ZmodemReceiveOnASlowLossyLineReadsOnAfterItsZrpos) {
  serline_set_transfer_timeouts(5000, 40000);
  const auto data = TestBytes(4000, 23);
  const Damage forth = Damage::Random(1500, 1, true), back = Damage::Random(1500, 101, true);
  const Outcome pair = SendThroughDamage(home, kPort, Road::kSzToRz, data, forth, back, 5000, Protocol::kZmodem, 1200);
  const Outcome o = SendThroughDamage(home, kPort, Road::kSzToOurs, data, forth, back, 5000, Protocol::kZmodem, 1200);
  SCOPED_TRACE("sz to ours: " + o.Describe() + "; sz to rz: " + pair.Describe());
  EXPECT_TRUE(o.equal);
  EXPECT_LT(o.seconds, 2 * std::max(pair.seconds, 60.0));
}

std::atomic<int> received_so_far{0};
int NoteProgress(int done, int, int, int) {
  received_so_far = done;
  return 0;
}

// The peer's cancel, written into the stream, ends our receive as a remote abort; the file stays
// away.
TEST_F(Transfer, ZmodemCancelInTheStreamIsARemoteAbort) {
  WriteFile(theirs + "/big", TestBytes(kBig));
  NewLine();
  serline::testing::PtyPair far(home, 1);  // the peer's pair; port 1 is never opened
  LineRelay relay(pty->peer(), far.keeper(), Damage(), Damage());
  Peer peer("sz big", far.peer_link(), theirs);
  received_so_far = 0;
  auto receive = std::async(std::launch::async, [&] {
    return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, NoteProgress, 27);
  });
  ASSERT_TRUE(WaitFor([] { return received_so_far.load() > 0; }, std::chrono::seconds(10)));
  relay.InjectCancel();
  EXPECT_EQ(receive.get(), SERLINE_XFER_REMOTE_ABORT);
  EXPECT_EQ(ListDir(ours), std::vector<std::string>{});
}

}  // namespace
}  // namespace serline::test
