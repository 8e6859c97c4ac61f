/*
 * Sets and reads a tty's speed as a plain number, keeping its other current settings.
 */
#include "custom_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace serline {

int SetCustomSpeed(int fd, int speed) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
  // Clears the output code and the input code IBSHIFT bits above it, so that no old bits mix with
  // BOTHER.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(speed);
  tio.c_ospeed = static_cast<speed_t>(speed);
  return ioctl(fd, TCSETS2, &tio);
}

int GetOutputSpeed(int fd) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
  return static_cast<int>(tio.c_ospeed);
}

}  // namespace serline
