// The operations of the port library.
#include "serline/serline.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "port.h"

using serline::Port;
using serline::PortUse;

namespace {

// One entry of the baud table: either a termios constant, or B0 with the rate in `custom`. B0
// means "hang up" to termios, so serline_set_line tests `custom` first and never hands B0 to the
// port.
struct Speed {
  speed_t constant;  // B0 with a custom speed
  int custom;
};

// Baud codes 0..19; 134.5 runs as 134, 7200 has no constant and goes by BOTHER.
constexpr std::array<Speed, SERLINE_BAUD_COUNT> kSpeeds{{
    {B50, 0},     {B75, 0},     {B110, 0},    {B134, 0},     {B150, 0},     {B300, 0},     {B600, 0},
    {B1200, 0},   {B1800, 0},   {B2400, 0},   {B4800, 0},    {B0, 7200},    {B9600, 0},    {B19200, 0},
    {B38400, 0},  {B57600, 0},  {B115200, 0}, {B230400, 0},  {B460800, 0},  {B921600, 0},
}};

// Bits 3 to 5 of a mode hold the parity and the low two the character size.
constexpr int kParityMask = 0x38;
constexpr int kModeMask = kParityMask | SERLINE_STOP_2 | 0x03;
constexpr int kFlowMask = SERLINE_FLOW_RTSCTS | SERLINE_FLOW_XONXOFF;

// A failed system call: errno stays as the call left it.
int32_t SystemError() { return SERLINE_ERR_SYSTEM; }

// Applies `change` to the port's termios settings under its configuration lock.
template <typename Change>
int32_t ChangeSettings(Port& port, int custom_speed, Change change) {
  // The lock makes reading, changing and writing back one step. Without it, a line change and a
  // flow change made at once could each write back a copy that lacks the other's bits.
  std::lock_guard lock(port.config_mutex());
  termios tio{};
  if (port.device().GetAttr(port.fd(), tio) != 0) return SystemError();
  change(tio);
  if (port.device().SetAttr(port.fd(), tio, custom_speed) != 0) return SystemError();
  return SERLINE_OK;
}

int32_t SetModemLine(int number, int tiocm_bit, int on) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  if (!(*port)->has_modem_lines()) return SERLINE_OK;  // a pty: nothing to drive
  if ((*port)->device().ChangeModemLines((*port)->fd(), tiocm_bit, on != 0) != 0) return SystemError();
  return SERLINE_OK;
}

// `slot` points to a member of Port, so one body serves both callbacks. The store is atomic: a
// thread that loads the slot meanwhile gets the old pointer or the new one.
int32_t SetCallback(int number, std::atomic<SerlineCallback> Port::*slot, SerlineCallback callback) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  ((**port).*slot).store(callback);
  return SERLINE_OK;
}

// serline_abort_read and serline_abort_write both end here, so an abort does not tell the two
// directions apart.
int32_t Abort(int number) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  (*port)->Abort();
  return SERLINE_OK;
}

}  // namespace

extern "C" {

int32_t serline_open(int port) { return serline::OpenPort(port); }

int32_t serline_close(int port) { return serline::ClosePort(port); }

// A new value counts from the next serline_write on, since a write reads it once at its start.
int32_t serline_set_write_timeout(int number, int milliseconds) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  if (milliseconds < 0) return SERLINE_ERR_PARAM;
  (*port)->write_timeout_ms = milliseconds;
  return SERLINE_OK;
}

int32_t serline_get_write_timeout(int number, int* milliseconds) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  if (milliseconds == nullptr) return SERLINE_ERR_PARAM;
  *milliseconds = (*port)->write_timeout_ms;
  return SERLINE_OK;
}

