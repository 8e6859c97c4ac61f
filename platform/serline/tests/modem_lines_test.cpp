// Modem lines, breaks and the watch thread, on a scripted device behind serline's device seam.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <thread>

#include "pty_pair.h"
#include "scripted_device.h"
#include "serline/serline.h"

namespace serline::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kPort = 12;

// The callbacks get only a port number, so what they saw has to live in globals. They are atomic
// because the watch thread writes them while the test body polls.
std::atomic<int> g_modem_calls{0};
std::atomic<int> g_break_calls{0};
std::atomic<int> g_last_port{0};
std::atomic<bool> g_callback_finished{false};

// The port is stored before the count rises, so a test that has seen the new count also reads the
// port of that call.
void CountModem(int port) {
  g_last_port = port;
  ++g_modem_calls;
}
void CountBreak(int port) {
  g_last_port = port;
  ++g_break_calls;
}
// Counts on entry and raises the flag only after its sleep, so a test can catch it while it is
// still running.
void SlowCallback(int) {
  ++g_modem_calls;
  std::this_thread::sleep_for(300ms);
  g_callback_finished = true;
}
// The flag is raised only once the close has returned: a close that waited for its own callback
// would never get there.
void ClosingCallback(int port) {
  serline_close(port);
  g_callback_finished = true;
}

class ModemLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_modem_calls = 0;
    g_break_calls = 0;
    g_last_port = 0;
    g_callback_finished = false;
    UseLineDevice(device_);
    ASSERT_EQ(serline_open(kPort), SERLINE_OK);
  }
  void TearDown() override {
    serline_close(kPort);
    UseLineDevice(nullptr);
  }

  // Order matters: `pty_` is built from `home_`, and is destroyed before it, so socat has ended
  // before the folder with its links is removed.
  ConfigHome home_;
  PtyPair pty_{home_, kPort};
  std::shared_ptr<ScriptedDevice> device_ = std::make_shared<ScriptedDevice>();
};

TEST_F(ModemLinesTest, DtrAndRtsDriveTheirLines) {
  // Each row starts from the lines the row before left: DTR alone, both, RTS alone, none.
  const std::tuple<int32_t (*)(int, int), int, int> cases[] = {
      {serline_set_dtr, 1, TIOCM_DTR}, {serline_set_rts, 1, TIOCM_DTR | TIOCM_RTS},
      {serline_set_dtr, 0, TIOCM_RTS}, {serline_set_rts, 0, 0},
  };
  for (const auto& [call, on, lines] : cases) {
    ASSERT_EQ(call(kPort, on), SERLINE_OK);
    EXPECT_EQ(device_->lines.load(), lines);
  }
}

TEST_F(ModemLinesTest, LineStatusBitsPerInput) {
  const std::pair<int, int> cases[] = {
      {0, 0},
      {TIOCM_CTS, SERLINE_LINE_CTS},
      {TIOCM_DSR, SERLINE_LINE_DSR},
      {TIOCM_RI, SERLINE_LINE_RI},
      {TIOCM_CD, SERLINE_LINE_DCD},
      {TIOCM_DTR | TIOCM_RTS, 0},  // outputs are no LEDs
      {TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD, 0x0F},
  };
  for (const auto& [lines, status] : cases) {
    device_->lines = lines;
    EXPECT_EQ(serline_get_line_status(kPort), status) << lines;
  }
}

TEST_F(ModemLinesTest, WatchThreadReportsChangesAndBreaks) {
  ASSERT_EQ(serline_set_modem_callback(kPort, CountModem), SERLINE_OK);
  ASSERT_EQ(serline_set_break_callback(kPort, CountBreak), SERLINE_OK);
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(g_modem_calls, 0);  // nothing changed
  EXPECT_EQ(g_break_calls, 0);

  device_->lines = TIOCM_CD;
  // The condition asks for equality, so one change reported twice can fail here or at the later
  // counts.
  EXPECT_TRUE(WaitFor([] { return g_modem_calls == 1; }, 2s));
  EXPECT_EQ(g_last_port, kPort);

  // A ring that came and went between two samples shows only in the counts.
  device_->AddCounts({.rng = 2});
  // Two rings counted between samples make one call, so the total goes from 1 to 2, not 3.
  EXPECT_TRUE(WaitFor([] { return g_modem_calls == 2; }, 2s));

  // Setting DTR changes no input.
  ASSERT_EQ(serline_set_dtr(kPort, 1), SERLINE_OK);
  device_->AddCounts({.brk = 1});
  EXPECT_TRUE(WaitFor([] { return g_break_calls == 1; }, 2s));
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(g_modem_calls, 2);
  EXPECT_EQ(g_break_calls, 1);

  ASSERT_EQ(serline_set_modem_callback(kPort, nullptr), SERLINE_OK);
  device_->lines = 0;
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(g_modem_calls, 2);
}

TEST_F(ModemLinesTest, CloseWaitsForARunningCallback) {
  ASSERT_EQ(serline_set_modem_callback(kPort, SlowCallback), SERLINE_OK);
  device_->lines = TIOCM_CTS;
  // Returns while the callback still sleeps, so the close below overlaps it.
  ASSERT_TRUE(WaitFor([] { return g_modem_calls == 1; }, 2s));
  ASSERT_EQ(serline_close(kPort), SERLINE_OK);
  EXPECT_TRUE(g_callback_finished);
}

TEST_F(ModemLinesTest, ACallbackMayCloseItsPort) {
  ASSERT_EQ(serline_set_break_callback(kPort, ClosingCallback), SERLINE_OK);
  device_->AddCounts({.brk = 1});
  // The explicit load makes the lambda return a bool; an atomic cannot be copied out.
  ASSERT_TRUE(WaitFor([] { return g_callback_finished.load(); }, 2s));
  EXPECT_EQ(serline_get_line_status(kPort), SERLINE_ERR_PORT);
  EXPECT_EQ(serline_open(kPort), SERLINE_OK);
}

TEST_F(ModemLinesTest, SendBreakGoesToTheDevice) {
  EXPECT_EQ(serline_send_break(kPort, 2), SERLINE_OK);
  EXPECT_EQ(device_->breaks_sent, 1);
}

}  // namespace
}  // namespace serline::testing
