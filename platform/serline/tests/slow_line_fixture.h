// Test support: transfers over a line as slow as the port's set speed, the peer on the far side of
// a paced (and possibly damaging) relay.
#pragma once

#include <memory>
#include <string>

#include "xfer_fixture.h"

namespace serline::test {

constexpr int kBaud1200 = 7, kBaud1800 = 8, kBaud9600 = 12;  // serline_set_line codes
constexpr int k8N1 = 0x03;

class SlowLine : public Transfer {
 protected:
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
