// Kermit against gkermit and C-Kermit on slow, paced lines: packets that cross well within the
// receiver's time-out, no copy queued behind one still crossing, a peer that dies noticed in time,
// and a far shell that finds nothing of ours in front of its next command.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "slow_line_fixture.h"

namespace serline::test {
namespace {

using Clock = std::chrono::steady_clock;
using serline::testing::Damage;
using serline::testing::WaitFor;

// One transfer's peer and direction.
struct Way {
  bool ckermit;  // else gkermit
  bool we_send;
  std::string Describe() const {
    return std::string(we_send ? "send to " : "receive from ") + (ckermit ? "C-Kermit" : "gkermit");
  }
  // The peer's command on the line `tty`, run in the peer's folder; it sends "f.bin".
  std::string Command(const std::string& tty) const {
    if (ckermit) return CKermit(tty) + (we_send ? " -r" : " -s f.bin");
    return we_send ? "gkermit -r" : "gkermit -s f.bin";
  }
};

const Way kWays[] = {{false, true}, {true, true}, {false, false}, {true, false}};

std::atomic<int> last_done{-1}, stop_at{-1};

int Record(int done, int, int, int) {
  last_done = done;
  return stop_at >= 0 && done >= stop_at ? -1 : 0;
}

class KermitSlowLine : public SlowLine {
 protected:
  // Runs our side of `way` on the port: "f.bin" from our folder, or into it.
  int32_t Ours(const Way& way) {
    if (way.we_send) return serline_send_file_kermit(kPort, (ours + "/f.bin").c_str(), Record, 27);
    return serline_receive_file_kermit(kPort, ours.c_str(), names, 1, Record, 27);
  }
  std::unique_ptr<Peer> RunOn(const std::string& tty, const Way& way) {
    return std::make_unique<Peer>(way.Command(tty), tty, theirs, !way.ckermit);
  }
  void SetUp() override {
    SlowLine::SetUp();
    last_done = -1;
    stop_at = -1;
  }
};

// At 1200 baud a long packet needs many times the receiver's time-out to cross: every packet must
// cross well within it, and no copy may go out behind one still crossing. What the sender put on
// the line stays near the file's encoded size (about 1.3 times the file with its control
// prefixes); both ends end well and the file is whole.
TEST_F(KermitSlowLine, At1200EveryPacketCrossesWithinTheTimeOut) {
  constexpr size_t kSize = 1500;
  const auto data = TestBytes(kSize, 31);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.Describe());
    FreshFolders();
    WriteFile((way.we_send ? ours : theirs) + "/f.bin", data);
    const std::string line = PacedFarEnd(kBaud1200, 1200);
    auto peer = RunOn(line, way);
    EXPECT_EQ(Ours(way), 0);
    EXPECT_EQ(peer->Wait(60), 0);
    EXPECT_EQ(ReadFile((way.we_send ? theirs : ours) + "/f.bin"), data);
    const uint64_t sent = way.we_send ? relay->from_ours() : relay->from_theirs();
    EXPECT_LE(sent, kSize * 3 / 2 + 600) << "copies went out behind one still crossing";
  }
}

// At 9600 baud with about one byte in 2000 lost or damaged each way, our send still gets the file
// through, as a send between two C-Kermits does on the same line.
TEST_F(KermitSlowLine, At9600ADamagedLineStillCarriesTheFile) {
  constexpr size_t kSize = 9000;
  const auto data = TestBytes(kSize, 32);
  for (const Way& way : {kWays[0], kWays[1]}) {
    for (unsigned seed : {1u, 2u}) {
      SCOPED_TRACE(way.Describe() + ", seed " + std::to_string(seed));
      FreshFolders();
      WriteFile(ours + "/f.bin", data);
      const std::string line =
          PacedFarEnd(kBaud9600, 9600, Damage::Random(2000, seed, true), Damage::Random(2000, seed + 100, true));
      auto peer = RunOn(line, way);
      EXPECT_EQ(Ours(way), 0);
      EXPECT_EQ(peer->Wait(60), 0);
      EXPECT_EQ(ReadFile(theirs + "/f.bin"), data);
    }
  }
}

