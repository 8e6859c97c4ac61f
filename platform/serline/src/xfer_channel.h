// The byte channel that the transfer protocols run on: reads and writes with time-outs, both woken
// by an abort from another thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace serline::xfer {

class Channel {
 public:
  // Read and Write results besides a byte count.
  static constexpr int kTimedOut = 0;
  static constexpr int kAborted = -1;
  static constexpr int kLost = -2;

  virtual ~Channel() = default;
  // Up to `max` bytes, waiting at most `timeout_ms` for the first one: the count, or one of the
  // results above.
  virtual int Read(uint8_t* buf, size_t max, int timeout_ms) = 0;
  // All `len` bytes within `timeout_ms`: `len`, or one of the results above (kTimedOut also when
  // only part went out; what went out is not sent again).
  virtual int Write(const uint8_t* buf, size_t len, int timeout_ms) = 0;
  virtual bool Aborted() const = 0;
  // From now on aborts no longer end a Read or Write (Aborted() still tells of them): a stopped
  // transfer still writes its cancel, within that call's own time-out, however often the stop is
  // repeated.
  virtual void IgnoreAborts() = 0;
  // Puts bytes read past a transfer's end back in front of what the line holds.
  virtual void Unread(const uint8_t* bytes, size_t len) = 0;
  // What was written, measured on the line at its set speed: when it will all have crossed (no
  // answer to it can come before), and how long the line has been busy with it in all. A pty is
  // not paced by its speed, but the line behind it may be.
  struct LineTime {
    std::chrono::steady_clock::time_point clear{};
    std::chrono::microseconds busy{0};
  };
  virtual LineTime Line() const { return {}; }
  // How long one character takes on the line at its set speed; zero when not known.
  virtual std::chrono::microseconds CharTime() const { return {}; }
  // How long `chars` characters take on the line at its set speed; zero when not known.
  std::chrono::microseconds TimeOnLine(int64_t chars) const { return CharTime() * chars; }
  // How many characters cross the line within `time` at its set speed; `unknown` when the speed
  // is not known.
  int64_t CharsWithin(std::chrono::microseconds time, int64_t unknown) const {
    const auto char_time = CharTime();
    return char_time.count() > 0 ? time / char_time : unknown;
  }
  // The peer answered what was written: it had crossed the line by `at`, whatever the estimate
  // above said.
  virtual void Crossed(std::chrono::steady_clock::time_point at) { (void)at; }
  // Drops what was written and has not gone out yet (a stopped transfer's cancel goes first);
  // true when the peer may now hold an unfinished block or packet: bytes were dropped, or the last
  // write was cut short.
  virtual bool DropUnsent() { return false; }
};

}  // namespace serline::xfer
