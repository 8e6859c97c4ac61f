// The byte channel that the transfer protocols run on: reads and writes with time-outs, both woken
// by an abort from another thread.
#pragma once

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
};

}  // namespace serline::xfer
