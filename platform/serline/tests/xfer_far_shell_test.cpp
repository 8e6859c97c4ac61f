// A shell on the far end of a paced line, in which gkermit, C-Kermit or lrzsz runs for a transfer
// with us and returns to the prompt: what the shell says then reaches us, and the next command
// line runs as typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kermit_line_fixture.h"

namespace serline::test {
namespace {

using serline::testing::WaitFor;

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
      // ZModem sends: the shell's first words after the session are handed back to the terminal.
      {{false, true, true}, kBaud9600, 9600, false}, {{false, true, true}, kBaud1200, 1200, false},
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
    // C-Kermit opens the line itself: on the shell's terminal too it would take our packets for
    // its keyboard's commands.
    const std::string own_line = c.way.ckermit ? " </dev/null >/dev/null 2>&1" : "";
    ASSERT_TRUE(type(c.way.Command(line) + own_line + "; echo peer-ended-$((6*7))"));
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
