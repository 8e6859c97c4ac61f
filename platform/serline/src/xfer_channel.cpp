/*
 * Runs timed reads and writes over a non-blocking descriptor. Read and Write fix a deadline, try
 * the system call first and poll only when it brings nothing, watching the descriptor together
 * with an eventfd. Abort sets a flag and makes the eventfd readable, which wakes a poll in another
 * thread; the loop then sees the flag. The flag outlasts the call it ended, and ClearAbort resets
 * it.
 */
#include "xfer_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace serline::xfer {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A negative time-out would make poll wait without limit.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

FdChannel::FdChannel(int fd) : fd_(fd), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  // On a blocking descriptor the first read could sleep past its time-out and miss an abort.
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

void FdChannel::Abort() {
  // The flag goes first, so that a loop woken by the eventfd already finds it set.
  aborted_.store(true);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_.get(), &one, sizeof one);
}

void FdChannel::ClearAbort() {
  uint64_t count;
  // One read resets the eventfd's counter, however many aborts were added to it.
  [[maybe_unused]] ssize_t n = read(wake_.get(), &count, sizeof count);
  aborted_.store(false);
}

int FdChannel::Read(uint8_t* buf, size_t max, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (aborted_.load()) return kAborted;
    ssize_t n = read(fd_, buf, max);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return kLost;
    if (errno != EAGAIN && errno != EINTR) return kLost;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int left = MsLeft(deadline);
    int r = poll(fds, 2, left);
    if (r < 0 && errno != EINTR) return kLost;
    if (r == 0) return kTimedOut;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return kLost;
    // A hang-up is reported by the read that follows (EIO), after any bytes still queued.
  }
}

int FdChannel::Write(const uint8_t* buf, size_t len, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  while (done < len) {
    if (aborted_.load()) return kAborted;
    ssize_t n = write(fd_, buf + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return kLost;
    int left = MsLeft(deadline);
    if (left == 0) return kTimedOut;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
    int r = poll(fds, 2, left);
    if (r < 0 && errno != EINTR) return kLost;
    if (r == 0) return kTimedOut;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return kLost;
  }
  return static_cast<int>(len);
}

}  // namespace serline::xfer
