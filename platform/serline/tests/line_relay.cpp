#include "line_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace serline::testing {

Damage Damage::At(std::vector<Fault> faults) {
  Damage d;
  d.mode_ = Mode::kList;
  d.list_ = std::move(faults);
  std::sort(d.list_.begin(), d.list_.end(), [](const Fault& a, const Fault& b) { return a.offset < b.offset; });
  return d;
}

Damage Damage::Every(uint64_t period) {
  Damage d;
  d.mode_ = period > 0 ? Mode::kEvery : Mode::kNone;
  d.period_ = period;
  return d;
}

Damage Damage::Random(uint64_t mean, unsigned seed, bool drops) {
  Damage d;
  d.mode_ = mean > 0 ? Mode::kRandom : Mode::kNone;
  d.period_ = mean;
  d.seed_ = seed;
  d.drops_ = drops;
  d.random_.seed(seed);
  return d;
}

bool Damage::Next(uint64_t offset, Fault& fault) {
  switch (mode_) {
    case Mode::kNone:
      return false;
    case Mode::kList:
      while (next_in_list_ < list_.size() && list_[next_in_list_].offset < offset) ++next_in_list_;
      if (next_in_list_ == list_.size()) return false;
      fault = list_[next_in_list_];
      return true;
    case Mode::kEvery: {
      uint64_t k = (offset + period_) / period_;  // the first k with k * period - 1 >= offset
      fault = {k * period_ - 1, Kind::kFlip, static_cast<uint8_t>(1u << (k % 8))};
      return true;
    }
    case Mode::kRandom:
      // Drawn in order: gaps of 1 .. 2 * mean - 1 bytes.
      while (!have_drawn_ || drawn_.offset < offset) {
        uint64_t gap = 1 + random_() % (2 * period_ - 1);
        uint64_t at = have_drawn_ ? drawn_.offset + gap : gap - 1;
        Kind kind = drops_ && random_() % 2 ? Kind::kDrop : Kind::kFlip;
        drawn_ = {at, kind, static_cast<uint8_t>(1u << (random_() % 8))};
        have_drawn_ = true;
      }
      fault = drawn_;
      return true;
  }
  return false;
}

bool Damage::Hit(uint64_t offset, uint8_t byte, Fault& fault) {
  if (mode_ != Mode::kList) return Next(offset, fault) && fault.offset == offset;
  // A fault that waits for a value stays until a byte of it comes; the others hit at their offset.
  for (size_t i = 0; i < list_.size() && list_[i].offset <= offset; ++i) {
    const Fault& f = list_[i];
    if (f.match < 0 ? f.offset != offset : f.match != byte) continue;
    if (f.skip > 0) {
      --list_[i].skip;
      continue;
    }
    fault = f;
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
    next_in_list_ = 0;
    return true;
  }
  return false;
}

std::string Damage::Describe() const {
  switch (mode_) {
    case Mode::kNone: return "none";
    case Mode::kList: return std::to_string(list_.size()) + " chosen faults";
    case Mode::kEvery: return "a flip every " + std::to_string(period_);
    case Mode::kRandom:
      return std::string(drops_ ? "flips and drops" : "flips") + " about every " + std::to_string(period_) +
             ", seed " + std::to_string(seed_);
  }
  return {};
}

LineRelay::LineRelay(int ours, int theirs, Damage to_theirs, Damage to_ours)
    : to_theirs_(ours, theirs, std::move(to_theirs)), to_ours_(theirs, ours, std::move(to_ours)) {
  for (int fd : {ours, theirs}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

LineRelay::~LineRelay() {
  stop_ = true;
  thread_.join();
}

void LineRelay::InjectCancel() { cancel_ = true; }

// Reads what is there and damages it; false when the source is gone.
bool LineRelay::Read(Direction& d) {
  uint8_t buf[4096];
  const size_t room = Hold() > d.pending.size() ? Hold() - d.pending.size() : 1;
  ssize_t n = read(d.from, buf, std::min(sizeof buf, room));
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) return false;
  (&d == &to_theirs_ ? from_ours_ : from_theirs_) += static_cast<uint64_t>(n);
  for (ssize_t i = 0; i < n; ++i) {
    uint64_t at = d.offset++;
    Damage::Fault fault;
    if (d.damage.Hit(at, buf[i], fault)) {
      ++damaged_;
      switch (fault.kind) {
        case Damage::Kind::kFlip: buf[i] ^= fault.mask; break;
        case Damage::Kind::kDrop: continue;
        case Damage::Kind::kDuplicate: d.pending.push_back(buf[i]); break;
        case Damage::Kind::kStall:
          d.held = std::min(d.held, d.pending.size());
          d.release = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.stall_ms);
          break;
      }
    }
    d.pending.push_back(buf[i]);
  }
  return true;
}