int32_t serline_set_line(int number, int baud_code, int mode) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  const int parity = mode & kParityMask;
  // The range check keeps the index into kSpeeds within 0 to 19. Unknown mode bits are refused
  // rather than ignored, and a parity other than none must carry the SERLINE_PARITY_ODD bit.
  if (baud_code < 0 || baud_code >= SERLINE_BAUD_COUNT || (mode & ~kModeMask) != 0 ||
      (parity != SERLINE_PARITY_NONE && (parity & SERLINE_PARITY_ODD) == 0))
    return SERLINE_ERR_PARAM;
  // Code 12 gives {B9600, 0} and needs no custom speed. Code 11 gives {B0, 7200}: the termios gets
  // B9600 as a placeholder and SetAttr gets 7200.
  const Speed speed = kSpeeds[static_cast<size_t>(baud_code)];
  static constexpr std::array<tcflag_t, 4> kSizes{CS5, CS6, CS7, CS8};
  return ChangeSettings(**port, speed.custom, [&](termios& tio) {
    // A custom speed replaces whatever the constant says right after.
    const speed_t constant = speed.custom != 0 ? B9600 : speed.constant;
    cfsetispeed(&tio, constant);
    cfsetospeed(&tio, constant);
    // The old bits must go first, because what follows only adds bits: CS7 added to a leftover CS8
    // would still be CS8, and an earlier parity would survive a change to none.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= kSizes[static_cast<size_t>(mode & 0x03)];
    if ((mode & SERLINE_STOP_2) != 0) tio.c_cflag |= CSTOPB;
    // CMSPAR makes the parity bit constant, and PARODD then picks its value: set for mark (1),
    // clear for space (0).
    switch (parity) {
      case SERLINE_PARITY_ODD: tio.c_cflag |= PARENB | PARODD; break;
      case SERLINE_PARITY_EVEN: tio.c_cflag |= PARENB; break;
      case SERLINE_PARITY_MARK: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case SERLINE_PARITY_SPACE: tio.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
  });
}

int32_t serline_set_flow(int number, int flow_bits) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  if ((flow_bits & ~kFlowMask) != 0) return SERLINE_ERR_PARAM;
  const bool hardware = (flow_bits & SERLINE_FLOW_RTSCTS) != 0;
  const bool software = (flow_bits & SERLINE_FLOW_XONXOFF) != 0;
  const int32_t result = ChangeSettings(**port, 0, [&](termios& tio) {
    // Both kinds are cleared first, so a kind missing from `flow_bits` is switched off and 0 ends
    // all flow control. IXANY is not set again: output stopped by XOFF resumes on XON, not on just
    // any character.
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (hardware) tio.c_cflag |= CRTSCTS;
    if (software) tio.c_iflag |= IXON | IXOFF;
  });
  if (result != SERLINE_OK || !hardware) return result;
  // A driver without hardware flow control drops the flag without a word.
  termios check{};
  if ((*port)->device().GetAttr((*port)->fd(), check) != 0) return SystemError();
  // This error does not undo the change: XON/XOFF asked for in the same call stays set.
  return (check.c_cflag & CRTSCTS) != 0 ? SERLINE_OK : SERLINE_ERR_HW_FLOW;
}

int32_t serline_set_modem_callback(int port, SerlineCallback callback) {
  return SetCallback(port, &Port::modem_callback, callback);
}

int32_t serline_set_break_callback(int port, SerlineCallback callback) {
  return SetCallback(port, &Port::break_callback, callback);
}

int32_t serline_set_dtr(int port, int on) { return SetModemLine(port, TIOCM_DTR, on); }

int32_t serline_set_rts(int port, int on) { return SetModemLine(port, TIOCM_RTS, on); }

int32_t serline_get_line_status(int number) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  // The result is the same as for a port whose four lines are all off.
  if (!(*port)->has_modem_lines()) return 0;
  int bits = 0;
  if ((*port)->device().GetModemLines((*port)->fd(), bits) != 0) return SystemError();
  return ((bits & TIOCM_CTS) != 0 ? SERLINE_LINE_CTS : 0) | ((bits & TIOCM_DSR) != 0 ? SERLINE_LINE_DSR : 0) |
         ((bits & TIOCM_RI) != 0 ? SERLINE_LINE_RI : 0) | ((bits & TIOCM_CD) != 0 ? SERLINE_LINE_DCD : 0);
}

int32_t serline_flush(int number, int what) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  // Indexed by `what`, so the order has to follow the SERLINE_FLUSH_ values.
  static constexpr std::array<int, 3> kQueues{TCIFLUSH, TCOFLUSH, TCIOFLUSH};
  if (what < SERLINE_FLUSH_RECEIVE || what > SERLINE_FLUSH_BOTH) return SERLINE_ERR_PARAM;
  if (tcflush((*port)->fd(), kQueues[static_cast<size_t>(what)]) != 0) return SystemError();
  // Bytes handed back have already left the kernel's queue, where tcflush cannot reach them; if
  // kept, the next serline_read would still return them after a receive flush.
  if (what != SERLINE_FLUSH_TRANSMIT) (*port)->DropHandedBack();
  return SERLINE_OK;
}

