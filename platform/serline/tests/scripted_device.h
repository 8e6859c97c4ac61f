// Test support: a device behind serline's seam with modem lines, break counts and a driver that
// may refuse RTS/CTS; data still flows through the real pty, settings reach it too.
#pragma once

#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "line_device.h"

namespace serline::testing {

class ScriptedDevice : public LineDevice {
 public:
  int GetAttr(int fd, termios& tio) override {
    if (const int error = fail_errno.load(); error != 0) {
      errno = error;
      return -1;
    }
    if (LineDevice::GetAttr(fd, tio) != 0) return -1;
    std::lock_guard lock(mutex_);
    // A pty forces 8 bits without parity: answer with what was asked, as a UART would.
    if (have_set_) {
      tio.c_cflag = last_set_.c_cflag;
      tio.c_iflag = last_set_.c_iflag;
    }
    if (refuse_rtscts) tio.c_cflag &= ~CRTSCTS;
    return 0;
  }
  int SetAttr(int fd, const termios& tio, int custom_speed) override {
    {
      std::lock_guard lock(mutex_);
      last_set_ = tio;
      have_set_ = true;
      last_custom_speed_ = custom_speed;
    }
    return LineDevice::SetAttr(fd, tio, custom_speed);
  }
  int GetModemLines(int, int& bits) override {
    bits = lines.load();
    return 0;
  }
  int ChangeModemLines(int, int bits, bool on) override {
    if (on)
      lines |= bits;
    else
      lines &= ~bits;
    return 0;
  }
  int GetCounts(int, LineCounts& counts) override {
    std::lock_guard lock(mutex_);
    counts = counts_;
    return 0;
  }
  int SendBreak(int) override {
    ++breaks_sent;
    return 0;
  }

  void AddCounts(const LineCounts& more) {
    std::lock_guard lock(mutex_);
    counts_.cts += more.cts;
    counts_.dsr += more.dsr;
    counts_.rng += more.rng;
    counts_.dcd += more.dcd;
    counts_.brk += more.brk;
  }
  termios last_set() {
    std::lock_guard lock(mutex_);
    return last_set_;
  }
  int last_custom_speed() {
    std::lock_guard lock(mutex_);
    return last_custom_speed_;
  }

  std::atomic<int> lines{0};  // TIOCM_* bits, inputs and outputs
  std::atomic<int> breaks_sent{0};
  std::atomic<bool> refuse_rtscts{false};
  std::atomic<int> fail_errno{0};  // GetAttr fails with it

 private:
  std::mutex mutex_;
  LineCounts counts_;
  termios last_set_{};
  bool have_set_ = false;
  int last_custom_speed_ = 0;
};

}  // namespace serline::testing
