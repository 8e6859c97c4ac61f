// Sends over a line as slow as the port's set speed, against the real receivers: a block or a
// packet needs seconds on the line, longer than one wait for an answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "slow_line_fixture.h"

namespace serline::test {
namespace {

using serline::testing::Damage;

struct SendCase {
  const char* protocol;
  PathCall send;
  const char* receiver;  // run in the peer's folder; keeps the file as "got" or under its name
  const char* kept;
  size_t size;
};

const SendCase kSends[] = {
    {"YModem", serline_send_file_ymodem, "rb -y", "f.bin", 2100},
    {"XModem-1K", serline_send_file_xmodem_1kcrc, "rx -c got", "got", 2100},
    {"XModem-CRC", serline_send_file_xmodem_crc, "rx -c got", "got", 700},
    {"Kermit", serline_send_file_kermit, "gkermit -r", "f.bin", 3000},
    {"ZModem", serline_send_file_zmodem, "rz -y", "f.bin", 3000},
};

// Every block and packet is answered only after it crossed the line: a send says ok, and the
// receiver holds the whole file.
TEST_F(SlowLine, EverySendGetsTheWholeFileThrough) {
  for (auto [code, baud] : {std::pair{kBaud1200, 1200}, std::pair{kBaud1800, 1800}}) {
    for (const SendCase& c : kSends) {
      SCOPED_TRACE(std::string(c.protocol) + " at " + std::to_string(baud) + " baud");
      FreshFolders();
      const auto data = TestBytes(c.size, static_cast<unsigned>(c.size));
      WriteFile(ours + "/f.bin", data);
      auto peer = RunPaced(c.receiver, code, baud);
      EXPECT_EQ(c.send(kPort, (ours + "/f.bin").c_str(), nullptr, 27), 0);
      EXPECT_EQ(peer->Wait(120), 0);
      std::vector<uint8_t> kept = ReadFile(theirs + "/" + c.kept);
      if (std::string(c.kept) == "got" && kept.size() > data.size())
        kept.resize(data.size());  // XModem's padding of the last block
      EXPECT_EQ(kept, data);
    }
  }
}

// The last block damaged on the way: the resend and the late answers to its copies never make
// one end say ok while the other lacks the file.
TEST_F(SlowLine, ADamagedLastBlockLeavesBothEndsAgreed) {
  for (const SendCase& c : kSends) {
    if (std::string(c.protocol) == "Kermit" || std::string(c.protocol) == "ZModem") continue;
    SCOPED_TRACE(c.protocol);
    FreshFolders();
    const auto data = TestBytes(c.size, 7);
    WriteFile(ours + "/f.bin", data);
    // A bit of the last block's data turned over (YModem: after its 133-byte header block).
    const bool ymodem = std::string(c.protocol) == "YModem";
    const size_t block = std::string(c.protocol) == "XModem-CRC" ? 133 : 1029;
    const uint64_t blocks = (c.size + (block - 5) - 1) / (block - 5);
    const uint64_t at = (ymodem ? 133 : 0) + (blocks - 1) * block + 40;
    auto peer = RunPaced(c.receiver, kBaud1800, 1800,
                         Damage::At({{at, Damage::Kind::kFlip, 0x10}}));
    const int ours_said = c.send(kPort, (ours + "/f.bin").c_str(), nullptr, 27);
    const int theirs_said = peer->Wait(120);
    bool exists = false;
    std::vector<uint8_t> kept = ReadFile(theirs + "/" + c.kept, &exists);
    if (std::string(c.kept) == "got" && kept.size() > data.size()) kept.resize(data.size());
    if (ours_said == 0 || theirs_said == 0) {
      EXPECT_EQ(ours_said, 0);
      EXPECT_EQ(theirs_said, 0);
      EXPECT_EQ(kept, data);
    }
  }
}

// One bit of the first block's STX turned over on a line where a 1K block takes seconds: the
// block is read as noise, its number (0x01) as the start of a short block, and a 0x04 in its data
// as an EOT. What is left of it is dropped before we ask again, so the sender's copy is read from
// its start; the receive says ok only with the whole file.
TEST_F(SlowLine, AnXmodem1KReceiveWithADamagedFirstStxGetsTheWholeFileOrFails) {
  for (auto [code, baud] : {std::pair{kBaud1200, 1200}, std::pair{kBaud2400, 2400}}) {
    SCOPED_TRACE(std::to_string(baud) + " baud");
    FreshFolders();
    const auto data = TestBytes(2100, 19);
    WriteFile(theirs + "/f.bin", data);
    auto peer = RunPaced("sx -k f.bin", code, baud, {}, Damage::At({{0, Damage::Kind::kFlip, 0x01, 0x02}}));
    const int result = serline_receive_file_xmodem_crc(kPort, (ours + "/got").c_str(), nullptr, 27);
    peer->Wait(120);
    bool exists = false;
    std::vector<uint8_t> kept = ReadFile(ours + "/got", &exists);
    if (result == 0) {
      if (kept.size() > data.size()) kept.resize(data.size());  // the last block's padding
      EXPECT_EQ(kept, data) << "ok with " << kept.size() << " bytes";
    } else {
      EXPECT_LT(result, 0);
      EXPECT_FALSE(exists);
    }
  }
}

// A write may take its own line time on top of the silence limit: once the port's queue is full
// it takes an ASCII chunk (4 KiB) or a ZModem batch (16 KiB) only as fast as the line carries it,
// longer than the silence limit here, while the receiver reads on at the line's speed.
TEST_F(SlowLine, AWriteMayTakeItsLineTimeOnTopOfTheSilenceLimit) {
  struct Case {
    const char* protocol;
    PathCall send;
    const char* receiver;  // nullptr: the test reads the line itself
    size_t size;
    int silence_ms;
  };
  const Case cases[] = {
      {"ASCII", serline_send_file_ascii, nullptr, 26 * 1024, 500},
      {"ZModem", serline_send_file_zmodem, "rz -y", 40 * 1024, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    FreshFolders();
    serline_set_transfer_timeouts(1000, c.silence_ms);
    const auto data = TestBytes(c.size, 11);
    WriteFile(ours + "/f.bin", data);
    const std::string line = QueuedLine(kBaud38400, 38400);
    std::unique_ptr<Peer> peer;
    std::future<std::vector<uint8_t>> read;
    if (c.receiver) {
      peer = std::make_unique<Peer>(c.receiver, line, theirs);
    } else {
      read = std::async(std::launch::async, [&] {
        std::vector<uint8_t> got(c.size);
        got.resize(serline::testing::ReadExactly(relay_pair->peer(), got.data(), got.size(), std::chrono::seconds(30)));
        return got;
      });
    }
    EXPECT_EQ(c.send(kPort, (ours + "/f.bin").c_str(), nullptr, 27), 0);
    if (peer) {
      EXPECT_EQ(peer->Wait(60), 0);
      EXPECT_EQ(ReadFile(theirs + "/f.bin"), data);
    } else {
      EXPECT_EQ(read.get(), data);
    }
  }
}

using Clock = std::chrono::steady_clock;

// What the progress callback saw, for one transfer at a time: the last count, and the most that
// a count was ahead of what the line had carried by then since `start`.
struct Seen {
  Clock::time_point start;
  std::atomic<int> last{-1};
  std::atomic<int> ahead{0};
  int bytes_per_s = 0;
};
Seen seen;

int Watch(int done, int, int, int) {
  const double seconds = std::chrono::duration<double>(Clock::now() - seen.start).count();
  seen.ahead = std::max(seen.ahead.load(), done - static_cast<int>(seconds * seen.bytes_per_s));
  seen.last = done;
  return 0;
}

// A ZModem send's progress counts what has crossed the line, not what the port took: it never
// runs ahead of the line. A stop pressed once it shows the whole file (the dialog's stop, again
// every 200 ms until the call returns) says "User abort" only when the receiver did not take it.
TEST_F(SlowLine, ZmodemSendProgressFollowsTheLine) {
  constexpr size_t kSize = 1500;
  const auto data = TestBytes(kSize, 13);
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped at 100 %" : "to the end");
    FreshFolders();
    WriteFile(ours + "/f.bin", data);
    Peer peer("rz -y", QueuedLine(kBaud1200, 1200), theirs);
    seen.ahead = 0;
    seen.last = -1;
    seen.bytes_per_s = 120;
    seen.start = Clock::now();
    auto call = std::async(std::launch::async, [&] {
      return serline_send_file_zmodem(kPort, (ours + "/f.bin").c_str(), Watch, 27);
    });
    if (stop) {
      ASSERT_TRUE(serline::testing::WaitFor([&] { return seen.last.load() >= static_cast<int>(kSize); },
                                            std::chrono::seconds(60)));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      while (call.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) serline_abort_write(kPort);
    }
    const int result = call.get();
    const int status = peer.Wait(60);
    // The relay holds a few bytes, the receiver answers within a moment: some slack.
    EXPECT_LT(seen.ahead.load(), 200) << "progress ran ahead of the line";
    const bool whole = ReadFile(theirs + "/f.bin") == data;
    if (result == SERLINE_XFER_USER_ABORT) {
      EXPECT_TRUE(stop);
      EXPECT_FALSE(whole) << "\"User abort\" while the receiver took the whole file";
      EXPECT_NE(status, 0);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(whole);
      EXPECT_EQ(seen.last.load(), static_cast<int>(kSize));
    }
    if (!stop) {
      EXPECT_EQ(status, 0);
    }
  }
}

// The counts a send reported, and the stop its callback gives once a count reaches `stop_at`.
struct Stop {
  std::atomic<int> stop_at{-1};
  std::atomic<int> first_past{-1};  // the first count at or past stop_at
  std::atomic<int> calls{0};
  std::atomic<int64_t> stopped_ns{0};  // when the stop was given, on the steady clock
};
Stop stopping;

int StopAt(int done, int, int, int) {
  ++stopping.calls;
  if (done < stopping.stop_at) return 0;
  int none = -1;
  if (stopping.first_past.compare_exchange_strong(none, done))
    stopping.stopped_ns = Clock::now().time_since_epoch().count();
  return -1;
}

// A ZModem send stopped at 1200 baud, at 10 % and at 50 %: the progress got there in steps while
// the data crossed (it is reported throughout every wait, so the stop is heard), the call ends
// soon after the stop or says ok with the receiver's file whole (a pty cannot drop what it
// holds), and either way the receiver is told, by the cancel or the session's goodbye, and ends
// within seconds of our call.
TEST_F(SlowLine, AStoppedZmodemSendTellsTheReceiver) {
  constexpr int kSize = 3000;
  const auto data = TestBytes(kSize, 19);
  for (int percent : {10, 50}) {
    SCOPED_TRACE("stopped at " + std::to_string(percent) + " %");
    FreshFolders();
    WriteFile(ours + "/f.bin", data);
    Peer peer("rz -y", QueuedLine(kBaud1200, 1200), theirs);
    stopping.stop_at = kSize * percent / 100;
    stopping.first_past = -1;
    stopping.calls = 0;
    const int result = serline_send_file_zmodem(kPort, (ours + "/f.bin").c_str(), StopAt, 27);
    const auto returned = Clock::now();
    const int status = peer.Wait(60);
    const double rz_after = std::chrono::duration<double>(Clock::now() - returned).count();
    ASSERT_GE(stopping.first_past.load(), 0) << "the stop was never asked";
    // A report at least every second of the line (120 bytes) on the way.
    EXPECT_LE(stopping.first_past.load(), stopping.stop_at + 200) << "progress jumped";
    const double after_stop =
        std::chrono::duration<double>(returned.time_since_epoch() - Clock::duration(stopping.stopped_ns.load())).count();
    if (result == 0) {
      EXPECT_EQ(ReadFile(theirs + "/f.bin"), data);
    } else {
      EXPECT_EQ(result, SERLINE_XFER_USER_ABORT);
      EXPECT_LT(after_stop, 10) << "the stop was heard late";
    }
    EXPECT_EQ(status == 0, result == 0);
    EXPECT_LT(rz_after, 10) << "rz went on after our call";
  }
}

std::atomic<int> received{-1};
int NoteReceived(int done, int, int, int) {
  received = done;
  return 0;
}

// After a stopped ZModem receive, what the sender still had on the line is dropped: the terminal
// reads only what comes once the sender has stopped, not the file's bytes as text.
TEST_F(SlowLine, AStoppedZmodemReceiveLeavesNoDataForTheTerminal) {
  WriteFile(theirs + "/f.bin", TestBytes(2500, 17));
  NewLine();
  ASSERT_EQ(serline_set_line(kPort, kBaud2400, k8N1), 0);
  Peer peer("sz f.bin", RelayedLine(240), theirs);
  received = -1;
  auto receive = std::async(std::launch::async, [&] {
    return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, NoteReceived, 27);
  });
  ASSERT_TRUE(serline::testing::WaitFor([] { return received.load() > 0; }, std::chrono::seconds(30)));
  serline_abort_read(kPort);
  EXPECT_EQ(receive.get(), SERLINE_XFER_USER_ABORT);
  EXPECT_NE(peer.Wait(30), 0);
  // The far end's next output, once the sender is gone.
  ASSERT_TRUE(serline::testing::WriteAll(relay_pair->peer(), "far$ ", 5));
  std::string got;
  char buf[256];
  serline::testing::WaitFor([&] {
    const int n = serline_read(kPort, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return got.find("far$ ") != std::string::npos;
  }, std::chrono::seconds(30));
  EXPECT_EQ(got, "far$ ") << got.size() << " bytes";
  EXPECT_EQ(ListDir(ours), std::vector<std::string>{});
}

// The stops of a caller that answers each one with -1 once (the terminal's dialog), given by
// the test.
std::atomic<int> stops{0};
int stops_answered = 0;
int StopsOncePerPress(int done, int, int, int) {
  received = done;
  if (stops.load() > stops_answered) {
    stops_answered = stops.load();
    return -1;
  }
  return 0;
}

// A stopped ZModem receive at 1200 baud drops for half a minute and more what the sender still
// had on the line; a second stop ends that at once.
TEST_F(SlowLine, ASecondStopEndsTheDrainOfAStoppedZmodemReceive) {
  WriteFile(theirs + "/f.bin", TestBytes(40000, 19));
  stops = 0;
  stops_answered = 0;
  received = -1;
  auto peer = RunPaced("sz f.bin", kBaud1200, 1200);
  auto receive = std::async(std::launch::async, [&] {
    return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, StopsOncePerPress, 27);
  });
  ASSERT_TRUE(serline::testing::WaitFor([] { return received.load() > 0; }, std::chrono::seconds(30)));
  stops = 1;
  serline_abort_read(kPort);
  ASSERT_EQ(receive.wait_for(std::chrono::seconds(3)), std::future_status::timeout) << "no drain to end";
  const auto t0 = Clock::now();
  stops = 2;
  serline_abort_read(kPort);
  const bool ended = receive.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ASSERT_TRUE(ended);
  EXPECT_LT(seconds, 1.5) << "the second stop did not end the drain";
  EXPECT_EQ(receive.get(), SERLINE_XFER_USER_ABORT);
  EXPECT_NE(peer->Wait(30), 0);
  EXPECT_EQ(ListDir(ours), std::vector<std::string>{});
}

}  // namespace
}  // namespace serline::test
