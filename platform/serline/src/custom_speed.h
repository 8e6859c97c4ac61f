// Speeds outside the B* constants, through termios2 (kept apart: the kernel's termios headers
// and glibc's cannot meet in one file).
#pragma once

namespace serline {

// Sets `speed` in both directions with BOTHER; 0, or -1 with errno.
int SetCustomSpeed(int fd, int speed);

// The output speed in bits per second; -1 with errno on failure.
int GetOutputSpeed(int fd);

}  // namespace serline
