// Test support: transfers over a line as slow as the port's set speed, the peer on the far side of
// a paced (and possibly damaging) relay.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/unique_fd.h"
#include "xfer_fixture.h"

namespace serline::test {

// serline_set_line codes
constexpr int kBaud1200 = 7, kBaud1800 = 8, kBaud2400 = 9, kBaud9600 = 12, kBaud19200 = 13, kBaud38400 = 14;
constexpr int k8N1 = 0x03;

// A pty of the port's own, without socat behind it: what we write waits in its queue (a few
// KiB, as in a UART's) until the far side takes it.
class OwnPty {
 public:
  OwnPty(const serline::testing::ConfigHome& home, int port) : link_(home.ports() + "/COM" + std::to_string(port)) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    master_.Reset(master);
    slave_.Reset(slave);
    for (int fd : {master, slave}) {
      termios tio{};
      tcgetattr(fd, &tio);
      cfmakeraw(&tio);
      tcsetattr(fd, TCSANOW, &tio);
    }
    unlink(link_.c_str());
    if (symlink(ptsname(master), link_.c_str()) != 0) master_.Reset();
  }
  ~OwnPty() { unlink(link_.c_str()); }
  OwnPty(const OwnPty&) = delete;
  OwnPty& operator=(const OwnPty&) = delete;
  int master() const { return master_.get(); }

 private:
  std::string link_;
  kit::UniqueFd master_;
  kit::UniqueFd slave_;  // keeps the pty from hanging up while the port closes and reopens
};

class SlowLine : public Transfer {
 protected:
  void TearDown() override {
    Transfer::TearDown();
    own.reset();
  }
  // Our port on a pty of its own at `baud`, whose queue the relay drains at the line's speed
  // (`baud` / 10 bytes a second) as a UART's queue drains; the peer's end as RelayedLine's.
  std::string QueuedLine(int baud_code, int baud) {
    relay.reset();
    relay_pair.reset();
    serline_close(kPort);
    own.reset();
    own = std::make_unique<OwnPty>(home, kPort);
    EXPECT_GE(own->master(), 0);
    EXPECT_EQ(serline_open(kPort), 0);
    EXPECT_EQ(serline_set_line(kPort, baud_code, k8N1), 0);
    relay_pair = std::make_unique<serline::testing::PtyPair>(home, 1);  // the peer's; never opened
    relay = std::make_unique<serline::testing::LineRelay>(own->master(), relay_pair->keeper(),
                                                          serline::testing::Damage(), serline::testing::Damage());
    relay->Pace(baud / 10);
    return relay_pair->peer_link();
  }
  std::unique_ptr<OwnPty> own;

  // A fresh line paced at `baud` / 10 bytes a second each way, our port set to that speed; the
  // peer runs on the relay's far side.
  std::unique_ptr<Peer> RunPaced(const std::string& command, int baud_code, int baud,
                                 serline::testing::Damage forth = {}, serline::testing::Damage back = {}) {
    return std::make_unique<Peer>(command, PacedFarEnd(baud_code, baud, std::move(forth), std::move(back)), theirs);
  }
  // The same line; its far end, for a peer that opens it itself.
  std::string PacedFarEnd(int baud_code, int baud, serline::testing::Damage forth = {},
                        serline::testing::Damage back = {}) {
    NewLine();
    EXPECT_EQ(serline_set_line(kPort, baud_code, k8N1), 0);
    return RelayedLine(baud / 10, std::move(forth), std::move(back));
  }
  // A new pair of folders, so that nothing of one case is seen by the next.
  void FreshFolders() {
    for (std::string* dir : {&ours, &theirs}) {
      RemoveTree(*dir);
      *dir = MakeTempDir();
    }
  }
};

}  // namespace serline::test
