// The device seam: what serline asks of a tty beyond reading and writing. The real one makes
// the termios and ioctl calls; tests put a scripted one in place to play a device with modem
// lines, break counts or a driver that refuses RTS/CTS.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>

namespace serline {

// The driver's interrupt counts (TIOCGICOUNT) that the watch thread compares.
struct LineCounts {
  uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0, brk = 0;
  bool operator==(const LineCounts&) const = default;
};

// Each call returns 0, or -1 with errno set.
class LineDevice {
 public:
  virtual ~LineDevice() = default;
  virtual int GetAttr(int fd, termios& tio);
  // Applies `tio` at once (on a pty without its size and parity, which a pty does not hold); a
  // custom_speed > 0 then sets that speed in both directions (BOTHER).
  virtual int SetAttr(int fd, const termios& tio, int custom_speed);
  virtual int GetModemLines(int fd, int& tiocm_bits);             // TIOCMGET
  virtual int ChangeModemLines(int fd, int tiocm_bits, bool on);  // TIOCMBIS / TIOCMBIC
  virtual int GetCounts(int fd, LineCounts& counts);              // TIOCGICOUNT
  virtual int SendBreak(int fd);                                  // tcsendbreak(fd, 0)
};

// The device that ports opened from now on go through; nullptr puts the real one back.
void UseLineDevice(std::shared_ptr<LineDevice> device);
std::shared_ptr<LineDevice> CurrentLineDevice();

}  // namespace serline
