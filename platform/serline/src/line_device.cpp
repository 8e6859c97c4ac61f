#include "line_device.h"

#include <linux/major.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <mutex>

#include "custom_speed.h"

namespace serline {

namespace {

// A pty's own end (Unix 98 or the old BSD kind), which a COM port link may name.
bool IsPty(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned int m = major(st.st_rdev);
  return m == PTY_SLAVE_MAJOR || (m >= UNIX98_PTY_SLAVE_MAJOR && m < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT);
}

}  // namespace

int LineDevice::GetAttr(int fd, termios& tio) { return tcgetattr(fd, &tio); }

int LineDevice::SetAttr(int fd, const termios& tio, int custom_speed) {
  termios applied = tio;
  if (IsPty(fd)) {
    // A pty holds no character size or parity: it forces 8 bits without parity, and fails the
    // call (EINVAL) when nothing else would change. Its own bits stay, whatever the mode.
    constexpr tcflag_t kCharacterBits = CSIZE | PARENB | PARODD | CMSPAR;
    termios now{};
    if (tcgetattr(fd, &now) != 0) return -1;
    applied.c_cflag = (tio.c_cflag & ~kCharacterBits) | (now.c_cflag & kCharacterBits);
  }
  if (tcsetattr(fd, TCSANOW, &applied) != 0) return -1;
  return custom_speed > 0 ? SetCustomSpeed(fd, custom_speed) : 0;
}

int LineDevice::GetModemLines(int fd, int& tiocm_bits) { return ioctl(fd, TIOCMGET, &tiocm_bits); }

int LineDevice::ChangeModemLines(int fd, int tiocm_bits, bool on) {
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &tiocm_bits);
}

int LineDevice::GetCounts(int fd, LineCounts& counts) {
  serial_icounter_struct icount{};
  if (ioctl(fd, TIOCGICOUNT, &icount) != 0) return -1;
  counts.cts = static_cast<uint32_t>(icount.cts);
  counts.dsr = static_cast<uint32_t>(icount.dsr);
  counts.rng = static_cast<uint32_t>(icount.rng);
  counts.dcd = static_cast<uint32_t>(icount.dcd);
  counts.brk = static_cast<uint32_t>(icount.brk);
  return 0;
}

int LineDevice::SendBreak(int fd) { return tcsendbreak(fd, 0); }

namespace {
std::mutex g_device_mutex;
std::shared_ptr<LineDevice> g_device;
}  // namespace

void UseLineDevice(std::shared_ptr<LineDevice> device) {
  std::lock_guard lock(g_device_mutex);
  g_device = std::move(device);
}

std::shared_ptr<LineDevice> CurrentLineDevice() {
  std::lock_guard lock(g_device_mutex);
  if (!g_device) g_device = std::make_shared<LineDevice>();
  return g_device;
}

}  // namespace serline
