// Inside the library: the blocking port I/O that the file transfers run on.
//
// Each call looks the port up, so a transfer needs nothing but the port number. A wait ends when
// its condition holds, its time-out passes, the port closes, or an abort (serline_abort_read or
// serline_abort_write, either one) comes after the caller's mark. A transfer takes its mark when
// it starts, so a stop pressed between two waits still ends the next one.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

namespace serline::io {

enum class IoStatus {
  kDone,      // the call did what was asked (ReadWait: at least one byte)
  kTimedOut,  // the time-out passed first
  kAborted,   // an abort came after the mark
  kLost,      // the device is gone (end of file or I/O error); errno tells
  kNotOpen,   // the port is not open (or closed while waiting)
};

struct IoResult {
  IoStatus status;
  size_t count;  // bytes read or written, also when the call ended early
};

// The port's abort count now; 0 when the port is not open.
uint64_t AbortMark(int port);

// A mark that no abort passes: the waits with it end only on their condition, their time-out or
// the close (what a stopped transfer still writes, whatever stops come after).
inline constexpr uint64_t kIgnoreAborts = UINT64_MAX;

// True when an abort came after `mark` (or the port is not open).
bool Aborted(int port, uint64_t mark);

// Reads what is there, up to `size` bytes, waiting up to `timeout_ms` (< 0: no limit) for the
// first byte.
IoResult ReadWait(int port, void* buffer, size_t size, int timeout_ms, uint64_t mark);

// Puts `length` bytes back in front of what the port holds for its next read.
void HandBack(int port, const void* bytes, size_t length);

// Writes all `length` bytes, waiting up to `timeout_ms` in all (< 0: no limit) for room.
IoResult WriteWait(int port, const void* bytes, size_t length, int timeout_ms, uint64_t mark);

// Sets the port's XON/XOFF flow control flags (IXON, IXOFF, IXANY) to `bits` and returns the ones
// that were set, so that a transfer can turn it off and give it back; 0 when the port is not open
// or its settings cannot be read.
tcflag_t SetSoftwareFlow(int port, tcflag_t bits);

// Microseconds that one character takes on the line at the port's set speed and framing (start
// bit, data bits, parity, stop bits); 0 when the port is not open or has no speed.
int64_t CharMicros(int port);

// Discards what was written and has not left the device yet; true when there was some.
bool DropUnsent(int port);

// Waits up to `timeout_ms` until everything written has left the device (the output queue is
// empty); kDone, kTimedOut, kAborted, kLost or kNotOpen.
IoStatus DrainWait(int port, int timeout_ms, uint64_t mark);

}  // namespace serline::io