int32_t serline_set_read_timeouts(int number, int interval, int total) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  (*port)->read_interval = interval;
  (*port)->read_total = total;
  return SERLINE_OK;
}

int32_t serline_read(int number, void* buffer, int size) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  if (buffer == nullptr || size < 0) return SERLINE_ERR_PARAM;
  if (size == 0) return 0;
  // Handed-back bytes were read from the line earlier, so they go out before anything the kernel
  // holds. They are returned on their own, even when fewer than `size`; the caller reads again for
  // the rest.
  if (const size_t held = (*port)->TakeHandedBack(buffer, static_cast<size_t>(size)); held > 0)
    return static_cast<int32_t>(held);
  const ssize_t n = read((*port)->fd(), buffer, static_cast<size_t>(size));
  if (n > 0) return static_cast<int32_t>(n);
  // A read that returns 0 leaves errno alone, so it is set here for a caller that looks at it
  // after SERLINE_ERR_SYSTEM.
  if (n == 0) {  // end of file: the line was hung up
    errno = EIO;
    return SystemError();
  }
  // Nothing to read yet, or a signal, is no failure: 0 tells the caller to try again later.
  if (errno == EAGAIN || errno == EINTR) return 0;
  return SystemError();
}

int32_t serline_write(int number, const void* bytes, int length) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  if ((bytes == nullptr && length > 0) || length < 0) return SERLINE_ERR_PARAM;
  const int timeout = (*port)->write_timeout_ms;
  // One deadline covers the whole call, so bytes that trickle out do not extend it.
  const Port::Deadline deadline = serline::DeadlineAfter(timeout > 0 ? timeout : -1);
  // Taken before the first write, so that an abort arriving between a write and the Wait after it
  // still counts against this call.
  const uint64_t mark = (*port)->abort_count();
  const auto* data = static_cast<const char*>(bytes);
  int done = 0;
  // Writing comes first and waiting only when the driver takes no more, so data that fits its
  // queue goes out without a Wait.
  while (done < length) {
    const ssize_t n = write((*port)->fd(), data + done, static_cast<size_t>(length - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Bytes already accepted win over the error: if 60 of 100 went out before the failure, the
    // caller gets 60 and must not send those again.
    if (n < 0 && errno != EAGAIN) return done > 0 ? done : SystemError();
    const Port::WaitEnd end = (*port)->Wait(POLLOUT, -1, deadline, mark);
    if (end == Port::WaitEnd::kFailed) return done > 0 ? done : SystemError();
    // Any other end of the wait, such as the deadline, is not an error. The caller gets the count
    // so far, possibly 0, and has to compare it with `length`.
    if (end != Port::WaitEnd::kReady) break;
  }
  return done;
}

// The second argument has no effect: every value sends the same break.
int32_t serline_send_break(int number, int /*what*/) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  if ((*port)->device().SendBreak((*port)->fd()) != 0) return SystemError();
  return SERLINE_OK;
}

int32_t serline_abort_write(int port) { return Abort(port); }

int32_t serline_abort_read(int port) { return Abort(port); }

}  // extern "C"

namespace serline {

int WaitReadable(int number, int wake_fd, int timeout_ms) {
  auto port = PortUse::Find(number);
  if (!port) return SERLINE_ERR_PORT;
  // Wait watches the descriptor, which knows nothing of handed-back bytes; without this check it
  // could sleep while they lie ready.
  if ((*port)->HasHandedBack()) return 1;
  switch ((*port)->Wait(POLLIN, wake_fd, DeadlineAfter(timeout_ms), (*port)->abort_count())) {
    case Port::WaitEnd::kReady: return 1;
    // A port that closes during the wait gives the same result as one that Find no longer knows.
    case Port::WaitEnd::kClosing: return SERLINE_ERR_PORT;
    case Port::WaitEnd::kFailed: return SystemError();
    default: return 0;
  }
}

}  // namespace serline
