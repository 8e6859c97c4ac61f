// Names from senders, stops, silent and vanished peers, skips, progress and ASCII.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "line_relay.h"
#include "scripted_peer.h"
#include "slow_line_fixture.h"

namespace serline::test {
namespace {

using Clock = std::chrono::steady_clock;
using serline::testing::Damage;
using serline::testing::ReadExactly;
using serline::testing::WaitFor;
using serline::testing::WriteAll;

// Long enough for a ZModem transfer over ptys to be caught in the middle.
constexpr size_t kLong = 32u << 20;

double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Progress seen by the callback, for one transfer at a time.
std::atomic<int> calls{0}, last_done{-1}, last_total{-1}, backwards{0}, stop_after{-1};

int Record(int done, int, int, int total) {
  if (done < last_done.load()) ++backwards;
  last_done = done;
  last_total = total;
  ++calls;
  return stop_after >= 0 && done >= stop_after ? -1 : 0;
}

void ResetProgress(int stop_at = -1) {
  calls = 0;
  last_done = -1;
  last_total = -1;
  backwards = 0;
  stop_after = stop_at;
}

TEST_F(Transfer, YmodemNamesFromTheSender) {
  struct Case { std::string sent; std::string stored; };  // stored empty: refused
  const Case cases[] = {
      {"../x", "x"}, {"..", ""}, {".", ""}, {"a\\..\\b", "b"}, {"/etc/passwd", "passwd"},
      {"ctl\x01\x1fz", "ctl__z"}, {std::string(300, 'n'), std::string(255, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name " + c.sent.substr(0, 20));
    RemoveTree(ours);
    ours = MakeTempDir();
    NewLine();
    int fd = pty->peer();
    auto receive = std::async(std::launch::async, [&] {
      return serline_receive_file_ymodem(kPort, ours.c_str(), names, 1, nullptr, 27);
    });
    ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
    std::vector<uint8_t> header(c.sent.begin(), c.sent.end());
    header.push_back(0);
    for (char ch : std::string("5 0")) header.push_back(static_cast<uint8_t>(ch));
    auto block0 = YmodemBlock(0, header);
    ASSERT_TRUE(WriteAll(fd, block0.data(), block0.size()));
    if (c.stored.empty()) {
      EXPECT_TRUE(AwaitByte(fd, 0x18, 5000));  // cancelled
      EXPECT_EQ(receive.get(), SERLINE_XFER_ERROR);
      EXPECT_TRUE(ListDir(ours).empty());
      continue;
    }
    ASSERT_TRUE(AwaitByte(fd, 0x06, 5000));
    ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
    auto block1 = YmodemBlock(1, {'h', 'e', 'l', 'l', 'o'});
    ASSERT_TRUE(WriteAll(fd, block1.data(), block1.size()));
    ASSERT_TRUE(AwaitByte(fd, 0x06, 5000));
    for (uint8_t answer : {0x15, 0x06}) {  // the first EOT is doubted
      ASSERT_TRUE(WriteAll(fd, "\x04", 1));
      ASSERT_TRUE(AwaitByte(fd, answer, 5000));
    }
    ASSERT_TRUE(AwaitByte(fd, 'C', 5000));
    auto end = YmodemBlock(0, {});
    ASSERT_TRUE(WriteAll(fd, end.data(), end.size()));
    EXPECT_EQ(receive.get(), 0);
    EXPECT_EQ(ListDir(ours), std::vector<std::string>{c.stored});
    EXPECT_EQ(ReadFile(ours + "/" + c.stored), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(name, c.stored);
  }
}

TEST_F(Transfer, AbsolutePathsFromSzAndSbLandInTheFolder) {
  for (const char* sender : {"sz -f", "sb -f"}) {
    SCOPED_TRACE(sender);
    RemoveTree(ours);
    ours = MakeTempDir();
    WriteFile(theirs + "/abs.bin", TestBytes(5000));
    NewLine();
    auto peer = Run(std::string(sender) + " " + theirs + "/abs.bin");
    auto call = std::string(sender)[1] == 'z' ? serline_receive_file_zmodem : serline_receive_file_ymodem;
    EXPECT_EQ(call(kPort, ours.c_str(), names, 1, nullptr, 27), 0);
    EXPECT_EQ(peer->Wait(), 0);
    EXPECT_EQ(ListDir(ours), std::vector<std::string>{"abs.bin"});
    EXPECT_EQ(ReadFile(ours + "/abs.bin"), TestBytes(5000));
  }
}

// A name longer than a short Kermit packet goes out whole in a long one.
TEST_F(Transfer, KermitSendsALongNameWhole) {
  std::string long_name;
  for (int i = 0; long_name.size() < 200; ++i) long_name += "part" + std::to_string(i) + "-";
  WriteFile(ours + "/" + long_name, TestBytes(3000, 7));
  for (int peer_index : {2, 3}) {  // gkermit, C-Kermit
    RemoveTree(theirs);
    theirs = MakeTempDir();
    NewLine();
    BatchCase c = BatchCases(pty->peer_link())[static_cast<size_t>(peer_index)];
    SCOPED_TRACE(c.protocol);
    auto peer = Run(c.receiver);
    EXPECT_EQ(serline_send_file_kermit(kPort, (ours + "/" + long_name).c_str(), nullptr, 27), 0);
    EXPECT_EQ(peer->Wait(), 0);
    EXPECT_EQ(ListDir(theirs), std::vector<std::string>{long_name});
    EXPECT_EQ(ReadFile(theirs + "/" + long_name), TestBytes(3000, 7));
  }
}

TEST_F(Transfer, TakenNamesAndLinksAreNeverReplaced) {
  WriteFile(ours + "/t.bin", {'o', 'l', 'd'});
  WriteFile(theirs + "/target", {'k', 'e', 'e', 'p'});
  ASSERT_EQ(symlink((theirs + "/target").c_str(), (ours + "/l.bin").c_str()), 0);
  WriteFile(theirs + "/t.bin", TestBytes(3000, 1));
  WriteFile(theirs + "/l.bin", TestBytes(3000, 2));
  NewLine();
  auto peer = Run("sz t.bin l.bin");
  EXPECT_EQ(serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, nullptr, 27), 0);
  EXPECT_EQ(peer->Wait(), 0);
  EXPECT_EQ(ListDir(ours), (std::vector<std::string>{"l.bin", "l.bin.1", "t.bin", "t.bin.1"}));
  EXPECT_EQ(ReadFile(ours + "/t.bin"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(ReadFile(ours + "/t.bin.1"), TestBytes(3000, 1));
  EXPECT_EQ(ReadFile(ours + "/l.bin.1"), TestBytes(3000, 2));
  EXPECT_EQ(ReadFile(theirs + "/target"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_STREQ(name, "l.bin.1");
  struct stat st;
  ASSERT_EQ(stat((ours + "/t.bin.1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);  // no mode bits of the sender's
}

TEST_F(Transfer, SilentOrKilledPeerTimesOutWithoutAFileAndTheLineStillReads) {
  serline_set_transfer_timeouts(1000, 3000);
  WriteFile(theirs + "/big", TestBytes(kBig));
  for (int sig : {SIGSTOP, SIGKILL}) {  // silent without closing anything, or gone
    SCOPED_TRACE(sig);
    NewLine();
    auto peer = Run("sz big");
    ResetProgress();
    auto receive = std::async(std::launch::async, [&] {
      return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, Record, 27);
    });
    ASSERT_TRUE(WaitFor([] { return last_done.load() > 0; }, std::chrono::seconds(10)));
    peer->Kill(sig);
    auto t0 = Clock::now();
    EXPECT_EQ(receive.get(), SERLINE_XFER_TIMEOUT);
    EXPECT_LT(SecondsSince(t0), 6);
    EXPECT_TRUE(ListDir(ours).empty());
    peer->Kill(SIGKILL);
    peer->Wait();
    // The terminal reads the line again.
    char buf[16];
    while (serline_read(kPort, buf, sizeof buf) > 0) {
    }
    ASSERT_TRUE(WriteAll(pty->peer(), "ping", 4));
    std::string got;
    ASSERT_TRUE(WaitFor([&] {
      int n = serline_read(kPort, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      return got.find("ping") != std::string::npos;
    }, std::chrono::seconds(3)));
  }
}

TEST_F(Transfer, VanishedDeviceEndsAtOnce) {
  WriteFile(theirs + "/big", TestBytes(kLong));
  for (bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "send" : "receive");
    RemoveTree(ours);
    ours = MakeTempDir();
    WriteFile(ours + "/big", TestBytes(kLong));
    NewLine();
    auto peer = Run(sending ? "rz -y" : "sz big");
    ResetProgress();
    auto call = std::async(std::launch::async, [&] {
      return sending ? serline_send_file_zmodem(kPort, (ours + "/big").c_str(), Record, 27)
                     : serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, Record, 27);
    });
    ASSERT_TRUE(WaitFor([] { return last_done.load() > 0; }, std::chrono::seconds(10)));
    peer->Kill(SIGSTOP);  // holds the transfer where it is
    auto t0 = Clock::now();
    kill(pty->pid(), SIGKILL);  // socat ends at once, though blocked on the stopped peer
    EXPECT_EQ(call.get(), SERLINE_XFER_DEVICE_LOST);
    EXPECT_LT(SecondsSince(t0), 2);
    peer->Kill(SIGKILL);
    pty->Kill();
    if (!sending) {
      EXPECT_EQ(ListDir(ours), std::vector<std::string>{"big"});
    }
  }
}

TEST_F(Transfer, StopEndsBothWaysWithTheProtocolsCancel) {
  WriteFile(theirs + "/big", TestBytes(kLong));
  WriteFile(ours + "/big", TestBytes(kLong));
  struct Case { const char* peer; bool sending; int32_t (*abort)(int); };
  for (Case c : {Case{"sb big", false, serline_abort_read}, Case{"sz big", false, serline_abort_read}, Case{"rz -y", true, serline_abort_write},
                 Case{"gkermit -s big", false, serline_abort_read}}) {
    SCOPED_TRACE(c.peer);
    WriteFile(theirs + "/big", TestBytes(kLong));  // rz removes what it could not finish
    std::string in = ours + "-in";
    mkdir(in.c_str(), 0700);
    NewLine();
    unlink((theirs + "/big.1").c_str());
    auto peer = Run(c.peer);
    ResetProgress();
    std::string command = c.peer;
    auto call = std::async(std::launch::async, [&] {
      if (c.sending) return serline_send_file_zmodem(kPort, (ours + "/big").c_str(), Record, 27);
      auto receive = command[0] == 's' && command[1] == 'z' ? serline_receive_file_zmodem
                     : command[0] == 's'                   ? serline_receive_file_ymodem
                                                           : serline_receive_file_kermit;
      return receive(kPort, in.c_str(), names, 1, Record, 27);
    });
    ASSERT_TRUE(WaitFor([] { return last_done.load() > 0; }, std::chrono::seconds(10)));
    auto t0 = Clock::now();
    c.abort(kPort);
    EXPECT_EQ(call.get(), SERLINE_XFER_USER_ABORT);
    EXPECT_LT(SecondsSince(t0), 1.5);
    EXPECT_NE(peer->Wait(20), 0);  // the peer heard the cancel and gave up
    EXPECT_LT(SecondsSince(t0), 20);
    EXPECT_EQ(ListDir(in), std::vector<std::string>{});
    RemoveTree(in);
  }
}

// Stop in the middle of a send: the receiver hears the cancel and ends at once (lrzsz empties its
// input as it answers, so a cancel that overtakes the answer is lost), and gkermit drops the part
// it has. C-Kermit is asked to drop it too, but keeps incomplete files unless told otherwise.
TEST_F(Transfer, StopDuringASendEndsTheReceiverWithoutItsPart) {
  WriteFile(ours + "/big", TestBytes(kLong));
  struct Case {
    const char* what;
    PathCall send;
    bool drops_part;
  };
  const Case cases[] = {{"rx -c got", serline_send_file_xmodem_1kcrc, false},
                        {"rb -y", serline_send_file_ymodem, false},
                        {"gkermit -r", serline_send_file_kermit, true},
                        {"ckermit", serline_send_file_kermit, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(theirs);
    theirs = MakeTempDir();
    NewLine();
    std::string command = c.what == std::string("ckermit") ? BatchCases(pty->peer_link())[3].receiver : c.what;
    auto peer = Run(command);
    ResetProgress();
    auto call = std::async(std::launch::async, [&] { return c.send(kPort, (ours + "/big").c_str(), Record, 27); });
    ASSERT_TRUE(WaitFor([] { return last_done.load() > 100000; }, std::chrono::seconds(20)));
    auto t0 = Clock::now();
    serline_abort_write(kPort);
    EXPECT_EQ(call.get(), SERLINE_XFER_USER_ABORT);
    EXPECT_LT(SecondsSince(t0), 1.5);
    EXPECT_NE(peer->Wait(30), 0);
    EXPECT_LT(SecondsSince(t0), 20);
    if (c.drops_part) {
      EXPECT_EQ(ListDir(theirs), std::vector<std::string>{});
    }
  }
}

// The program repeats a stop until the call returns: a signal's close every 20 ms, the progress
// dialog every 200 ms (which meets the cancel still waiting for a busy line on a slow one).
// However often it comes, the cancel goes out and the peer ends at once, not after its own
// time-outs.
TEST_F(Transfer, RepeatedStopsStillLetTheCancelOut) {
  serline_set_transfer_timeouts(0, 0);  // the peers' own time-outs follow ours: long ones
  const std::vector<uint8_t> big = TestBytes(kLong);
  using Call = int32_t (*)(const std::string& ours, char** names);
  struct Case {
    const char* peer;
    Call call;
    bool sending;
    int every_ms;
    int line_bytes_per_s;  // 0: the ptys' own speed
  };
  const Call xmodem_in = [](const std::string& dir, char**) {
    return serline_receive_file_xmodem_crc(kPort, (dir + "/got").c_str(), Record, 27);
  };
  const Call kermit_in = [](const std::string& dir, char** n) {
    return serline_receive_file_kermit(kPort, dir.c_str(), n, 1, Record, 27);
  };
  const Call zmodem_in = [](const std::string& dir, char** n) {
    return serline_receive_file_zmodem(kPort, dir.c_str(), n, 1, Record, 27);
  };
  const Call xmodem_out = [](const std::string& dir, char**) {
    return serline_send_file_xmodem_1kcrc(kPort, (dir + "/big").c_str(), Record, 27);
  };
  const Call kermit_out = [](const std::string& dir, char**) {
    return serline_send_file_kermit(kPort, (dir + "/big").c_str(), Record, 27);
  };
  const Call zmodem_out = [](const std::string& dir, char**) {
    return serline_send_file_zmodem(kPort, (dir + "/big").c_str(), Record, 27);
  };
  const Case cases[] = {
      {"sx -k big", xmodem_in, false, 20, 0},       {"sx -k big", xmodem_in, false, 200, 2000},
      {"gkermit -s big", kermit_in, false, 20, 0},  {"gkermit -s big", kermit_in, false, 200, 2000},
      {"sz big", zmodem_in, false, 20, 0},          {"sz big", zmodem_in, false, 200, 2000},
      {"rx -c got", xmodem_out, true, 20, 0},       {"gkermit -r", kermit_out, true, 20, 0},
      {"rz -y", zmodem_out, true, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + ", a stop every " + std::to_string(c.every_ms) + " ms" +
                 (c.line_bytes_per_s > 0 ? " on a slow line" : ""));
    for (std::string* dir : {&ours, &theirs}) {
      RemoveTree(*dir);
      *dir = MakeTempDir();
    }
    WriteFile((c.sending ? ours : theirs) + "/big", big);
    NewLine();
    const std::string line = c.line_bytes_per_s > 0 ? RelayedLine(c.line_bytes_per_s) : pty->peer_link();
    Peer peer(c.peer, line, theirs);
    ResetProgress();
    auto call = std::async(std::launch::async, [&] { return c.call(ours, names); });
    EXPECT_TRUE(WaitFor([] { return last_done.load() > 0; }, std::chrono::seconds(20)));
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
      while (!returned) {
        if (c.sending) serline_abort_write(kPort);
        else serline_abort_read(kPort);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.every_ms));
      }
    });
    EXPECT_EQ(call.get(), SERLINE_XFER_USER_ABORT);
    returned = true;
    stopper.join();
    const int status = peer.Wait(10);  // -1: still running after that, killed
    EXPECT_NE(status, -1) << "the peer never heard the cancel";
    EXPECT_NE(status, 0);
  }
}

std::atomic<int> abort_at{-1};  // the progress callback aborts the write once this many were sent

int AbortAt(int done, int, int, int) {
  int at = abort_at;
  if (at >= 0 && done >= at && abort_at.compare_exchange_strong(at, -1)) serline_abort_write(kPort);
  return 0;
}

// A stop abandons the transfer wherever it comes: in the last blocks of a file, while the EOT
// waits for its answer, while a slow line still carries what we queued. The receiver hears the
// cancel within a few seconds; a stop that came too late leaves both ends agreed on the file.
TEST_F(SlowLine, AStopAnywhereTellsTheReceiver) {
  serline_set_transfer_timeouts(0, 0);  // the peers' own time-outs follow ours: long ones
  constexpr int kSize = 256 * 1024;
  const std::vector<uint8_t> data = TestBytes(kSize);
  WriteFile(ours + "/f.bin", data);
  struct Case {
    const char* peer;
    PathCall send;
    int at;                // bytes sent when the stop comes
    int delay_ms;          // > 0: by another thread that long after that (the EOT's answer wait)
    bool slow;             // on a line of 19200 baud (QueuedLine); else at the ptys' own speed
  };
  std::vector<Case> cases;
  for (int percent : {90, 95, 98, 99}) {
    cases.push_back({"rx -c got", serline_send_file_xmodem_1kcrc, kSize / 100 * percent, 0, false});
  }
  for (int round = 0; round < 3; ++round) {
    cases.push_back({"rx -c got", serline_send_file_xmodem_1kcrc, kSize - 2048, 300, false});
  }
  cases.push_back({"rz -y", serline_send_file_zmodem, 8192, 0, true});
  cases.push_back({"rb -y", serline_send_file_ymodem, 8192, 0, true});
  cases.push_back({"gkermit -r", serline_send_file_kermit, 8192, 0, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + ", stopped at " + std::to_string(c.at) + " bytes" +
                 (c.delay_ms > 0 ? " and " + std::to_string(c.delay_ms) + " ms" : "") +
                 (c.slow ? " of a slow line" : ""));
    RemoveTree(theirs);
    theirs = MakeTempDir();
    // A slow line as a serial port has it: the port set to the line's speed, by which a sender
    // times its copies, and a queue that the stop drops, so that the cancel is not held up
    // behind seconds of data.
    std::string line;
    if (c.slow) {
      line = QueuedLine(kBaud19200, 19200);
    } else {
      NewLine();
      line = pty->peer_link();
    }
    Peer peer(c.peer, line, theirs);
    ResetProgress();
    abort_at = c.delay_ms > 0 ? -1 : c.at;
    auto call = std::async(std::launch::async, [&] {
      return c.send(kPort, (ours + "/f.bin").c_str(), c.delay_ms > 0 ? Record : AbortAt, 27);
    });
    if (c.delay_ms > 0) {
      ASSERT_TRUE(WaitFor([&] { return last_done.load() >= c.at; }, std::chrono::seconds(60)));
      std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
      serline_abort_write(kPort);
    }
    const int32_t result = call.get();
    const auto t0 = Clock::now();
    const int status = peer.Wait(10);  // -1: still running after that, killed
    if (result == 0) {  // the file was through before the stop
      EXPECT_EQ(status, 0);
      std::vector<uint8_t> kept = ReadFile(theirs + "/" + (c.peer[1] == 'x' ? "got" : "f.bin"));
      kept.resize(std::min(kept.size(), data.size()));
      EXPECT_EQ(kept, data);
      continue;
    }
    // A ZModem send stopped on the slow line may still say "timeout" (its own fault, not the
    // cancel's); every other stop says "user abort".
    if (!c.slow || c.send != serline_send_file_zmodem) {
      EXPECT_EQ(result, SERLINE_XFER_USER_ABORT);
    }
    EXPECT_NE(status, -1) << "the receiver never heard the cancel";
    EXPECT_NE(status, 0);
    EXPECT_LT(SecondsSince(t0), 10);
  }
}

std::atomic<int> stop_at_end{-1};  // the report of the whole file at which the callback stops the send

int StopAtEnd(int done, int, int, int total) {
  if (total > 0 && done == total && --stop_at_end == 0) serline_abort_write(kPort);
  return 0;
}

// A YModem send stopped after its last block, before or after the EOT's answer: rb hears the
// cancel and ends within seconds, not after its own time-outs (over a minute, deaf to the user's
// typing meanwhile).
TEST_F(Transfer, AStopAfterTheLastYmodemBlockTellsRb) {
  serline_set_transfer_timeouts(0, 0);
  const std::vector<uint8_t> data = TestBytes(3 * 1024, 15);
  WriteFile(ours + "/f.bin", data);
  struct Case {
    const char* what;
    int report;  // of the whole file: 1 after its last block, 2 after its EOT
    int line_bytes_per_s;
  };
  // On a paced line each block takes long enough for its report to reach the callback.
  const Case cases[] = {{"before the EOT", 1, 2000}, {"after the EOT", 2, 2000}, {"after the EOT, slower", 2, 960}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(theirs);
    theirs = MakeTempDir();
    NewLine();
    Peer peer("rb -y", RelayedLine(c.line_bytes_per_s), theirs);
    stop_at_end = c.report;
    EXPECT_EQ(serline_send_file_ymodem(kPort, (ours + "/f.bin").c_str(), StopAtEnd, 27), SERLINE_XFER_USER_ABORT);
    const auto t0 = Clock::now();
    const int status = peer.Wait(15);  // -1: still running after that, killed
    EXPECT_NE(status, -1) << "rb never heard the cancel";
    EXPECT_LT(SecondsSince(t0), 10);
  }
}

TEST_F(Transfer, ProgressCallbackStopsAndIsRateLimited) {
  WriteFile(ours + "/big", TestBytes(kBig));
  NewLine();
  auto peer = Run("rz -y");
  ResetProgress();
  auto t0 = Clock::now();
  EXPECT_EQ(serline_send_file_zmodem(kPort, (ours + "/big").c_str(), Record, 27), 0);
  EXPECT_EQ(peer->Wait(), 0);
  EXPECT_EQ(last_done.load(), static_cast<int>(kBig));
  EXPECT_EQ(last_total.load(), static_cast<int>(kBig));
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_LE(calls.load(), 4 + static_cast<int>(SecondsSince(t0) * 20));

  RemoveTree(theirs);
  theirs = MakeTempDir();
  NewLine();
  peer = Run("rz -y");
  ResetProgress(100000);
  EXPECT_EQ(serline_send_file_zmodem(kPort, (ours + "/big").c_str(), Record, 27), SERLINE_XFER_USER_ABORT);
  EXPECT_NE(peer->Wait(20), 0);
}

TEST_F(Transfer, RefusedFileIsARemoteAbort) {
  WriteFile(ours + "/dup.bin", TestBytes(2000, 1));
  WriteFile(theirs + "/dup.bin", TestBytes(2000, 2));
  NewLine();
  auto peer = Run("rz -p");  // protects its existing files: skips ours
  EXPECT_EQ(serline_send_file_zmodem(kPort, (ours + "/dup.bin").c_str(), nullptr, 27), SERLINE_XFER_REMOTE_ABORT);
  peer->Wait();
  EXPECT_EQ(ReadFile(theirs + "/dup.bin"), TestBytes(2000, 2));
}

TEST_F(Transfer, TwoPortsReceiveAtOnce) {
  WriteFile(theirs + "/one", TestBytes(200000, 1));
  WriteFile(theirs + "/two", TestBytes(200000, 2));
  std::string second = MakeTempDir();
  NewLine(kPort);
  NewLine(kPort + 1);
  auto peer1 = Run("sz one", kPort);
  auto peer2 = Run("sz two", kPort + 1);
  char name2[SERLINE_NAME_SIZE];
  char* names2[1] = {name2};
  auto a = std::async(std::launch::async, [&] { return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, nullptr, 27); });
  auto b = std::async(std::launch::async, [&] { return serline_receive_file_zmodem(kPort + 1, second.c_str(), names2, 1, nullptr, 27); });
  EXPECT_EQ(a.get(), 0);
  EXPECT_EQ(b.get(), 0);
  EXPECT_EQ(ListDir(ours), std::vector<std::string>{"one"});
  EXPECT_EQ(ListDir(second), std::vector<std::string>{"two"});
  EXPECT_EQ(ReadFile(second + "/two"), TestBytes(200000, 2));
  serline_close(kPort + 1);
  RemoveTree(second);
}

TEST_F(Transfer, AsciiBothWays) {
  auto data = TestBytes(100000, 4);
  WriteFile(ours + "/text", data);
  NewLine();
  auto send = std::async(std::launch::async, [&] { return serline_send_file_ascii(kPort, (ours + "/text").c_str(), nullptr, 27); });
  std::vector<uint8_t> got(data.size());
  EXPECT_EQ(ReadExactly(pty->peer(), got.data(), got.size(), std::chrono::seconds(10)), data.size());
  EXPECT_EQ(send.get(), 0);
  EXPECT_EQ(got, data);

  // A receive keeps what arrived when stopped, replacing the file the user chose.
  WriteFile(ours + "/in", {'o', 'l', 'd'});
  ResetProgress();
  auto receive = std::async(std::launch::async, [&] { return serline_receive_file_ascii(kPort, (ours + "/in").c_str(), Record, 27, 30); });
  ASSERT_TRUE(WriteAll(pty->peer(), data.data(), data.size()));
  ASSERT_TRUE(WaitFor([&] { return last_done.load() == static_cast<int>(data.size()); }, std::chrono::seconds(10)));
  serline_abort_read(kPort);
  EXPECT_EQ(receive.get(), SERLINE_XFER_USER_ABORT);
  EXPECT_EQ(ReadFile(ours + "/in"), data);
}

// A receive of unknown size ends on whatever count it had: the last one reaches the callback.
TEST_F(Transfer, AsciiReceiveReportsItsLastCount) {
  auto data = TestBytes(300000, 5);
  NewLine();
  ResetProgress();
  auto receive = std::async(std::launch::async, [&] {
    return serline_receive_file_ascii(kPort, (ours + "/in").c_str(), Record, 27, 30);
  });
  ASSERT_TRUE(WriteAll(pty->peer(), data.data(), data.size()));
  ASSERT_TRUE(WaitFor([] { return last_done.load() > 0; }, std::chrono::seconds(10)));
  serline_abort_read(kPort);
  EXPECT_EQ(receive.get(), SERLINE_XFER_USER_ABORT);
  EXPECT_EQ(static_cast<size_t>(last_done.load()), ReadFile(ours + "/in").size());
}

// A receive onto a private file: one that brought nothing leaves it as it was, one that brought
// text replaces it and it stays private.
TEST_F(Transfer, AsciiReceiveOntoAnExistingFile) {
  const std::string old_text = "a capture of 29 bytes, kept.\n";
  struct Case {
    const char* what;
    std::string text;  // sent before the stop
    bool stop;         // else the peer stays silent
    int result;
  };
  const Case cases[] = {
      {"stopped before any byte", "", true, SERLINE_XFER_USER_ABORT},
      {"silent peer", "", false, SERLINE_XFER_TIMEOUT},
      {"text, then stopped", "new text\r\n", true, SERLINE_XFER_USER_ABORT},
  };
  const std::string path = ours + "/capture.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, std::vector<uint8_t>(old_text.begin(), old_text.end()));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    serline_set_transfer_timeouts(2000, c.stop ? 10000 : 1000);
    NewLine();
    ResetProgress();
    auto receive = std::async(std::launch::async, [&] {
      return serline_receive_file_ascii(kPort, path.c_str(), Record, 27, 30);
    });
    ASSERT_TRUE(WaitFor([] { return calls.load() > 0; }, std::chrono::seconds(10)));
    ASSERT_TRUE(WriteAll(pty->peer(), c.text.data(), c.text.size()));
    ASSERT_TRUE(WaitFor([&] { return last_done.load() == static_cast<int>(c.text.size()); },
                        std::chrono::seconds(10)));
    if (c.stop) serline_abort_read(kPort);
    EXPECT_EQ(receive.get(), c.result);
    const std::vector<uint8_t> now = ReadFile(path);
    EXPECT_EQ(std::string(now.begin(), now.end()), c.text.empty() ? old_text : c.text);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ListDir(ours), std::vector<std::string>{"capture.txt"});
  }
}

TEST_F(Transfer, ClosedPortAndMissingFile) {
  EXPECT_EQ(serline_send_file_zmodem(kPort, "/nonexistent", nullptr, 27), SERLINE_XFER_NOT_OPEN);
  NewLine();
  EXPECT_EQ(serline_send_file_zmodem(kPort, (ours + "/missing").c_str(), nullptr, 27), SERLINE_XFER_FILE);
  EXPECT_EQ(serline_receive_file_xmodem_crc(kPort, "/nonexistent-dir/x", nullptr, 27), SERLINE_XFER_FILE);
}

}  // namespace
}  // namespace serline::test
