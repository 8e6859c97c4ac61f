/*
 * Runs blocking reads, writes and drains over a non-blocking tty. Each call holds the port through
 * PortUse until it returns, so Close has to wait for it; the close therefore wakes the waits,
 * which end as kNotOpen. Reads and writes try the tty first and sleep in WaitOn only when it has
 * no bytes or no room. The deadline is fixed once on entry, so retries share one time-out. Callers
 * take AbortMark first and pass that mark along; a differing count means a stop.
 */
#include "port_io.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "custom_speed.h"
#include "port.h"

namespace serline::io {
namespace {

// Turns the end of a wait into the status of the call that waited.
IoStatus StatusOf(Port::WaitEnd end) {
  switch (end) {
    case Port::WaitEnd::kAborted: return IoStatus::kAborted;
    case Port::WaitEnd::kClosing: return IoStatus::kNotOpen;
    case Port::WaitEnd::kFailed: return IoStatus::kLost;
    // Only kTimedOut gets here: the callers handle kReady themselves, and WaitOn passes no extra
    // fd.
    default: return IoStatus::kTimedOut;
  }
}

// True when an abort came after `mark`.
bool AbortedSince(const Port& port, uint64_t mark) {
  return mark != kIgnoreAborts && port.abort_count() != mark;
}

// The port's wait; with kIgnoreAborts an abort only wakes it, and it waits on.
Port::WaitEnd WaitOn(Port& port, short events, const Port::Deadline& deadline, uint64_t mark) {
  for (;;) {
    // With kIgnoreAborts the mark is the current count, taken anew each round, so an abort ends
    // one Wait and the next goes on towards the same deadline.
    const Port::WaitEnd end =
        port.Wait(events, -1, deadline, mark == kIgnoreAborts ? port.abort_count() : mark);
    if (end != Port::WaitEnd::kAborted || mark != kIgnoreAborts) return end;
  }
}

}  // namespace

uint64_t AbortMark(int port) {
  auto use = PortUse::Find(port);
  return use ? (*use)->abort_count() : 0;
}

bool Aborted(int port, uint64_t mark) {
  auto use = PortUse::Find(port);
  return !use || AbortedSince(**use, mark);
}

IoResult ReadWait(int port, void* buffer, size_t size, int timeout_ms, uint64_t mark) {
  auto use = PortUse::Find(port);
  if (!use) return {IoStatus::kNotOpen, 0};
  const Port::Deadline deadline = DeadlineAfter(timeout_ms);
  for (;;) {
    // Looked at before the read, because a read that finds bytes never waits and would let a stop
    // go unseen.
    if (AbortedSince(**use, mark)) return {IoStatus::kAborted, 0};
    if (size == 0) return {IoStatus::kDone, 0};
    if (const size_t held = (*use)->TakeHandedBack(buffer, size); held > 0) return {IoStatus::kDone, held};
    const ssize_t n = read((*use)->fd(), buffer, size);
    if (n > 0) return {IoStatus::kDone, static_cast<size_t>(n)};
    if (n == 0) {
      // A read of 0 bytes sets no errno, yet kLost promises one.
      errno = EIO;
      return {IoStatus::kLost, 0};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return {IoStatus::kLost, 0};
    const Port::WaitEnd end = WaitOn(**use, POLLIN, deadline, mark);
    if (end != Port::WaitEnd::kReady) return {StatusOf(end), 0};
  }
}

void HandBack(int port, const void* bytes, size_t length) {
  if (auto use = PortUse::Find(port)) (*use)->HandBack(bytes, length);
}

IoResult WriteWait(int port, const void* bytes, size_t length, int timeout_ms, uint64_t mark) {
  auto use = PortUse::Find(port);
  if (!use) return {IoStatus::kNotOpen, 0};
  const Port::Deadline deadline = DeadlineAfter(timeout_ms);
  const auto* data = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < length) {
    if (AbortedSince(**use, mark)) return {IoStatus::kAborted, done};
    const ssize_t n = write((*use)->fd(), data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return {IoStatus::kLost, done};
    const Port::WaitEnd end = WaitOn(**use, POLLOUT, deadline, mark);
    // The count tells how far it got: if 60 of 100 bytes fit before the deadline, the result is
    // kTimedOut with 60.
    if (end != Port::WaitEnd::kReady) return {StatusOf(end), done};
  }
  return {IoStatus::kDone, done};
}

tcflag_t SetSoftwareFlow(int port, tcflag_t bits) {
  constexpr tcflag_t kSoftware = IXON | IXOFF | IXANY;
  auto use = PortUse::Find(port);
  if (!use) return 0;
  // Held from the read of the settings to the write, so that another change made under this mutex
  // is not overwritten with old values.
  std::lock_guard lock((*use)->config_mutex());
  termios tio{};
  if ((*use)->device().GetAttr((*use)->fd(), tio) != 0) return 0;
  const tcflag_t was = tio.c_iflag & kSoftware;
  if (was == (bits & kSoftware)) return was;
  tio.c_iflag = (tio.c_iflag & ~kSoftware) | (bits & kSoftware);
  (*use)->device().SetAttr((*use)->fd(), tio, 0);
  return was;
}

int64_t CharMicros(int port) {
  auto use = PortUse::Find(port);
  if (!use) return 0;
  termios tio{};
  if ((*use)->device().GetAttr((*use)->fd(), tio) != 0) return 0;
  const int speed = GetOutputSpeed((*use)->fd());
  if (speed <= 0) return 0;
  int bits = 1;  // the start bit
  switch (tio.c_cflag & CSIZE) {
    case CS5: bits += 5; break;
    case CS6: bits += 6; break;
    case CS7: bits += 7; break;
    default: bits += 8; break;
  }
  if (tio.c_cflag & PARENB) ++bits;
  bits += (tio.c_cflag & CSTOPB) ? 2 : 1;
  // 8 data bits, no parity and 1 stop bit make 10 bits: at 9600 that is 10000000 / 9600 = 1041.
  // The floor of 1 keeps a very fast line apart from the 0 that means no speed.
  return std::max<int64_t>(1, int64_t{bits} * 1000000 / speed);
}

bool DropUnsent(int port) {
  auto use = PortUse::Find(port);
  if (!use) return false;
  int queued = 0;
  // Asked before the flush, which empties the queue; if the count cannot be had, the flush still
  // happens and the answer is false.
  if (ioctl((*use)->fd(), TIOCOUTQ, &queued) != 0) queued = 0;
  tcflush((*use)->fd(), TCOFLUSH);
  return queued > 0;
}

IoStatus DrainWait(int port, int timeout_ms, uint64_t mark) {
  auto use = PortUse::Find(port);
  if (!use) return IoStatus::kNotOpen;
  const Port::Deadline deadline = DeadlineAfter(timeout_ms);
  // The tty tells no one when its queue runs empty: look every 10 ms.
  constexpr auto kStep = std::chrono::milliseconds(10);
  for (;;) {
    int queued = 0;
    if (ioctl((*use)->fd(), TIOCOUTQ, &queued) != 0) return IoStatus::kLost;
    // The queue is looked at before the deadline, so a time-out of 0 still gives kDone when
    // nothing is queued.
    if (queued <= 0) return IoStatus::kDone;
    if (deadline && Port::Clock::now() >= *deadline) return IoStatus::kTimedOut;
    Port::Deadline step = Port::Clock::now() + kStep;
    if (deadline) step = std::min(*step, *deadline);
    // With no events to wait for, this is a sleep that an abort or the close can cut short;
    // kTimedOut only means it is time to look again.
    const Port::WaitEnd end = WaitOn(**use, 0, step, mark);
    if (end == Port::WaitEnd::kAborted || end == Port::WaitEnd::kClosing || end == Port::WaitEnd::kFailed)
      return StatusOf(end);
  }
}

}  // namespace serline::io