// A receiver that dies in the middle of a send at 1200 baud is noticed within the silence limit
// (10 s here) and one packet's time on the line.
TEST_F(KermitSlowLine, AReceiverThatDiesIsNoticedWithinTheSilenceLimit) {
  WriteFile(ours + "/f.bin", TestBytes(6000, 33));
  for (const Way& way : {kWays[0], kWays[1]}) {
    SCOPED_TRACE(way.Describe());
    const std::string line = PacedFarEnd(kBaud1200, 1200);
    auto peer = RunOn(line, way);
    last_done = -1;
    auto call = std::async(std::launch::async, [&] { return Ours(way); });
    ASSERT_TRUE(WaitFor([] { return last_done.load() >= 600; }, std::chrono::seconds(60)));
    peer->Kill(SIGKILL);
    const auto killed = Clock::now();
    EXPECT_EQ(call.get(), SERLINE_XFER_TIMEOUT);
    const double took = std::chrono::duration<double>(Clock::now() - killed).count();
    // 10 s of silence, a packet's ~2 s on the line, and room for a loaded machine.
    EXPECT_LT(took, 10 + 2 + 4);
  }
}

// The far end is a shell in which the peer runs and returns to the prompt. After the transfer,
// done or stopped, the next command line runs as typed: nothing that we sent arrives after the peer
// has left (a CR that comes while the peer's tty is still raw would stand in front of the command:
// "$'\recho': command not found"). The peers restore their tty after a drain, which on a real line
// lasts until their last answer went out: here 100 ms (a short packet at 1200 baud, five of the
// relay's steps).
TEST_F(KermitSlowLine, TheFarShellRunsTheNextCommand) {
  struct Case {
    Way way;
    int baud_code, baud;
    bool stop;  // we stop the receive in the middle
  };
  const Case cases[] = {
      {kWays[0], kBaud9600, 9600, false}, {kWays[1], kBaud9600, 9600, false},
      {kWays[2], kBaud9600, 9600, false}, {kWays[3], kBaud9600, 9600, false},
      {kWays[0], kBaud1200, 1200, false}, {kWays[3], kBaud1200, 1200, false},
      {kWays[2], kBaud9600, 9600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way.Describe() + " at " + std::to_string(c.baud) + (c.stop ? ", stopped" : ""));
    FreshFolders();
    const auto data = TestBytes(c.stop ? 30000 : 300, 34);
    WriteFile((c.way.we_send ? ours : theirs) + "/f.bin", data);
    const std::string line = PacedFarEnd(c.baud_code, c.baud);
    Peer shell("export SERLINE_PEER_DRAIN_MS=100; stty sane; exec bash --norc --noprofile", line, theirs);
    // Types a command line; waits for `answer` in what comes back.
    auto type = [](const std::string& command) {
      const std::string typed = command + "\n";
      return serline_write(kPort, typed.data(), static_cast<int>(typed.size())) == static_cast<int>(typed.size());
    };
    auto answered = [](const std::string& answer) {
      std::string seen;
      return WaitFor(
          [&] {
            char buf[128];
            for (int n; (n = serline_read(kPort, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
            return seen.find(answer) != std::string::npos;
          },
          std::chrono::seconds(15));
    };
    ASSERT_TRUE(type("echo ready-$((6*7))") && answered("ready-42"));
    ASSERT_TRUE(type(c.way.Command(line) + "; echo peer-ended-$((6*7))"));
    stop_at = c.stop ? 2000 : -1;
    EXPECT_EQ(Ours(c.way), c.stop ? SERLINE_XFER_USER_ABORT : 0);
    stop_at = -1;
    if (!c.stop) {
      EXPECT_EQ(ReadFile((c.way.we_send ? theirs : ours) + "/f.bin"), data);
    }
    EXPECT_TRUE(answered("peer-ended-42")) << "the peer never returned to the shell";
    EXPECT_TRUE(type("echo next-$((6*7))") && answered("next-42")) << "the shell did not run the next command";
  }
}

}  // namespace
}  // namespace serline::test
