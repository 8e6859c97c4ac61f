// A shell on the far end of a paced line, in which gkermit, C-Kermit or lrzsz runs for a transfer
// with us and returns to the prompt: what the shell says then reaches us, and the next command
// line runs as typed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kermit_line_fixture.h"

namespace serline::test {
namespace {

using serline::testing::Damage;
using serline::testing::WaitFor;

class FarShell : public KermitSlowLine {
 protected:
  // A shell on the far end of `line`, in which the peers run.
  void StartShell(const std::string& line) {
    shell = std::make_unique<Peer>("export SERLINE_PEER_DRAIN_MS=100; stty sane; exec bash --norc --noprofile", line,
                                   theirs);
  }
  // Types a command line.
  static bool Type(const std::string& command) {
    const std::string typed = command + "\n";
    return serline_write(kPort, typed.data(), static_cast<int>(typed.size())) == static_cast<int>(typed.size());
  }
  // What comes back until `answer` came, at most for 15 s.
  static std::string Until(const std::string& answer) { return TerminalReads(answer, std::chrono::seconds(15)); }
  static bool Answered(const std::string& answer) { return Until(answer).find(answer) != std::string::npos; }
  std::unique_ptr<Peer> shell;
};

// The far end is a shell in which the peer runs and returns to the prompt. After the transfer,
// done or stopped, the next command line runs as typed: nothing that we sent arrives after the peer
// has left (a CR that comes while the peer's tty is still raw would stand in front of the command:
// "$'\recho': command not found"). The peers restore their tty after a drain, which on a real line
// lasts until their last answer went out: here 100 ms (a short packet at 1200 baud, five of the
// relay's steps). The far side's first output after the session (here the line that the shell
// prints once the peer has left) reaches the screen, also when it comes while we still wait for
// the peer's last answer (rb's ACK of the closing block lost on the way): what we read past the
// session's end is handed back.
TEST_F(FarShell, TheFarShellRunsTheNextCommand) {
  // One transfer: the far program, and our side of it on the port ("f.bin" from our folder or
  // into it).
  struct Program {
    std::string what;
    bool we_send;
    bool own_line;  // the program opens the line itself (C-Kermit)
    std::function<std::string(const std::string& tty)> command;
    std::function<int32_t()> ours;
    bool padded = false;  // XModem keeps the padding of the last block
  };
  auto kermit = [this](const Way& way) {
    return Program{way.Describe(), way.we_send, way.ckermit, [way](const std::string& tty) { return way.Command(tty); },
                   [this, way] { return Ours(way); }};
  };
  // lrzsz's XModem-CRC or YModem program, after the command `before` on its command line.
  auto lrzsz = [this](bool ymodem, bool we_send, const std::string& before = "") {
    const std::string program =
        before + (ymodem ? (we_send ? "rb -y" : "sb f.bin") : (we_send ? "rx -c f.bin" : "sx f.bin"));
    return Program{std::string(we_send ? "send to " : "receive from ") + program, we_send, false,
                   [program](const std::string&) { return program; },
                   [this, ymodem, we_send]() -> int32_t {
                     const std::string file = ours + "/f.bin";
                     if (we_send)
                       return (ymodem ? serline_send_file_ymodem : serline_send_file_xmodem_crc)(kPort, file.c_str(),
                                                                                                 Record, 27);
                     if (ymodem) return serline_receive_file_ymodem(kPort, ours.c_str(), names, 1, Record, 27);
                     return serline_receive_file_xmodem_crc(kPort, file.c_str(), Record, 27);
                   },
                   !ymodem};
  };
  struct Case {
    Program program;
    int baud_code, baud;
    bool stop;  // we stop the receive in the middle
    Damage back = {};  // to what the peer writes
    bool answers_left = false;  // our last answers come after the peer left (see below)
  };
  // rb's answers: the header's ACK, block 1's, the EOT's, the closing block's.
  const Damage closing_ack_lost = Damage::At({{0, Damage::Kind::kDrop, 0, 0x06, 0, 3}});
  const Case cases[] = {
      {kermit(kWays[0]), kBaud9600, 9600, false}, {kermit(kWays[1]), kBaud9600, 9600, false},
      {kermit(kWays[2]), kBaud9600, 9600, false}, {kermit(kWays[3]), kBaud9600, 9600, false},
      {kermit(kWays[0]), kBaud1200, 1200, false}, {kermit(kWays[3]), kBaud1200, 1200, false},
      {kermit(kWays[2]), kBaud9600, 9600, true},
      {lrzsz(false, true), kBaud9600, 9600, false}, {lrzsz(false, false), kBaud9600, 9600, false},
      {lrzsz(true, true), kBaud9600, 9600, false}, {lrzsz(true, false), kBaud9600, 9600, false},
      {lrzsz(false, true), kBaud1200, 1200, false}, {lrzsz(true, false), kBaud1200, 1200, false},
      {lrzsz(true, true), kBaud9600, 9600, false, closing_ack_lost},
      // A sender that starts late finds our earlier requests waiting and sends block 1 for each:
      // sx is then ahead of our answers and leaves after its first EOT, which we still doubt; the
      // shell's words reach the terminal all the same. sb, as far ahead, answers our NAK of that
      // EOT with the block that ends the batch.
      {lrzsz(false, false, "sleep 3; "), kBaud9600, 9600, false, {}, true},
      {lrzsz(true, false, "sleep 3; "), kBaud9600, 9600, false},
      // ZModem sends and receives: the shell's first words after the session are handed back to the
      // terminal.
      {kermit({false, true, true}), kBaud9600, 9600, false}, {kermit({false, true, true}), kBaud1200, 1200, false},
      {kermit({false, false, true}), kBaud9600, 9600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.what + " at " + std::to_string(c.baud) + (c.stop ? ", stopped" : "") + ", " +
                 c.back.Describe());
    FreshFolders();
    const auto data = TestBytes(c.stop ? 30000 : 300, 34);
    WriteFile((c.program.we_send ? ours : theirs) + "/f.bin", data);
    const std::string line = PacedFarEnd(c.baud_code, c.baud, {}, c.back);
    StartShell(line);
    ASSERT_TRUE(Type("echo ready-$((6*7))") && Answered("ready-42"));
    // C-Kermit opens the line itself: on the shell's terminal too it would take our packets for
    // its keyboard's commands.
    const std::string own_line = c.program.own_line ? " </dev/null >/dev/null 2>&1" : "";
    ASSERT_TRUE(Type(c.program.command(line) + own_line + "; echo peer-ended-$((6*7))"));
    stop_at = c.stop ? 2000 : -1;
    EXPECT_EQ(c.program.ours(), c.stop ? SERLINE_XFER_USER_ABORT : 0);
    stop_at = -1;
    if (!c.stop) {
      std::vector<uint8_t> kept = ReadFile((c.program.we_send ? theirs : ours) + "/f.bin");
      if (c.program.padded && kept.size() > data.size()) kept.resize(data.size());
      EXPECT_EQ(kept, data);
    }
    EXPECT_TRUE(Answered("peer-ended-42")) << "the peer never returned to the shell";
    if (c.answers_left) {
      // The NAKs of the doubted EOT and the ACK that ends the file after the quiet waits reach
      // the shell's command line once sx has left; a line end clears them.
      ASSERT_TRUE(Type(""));
    }
    EXPECT_TRUE(Type("echo next-$((6*7))") && Answered("next-42")) << "the shell did not run the next command";
  }
}

// An XModem or YModem send that fails: the cancel goes out again only when the receiver asks for
// more, never on the far terminal's echo of our own cancel or the prompt of the shell it returned
// to. The shell reads what reaches its command line after the receiver has left: at most one
// cancel, or the part of it that the receiver did not read (lrzsz leaves on its second CAN).
TEST_F(FarShell, AFailedXmodemSendLeavesAtMostOneCancelOnTheCommandLine) {
  enum class Stop { kAfterTheEot, kAsTheReceiverLeaves, kInABlock };
  struct Case {
    const char* what;
    PathCall send;
    const char* receiver;
    Stop stop;
  };
  const Case cases[] = {
      {"YModem to rb, stopped after the EOT", serline_send_file_ymodem, "rb -y", Stop::kAfterTheEot},
      {"YModem to rb, stopped as its closing block goes", serline_send_file_ymodem, "rb -y",
       Stop::kAsTheReceiverLeaves},
      // Our port's queue drains at the line's speed: the stop cuts a block.
      {"XModem-1K to rx, stopped in a block", serline_send_file_xmodem_1kcrc, "rx -c got", Stop::kInABlock},
  };
  const auto data = TestBytes(3 * 1024, 36);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshFolders();
    WriteFile(ours + "/f.bin", data);
    StartShell(c.stop == Stop::kInABlock ? QueuedLine(kBaud9600, 9600) : PacedFarEnd(kBaud9600, 9600));
    ASSERT_TRUE(Type("echo ready-$((6*7))") && Answered("ready-42"));
    ASSERT_TRUE(Type(std::string(c.receiver) +
                     "; read -r -s -n 100 -t 5 left; echo left-${#left}-chars-$((6*7))"));
    // The whole file is reported after its last block and again after its EOT: the second report
    // stops the send, or tells the stopper that the EOT was answered.
    stop_at = c.stop == Stop::kInABlock ? -1 : static_cast<int>(data.size());
    stop_reports = c.stop == Stop::kAfterTheEot ? 2 : 3;
    std::thread stopper([&] {
      if (c.stop == Stop::kAfterTheEot) return;
      if (c.stop == Stop::kInABlock) {
        WaitFor([] { return last_done.load() >= 2048; }, std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      } else {  // once the block that closes the batch went out after the EOT
        WaitFor([] { return stop_reports.load() <= 1; }, std::chrono::seconds(20));
        const uint64_t before = relay->from_ours();
        WaitFor([&] { return relay->from_ours() >= before + 133; }, std::chrono::seconds(10));
      }
      serline_abort_write(kPort);
    });
    const int32_t result = c.send(kPort, (ours + "/f.bin").c_str(), Record, 27);
    stopper.join();
    // A stopper that comes after rb's answer to the closing block finds the send over: the line
    // must be as clean then too.
    if (c.stop != Stop::kAsTheReceiverLeaves || result != 0) {
      EXPECT_EQ(result, SERLINE_XFER_USER_ABORT);
    }
    // (What the shell writes as the receiver leaves may be dropped with the receiver's last words.)
    const std::string left = Until("-chars-42");
    const size_t at = left.find("left-");
    ASSERT_NE(at, std::string::npos) << "the receiver never returned to the shell";
    EXPECT_LE(std::stoi(left.substr(at + 5)), 10) << "more than one cancel reached the command line";
    EXPECT_TRUE(Type("echo next-$((6*7))") && Answered("next-42")) << "the shell did not run the next command";
  }
}

}  // namespace
}  // namespace serline::test
