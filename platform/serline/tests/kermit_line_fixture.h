// Test support: Kermit transfers against gkermit and C-Kermit on a paced line (and ZModem ones
// against lrzsz, for the tests that hold for every protocol).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "slow_line_fixture.h"

namespace serline::test {

// One transfer's peer and direction.
struct Way {
  bool ckermit;  // else gkermit
  bool we_send;
  bool zmodem = false;  // lrzsz in place of either Kermit
  std::string Describe() const {
    return std::string(we_send ? "send to " : "receive from ") +
           (zmodem ? (we_send ? "rz" : "sz") : ckermit ? "C-Kermit" : "gkermit");
  }
  // The peer's command on the line `tty`, run in the peer's folder; it sends "f.bin".
  std::string Command(const std::string& tty) const {
    if (zmodem) return we_send ? "rz -y" : "sz f.bin";
    if (ckermit) return CKermit(tty) + (we_send ? " -r" : " -s f.bin");
    return we_send ? "gkermit -r" : "gkermit -s f.bin";
  }
};

inline const Way kWays[] = {{false, true}, {true, true}, {false, false}, {true, false}};

inline std::atomic<int> last_done{-1}, stop_at{-1};
inline std::atomic<int> stop_reports{1};  // the report at or past stop_at that stops

inline int Record(int done, int, int, int) {
  last_done = done;
  return stop_at >= 0 && done >= stop_at && --stop_reports <= 0 ? -1 : 0;
}

class KermitSlowLine : public SlowLine {
 protected:
  // Runs our side of `way` on the port: "f.bin" from our folder, or into it.
  int32_t Ours(const Way& way) {
    if (way.we_send)
      return (way.zmodem ? serline_send_file_zmodem : serline_send_file_kermit)(kPort, (ours + "/f.bin").c_str(),
                                                                               Record, 27);
    return (way.zmodem ? serline_receive_file_zmodem : serline_receive_file_kermit)(kPort, ours.c_str(), names, 1,
                                                                                   Record, 27);
  }
  std::unique_ptr<Peer> RunOn(const std::string& tty, const Way& way) {
    return std::make_unique<Peer>(way.Command(tty), tty, theirs, !way.ckermit);
  }
  void SetUp() override {
    SlowLine::SetUp();
    last_done = -1;
    stop_at = -1;
    stop_reports = 1;
  }
};

}  // namespace serline::test
