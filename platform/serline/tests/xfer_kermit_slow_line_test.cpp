// Kermit against gkermit and C-Kermit on slow, paced lines: packets that cross well within the
// receiver's time-out, no copy queued behind one still crossing, a peer that dies noticed in time.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "kermit_line_fixture.h"

namespace serline::test {
namespace {

using Clock = std::chrono::steady_clock;
using serline::testing::Damage;
using serline::testing::WaitFor;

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
// through with the shipped waits, as a send between two C-Kermits does on the same line.
TEST_F(KermitSlowLine, At9600ADamagedLineStillCarriesTheFile) {
  serline_set_transfer_timeouts(0, 0);  // the shipped waits
  constexpr size_t kSize = 9000;
  const auto data = TestBytes(kSize, 32);
  for (const Way& way : {kWays[0], kWays[1]}) {
    SCOPED_TRACE(way.Describe());
    FreshFolders();
    WriteFile(ours + "/f.bin", data);
    const std::string line =
        PacedFarEnd(kBaud9600, 9600, Damage::Random(2000, 1, true), Damage::Random(2000, 101, true));
    auto peer = RunOn(line, way);
    EXPECT_EQ(Ours(way), 0);
    EXPECT_EQ(peer->Wait(60), 0);
    EXPECT_EQ(ReadFile(theirs + "/f.bin"), data);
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
    ASSERT_TRUE(WaitFor([] { return last_done.load() >= 300; }, std::chrono::seconds(60)));
    peer->Kill(SIGKILL);
    const auto killed = Clock::now();
    EXPECT_EQ(call.get(), SERLINE_XFER_TIMEOUT);
    const double took = std::chrono::duration<double>(Clock::now() - killed).count();
    // 10 s of silence, a packet's second on the line, and room for a loaded machine.
    EXPECT_LT(took, 10 + 1 + 3) << took << " s";
  }
}

}  // namespace
}  // namespace serline::test
