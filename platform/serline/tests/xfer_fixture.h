// Test support for the transfer calls: a fresh socat pty pair per transfer with our end open as
// a COM port, peers on the far end, folders for both sides.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "line_relay.h"
#include "peer_fixture.h"
#include "pty_pair.h"
#include "serline/serline.h"

namespace serline::test {

constexpr int kPort = 9;
constexpr size_t kBig = 3 * 1024 * 1024;
inline const size_t kSizes[] = {0, 1, 127, 128, 1023, 1024, kBig};

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ours = MakeTempDir();
    theirs = MakeTempDir();
    serline_set_transfer_timeouts(2000, 10000);
  }
  void TearDown() override {
    relay.reset();
    relay_pair.reset();
    serline_close(kPort);
    RemoveTree(ours);
    RemoveTree(theirs);
    serline_set_transfer_timeouts(0, 0);
  }
  // A fresh line per transfer, so that nothing of one peer's session reaches the next.
  void NewLine(int port = kPort) {
    relay.reset();
    relay_pair.reset();
    serline_close(port);
    auto& slot = port == kPort ? pty : pty2;
    slot.reset();
    slot = std::make_unique<serline::testing::PtyPair>(home, port);
    ASSERT_EQ(serline_open(port), 0);
  }
  // Runs a peer on the line's far end in the peer's folder.
  std::unique_ptr<Peer> Run(const std::string& command, int port = kPort) {
    // C-Kermit opens the line itself (-l) and wants its own terminal left alone.
    bool stdio = command.rfind("kermit ", 0) != 0;
    return std::make_unique<Peer>(command, (port == kPort ? pty : pty2)->peer_link(), theirs, stdio);
  }

  // The far end of a line that a relay paces at `bytes_per_s` each way (0: as fast as the ptys
  // go) and damages as told, between our line's far side and a pty pair of the peer's; until the
  // next NewLine.
  std::string RelayedLine(int bytes_per_s, serline::testing::Damage forth = {},
                          serline::testing::Damage back = {}) {
    relay.reset();
    relay_pair = std::make_unique<serline::testing::PtyPair>(home, 1);  // the peer's; never opened
    relay = std::make_unique<serline::testing::LineRelay>(pty->peer(), relay_pair->keeper(), std::move(forth),
                                                          std::move(back));
    relay->Pace(bytes_per_s);
    return relay_pair->peer_link();
  }
  // What the terminal reads on our port until `expected` came, at most for `limit`.
  static std::string TerminalReads(const std::string& expected, std::chrono::seconds limit) {
    std::string seen;
    serline::testing::WaitFor(
        [&] {
          char buf[128];
          for (int n; (n = serline_read(kPort, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
          return seen.find(expected) != std::string::npos;
        },
        limit);
    return seen;
  }
  serline::testing::ConfigHome home;
  std::unique_ptr<serline::testing::PtyPair> pty, pty2, relay_pair;
  std::unique_ptr<serline::testing::LineRelay> relay;
  std::string ours, theirs;
  char name[SERLINE_NAME_SIZE] = "";
  char* names[1] = {name};
};

using FolderReceive = int32_t (*)(int, const char*, char**, int, SerlineProgress, int);
using PathCall = int32_t (*)(int, const char*, SerlineProgress, int);

// The peers that send to us with batches, and those that receive one file from us.
struct BatchCase {
  const char* protocol;
  PathCall send;
  std::string receiver;  // command run in the peer's folder
  FolderReceive receive;
  std::string sender;    // command to which the file names are appended
};

// C-Kermit on the line `tty`, which it opens itself, without its init file; -r or -s to follow.
inline std::string CKermit(const std::string& tty) {
  return "kermit -Y -l " + tty + " -C 'set carrier-watch off,set flow none' -i";
}

inline std::vector<BatchCase> BatchCases(const std::string& peer_tty) {
  std::string ckermit = CKermit(peer_tty);
  return {
      {"zmodem", serline_send_file_zmodem, "rz -y", serline_receive_file_zmodem, "sz"},
      {"ymodem", serline_send_file_ymodem, "rb -y", serline_receive_file_ymodem, "sb"},
      {"gkermit", serline_send_file_kermit, "gkermit -r", serline_receive_file_kermit, "gkermit -s"},
      {"ckermit", serline_send_file_kermit, ckermit + " -r", serline_receive_file_kermit, ckermit + " -s"},
  };
}


}  // namespace serline::test