// The pending bytes that may be written now: those before a stall until its time is up, and on
// a paced line no more than the credit.
size_t LineRelay::Ready(Direction& d) const {
  if (d.held != SIZE_MAX && std::chrono::steady_clock::now() >= d.release) d.held = SIZE_MAX;
  size_t ready = std::min(d.held, d.pending.size());
  if (pace_ > 0) ready = std::min(ready, static_cast<size_t>(d.credit));
  return ready;
}

// Writes what the target takes; false when the target is gone.
bool LineRelay::Flush(Direction& d) {
  size_t ready = Ready(d);
  if (ready == 0) return true;
  ssize_t n = write(d.to, d.pending.data(), ready);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  d.pending.erase(d.pending.begin(), d.pending.begin() + n);
  if (d.held != SIZE_MAX) d.held -= static_cast<size_t>(n);
  if (pace_ > 0) d.credit -= static_cast<double>(n);
  return true;
}

// Adds what a paced line passes in `seconds`, holding no more than two milliseconds' worth (at
// least a byte) and the fraction of a byte left over, so that an idle line does not pass a burst
// after and the bytes of a slow one come one by one, a character time apart, as on a real line.
void LineRelay::Credit(double seconds) {
  const double pace = pace_;
  for (Direction* d : {&to_theirs_, &to_ours_})
    d->credit = std::min(d->credit + pace * seconds, std::max(1.0, pace / 500) + 1);
}

// How long the relay may sleep: until a paced direction with bytes waiting may pass the next one,
// at most 20 ms.
int LineRelay::Sleep() const {
  const int pace = pace_;
  int ms = 20;
  if (pace <= 0) return ms;
  for (const Direction* d : {&to_theirs_, &to_ours_}) {
    if (d->pending.empty() || d->credit >= 1) continue;
    ms = std::min(ms, std::max(1, static_cast<int>(std::ceil((1 - d->credit) * 1000 / pace))));
  }
  return ms;
}

// What a direction holds before it reads no more: a paced line's device about a tenth of a
// second of it, so that the rest waits in the sender's tty queue, where a flush drops it.
size_t LineRelay::Hold() const {
  const int pace = pace_;
  return pace > 0 ? std::max<size_t>(16, static_cast<size_t>(pace) / 10) : 16384;
}

void LineRelay::Run() {
  // A direction whose target is full is not read until it takes bytes again, so the relay holds
  // back as a line would, and the other direction still flows.
  auto last = std::chrono::steady_clock::now();
  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    Credit(std::chrono::duration<double>(now - last).count());
    last = now;
    if (cancel_.exchange(false)) {
      static const uint8_t kCans[8] = {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};
      for (Direction* d : {&to_theirs_, &to_ours_}) d->pending.insert(d->pending.end(), kCans, kCans + 8);
    }
    pollfd fds[2] = {{to_theirs_.from, 0, 0}, {to_ours_.from, 0, 0}};
    for (int i = 0; i < 2; ++i) {
      Direction& d = i == 0 ? to_theirs_ : to_ours_;
      Direction& other = i == 0 ? to_ours_ : to_theirs_;
      // fds[i] is d's source and other's target.
      if (d.pending.size() < Hold()) fds[i].events |= POLLIN;
      if (Ready(other) > 0) fds[i].events |= POLLOUT;
    }
    if (poll(fds, 2, Sleep()) <= 0) continue;
    bool ok = true;
    if (fds[0].revents & POLLIN) ok = Read(to_theirs_) && ok;
    if (fds[1].revents & POLLIN) ok = Read(to_ours_) && ok;
    if (fds[1].revents & POLLOUT) ok = Flush(to_theirs_) && ok;
    if (fds[0].revents & POLLOUT) ok = Flush(to_ours_) && ok;
    // A hung-up end: keep polling quietly until stopped.
    if (!ok || ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR)))
      usleep(10000);
  }
}

}  // namespace serline::testing
