#include "port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <system_error>

namespace serline {
namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(100);
// How long a wait that nothing can wake sleeps before it looks for an abort or the close.
constexpr int kUnwokenSliceMs = 20;

std::mutex g_table_mutex;
std::array<std::shared_ptr<Port>, SERLINE_MAX_PORT + 1> g_ports;
std::array<bool, SERLINE_MAX_PORT + 1> g_opening{};

bool ValidNumber(int number) { return number >= 1 && number <= SERLINE_MAX_PORT; }

// Each thread's own wake fd: an abort or the close writes to the fds of the threads waiting. A
// thread that found no fd to be had tries again at its next wait.
int ThreadWakeFd() {
  thread_local kit::UniqueFd wake;
  if (!wake.valid()) wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return wake.get();
}

void DrainWakeFd(int fd) {
  uint64_t value;
  while (read(fd, &value, sizeof value) > 0) {
  }
}

void Signal(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

// Errors that mean the device is not there for us: missing, busy, or not a device at all. A
// /dev/ttyS node without its UART answers the open with EIO.
bool IsBusyErrno(int error) {
  return error == ENOENT || error == ENXIO || error == ENODEV || error == EIO || error == EBUSY ||
         error == ENOTDIR || error == EISDIR || error == ELOOP || error == EWOULDBLOCK;
}

}  // namespace

int PollTimeout(const Port::Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Port::Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

Port::Deadline DeadlineAfter(int timeout_ms) {
  if (timeout_ms < 0) return std::nullopt;
  return Port::Clock::now() + std::chrono::milliseconds(timeout_ms);
}

Port::Port(int number, kit::UniqueFd fd, std::shared_ptr<LineDevice> device)
    : number_(number), fd_(std::move(fd)), device_(std::move(device)) {}

Port::~Port() = default;

int Port::Open(int number, const std::string& path, std::shared_ptr<LineDevice> device,
               std::shared_ptr<Port>& port) {
  if (path.empty()) return SERLINE_ERR_BUSY;
  // O_NONBLOCK: no wait for the carrier, and reads that never wait.
  kit::UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return IsBusyErrno(errno) ? SERLINE_ERR_BUSY : SERLINE_ERR_SYSTEM;
  if (!isatty(fd.get())) return SERLINE_ERR_BUSY;
  // On the failures below the descriptor closes on the way out; a close that succeeds leaves
  // errno as the failure set it.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return IsBusyErrno(errno) ? SERLINE_ERR_BUSY : SERLINE_ERR_SYSTEM;

  std::shared_ptr<Port> opened(new Port(number, std::move(fd), std::move(device)));
  if (opened->device_->GetAttr(opened->fd(), opened->saved_) != 0) return SERLINE_ERR_SYSTEM;
  termios raw = opened->saved_;
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cflag &= ~CRTSCTS;
  raw.c_iflag &= ~(IXON | IXOFF | IXANY);
  // VMIN 1: an empty non-blocking read says EAGAIN, so that 0 bytes can only mean end of file.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSTART] = 0x11;
  raw.c_cc[VSTOP] = 0x13;
  if (opened->device_->SetAttr(opened->fd(), raw, 0) != 0) return SERLINE_ERR_SYSTEM;
  int bits = 0;
  opened->has_modem_lines_ = opened->device_->GetModemLines(opened->fd(), bits) == 0;
  if (opened->has_modem_lines_) {
    if (const int error = opened->StartWatch(); error != 0) {
      opened->device_->SetAttr(opened->fd(), opened->saved_, 0);
      errno = error;
      return SERLINE_ERR_SYSTEM;
    }
  }
  port = std::move(opened);
  return SERLINE_OK;
}

void Port::WakeWaiters() {
  for (int fd : waiters_) Signal(fd);
}

void Port::Abort() {
  std::lock_guard lock(wake_mutex_);
  ++aborts_;
  WakeWaiters();
}

void Port::HandBack(const void* bytes, size_t length) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  std::lock_guard lock(handed_back_mutex_);
  handed_back_.insert(handed_back_.begin(), b, b + length);
}

size_t Port::TakeHandedBack(void* buffer, size_t size) {
  std::lock_guard lock(handed_back_mutex_);
  const size_t n = std::min(size, handed_back_.size());
  std::copy_n(handed_back_.begin(), n, static_cast<uint8_t*>(buffer));
  handed_back_.erase(handed_back_.begin(), handed_back_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

bool Port::HasHandedBack() {
  std::lock_guard lock(handed_back_mutex_);
  return !handed_back_.empty();
}

void Port::DropHandedBack() {
  std::lock_guard lock(handed_back_mutex_);
  handed_back_.clear();
}

Port::WaitEnd Port::Wait(short events, int extra_fd, const Deadline& deadline, uint64_t mark) {
  // Without a wake fd of its own (none to be had, or no memory to register it) the wait looks
  // for an abort or the close every slice, and still waits out its deadline.
  int wake = ThreadWakeFd();
  if (wake >= 0) DrainWakeFd(wake);
  {
    std::lock_guard lock(wake_mutex_);
    if (closing_) return WaitEnd::kClosing;
    if (aborts_ != mark) return WaitEnd::kAborted;
    if (wake >= 0) {
      try {
        waiters_.push_back(wake);
      } catch (const std::bad_alloc&) {
        wake = -1;
      }
    }
  }
  WaitEnd end = WaitEnd::kTimedOut;
  for (;;) {
    int timeout = PollTimeout(deadline);
    if (wake < 0 && (timeout < 0 || timeout > kUnwokenSliceMs)) timeout = kUnwokenSliceMs;
    std::array<pollfd, 3> fds{{{events != 0 ? fd() : -1, events, 0}, {wake, POLLIN, 0}, {extra_fd, POLLIN, 0}}};
    const int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      end = WaitEnd::kFailed;
      break;
    }
    if (fds[1].revents != 0) DrainWakeFd(wake);
    if (fds[1].revents != 0 || wake < 0) {
      if (closing_) {
        end = WaitEnd::kClosing;
        break;
      }
      if (aborts_ != mark) {
        end = WaitEnd::kAborted;
        break;
      }
    }
    if (fds[0].revents != 0) {  // ready, or hung up / in error: the next read or write tells
      end = WaitEnd::kReady;
      break;
    }
    if (fds[2].revents != 0) {
      end = WaitEnd::kExtra;
      break;
    }
    if (n <= 0 && PollTimeout(deadline) == 0) break;
  }
  const int error = errno;
  if (wake >= 0) {
    std::lock_guard lock(wake_mutex_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), wake));
  }
  errno = error;
  return end;
}

int Port::StartWatch() {
  // The first sample is taken here, so that a change right after the open is not the baseline.
  int bits = 0;
  LineCounts counts;
  const bool counted = device_->GetCounts(fd(), counts) == 0;
  device_->GetModemLines(fd(), bits);
  try {
    watch_ = std::thread([this, bits, counts, counted] { WatchLoop(bits, counts, counted); });
  } catch (const std::system_error& e) {
    return e.code().value();
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

void Port::WatchLoop(int last_bits, LineCounts last_counts, bool counted) {
  constexpr int kInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD;
  std::unique_lock lock(watch_mutex_);
  while (!watch_cv_.wait_for(lock, kWatchPeriod, [this] { return watch_stop_; })) {
    lock.unlock();
    int bits = last_bits;
    LineCounts counts = last_counts;
    device_->GetModemLines(fd(), bits);
    if (counted) device_->GetCounts(fd(), counts);
    // The counts also tell a line that went and came back between two samples.
    const bool changed = ((bits ^ last_bits) & kInputs) != 0 || counts.cts != last_counts.cts ||
                         counts.dsr != last_counts.dsr || counts.rng != last_counts.rng ||
                         counts.dcd != last_counts.dcd;
    const bool got_break = counts.brk != last_counts.brk;
    last_bits = bits;
    last_counts = counts;
    if (changed) {
      if (SerlineCallback callback = modem_callback.load()) callback(number_);
    }
    lock.lock();
    if (got_break && !watch_stop_) {  // the modem callback may have closed the port
      lock.unlock();
      if (SerlineCallback callback = break_callback.load()) callback(number_);
      lock.lock();
    }
  }
  lock.unlock();
  const std::shared_ptr<Port> keep = std::move(self_keep_);
}

void Port::Close() {
  {
    std::lock_guard lock(wake_mutex_);
    closing_ = true;
    WakeWaiters();
  }
  if (watch_.joinable()) {
    {
      std::lock_guard lock(watch_mutex_);
      watch_stop_ = true;
    }
    watch_cv_.notify_all();
    // A callback that closes its own port cannot wait for itself; its thread ends on its own.
    if (watch_.get_id() == std::this_thread::get_id()) {
      self_keep_ = shared_from_this();
      watch_.detach();
    } else {
      watch_.join();
    }
  }
  std::unique_lock lock(life_);
  // Whatever is still queued goes: a close never waits for a stopped line.
  tcflush(fd(), TCIOFLUSH);
  device_->SetAttr(fd(), saved_, 0);
  fd_.Reset();
}

std::optional<PortUse> PortUse::Find(int number) {
  if (!ValidNumber(number)) return std::nullopt;
  std::shared_ptr<Port> port;
  {
    std::lock_guard lock(g_table_mutex);
    port = g_ports[static_cast<size_t>(number)];
  }
  if (!port) return std::nullopt;
  std::shared_lock lock(port->life());
  if (port->closing()) return std::nullopt;
  return PortUse(std::move(port), std::move(lock));
}

int OpenPort(int number) {
  if (!ValidNumber(number)) return SERLINE_ERR_PORT;
  const auto slot = static_cast<size_t>(number);
  {
    std::lock_guard lock(g_table_mutex);
    if (g_ports[slot] || g_opening[slot]) return SERLINE_ERR_BUSY;
    g_opening[slot] = true;  // the device opens outside the lock: other ports' calls go on
  }
  std::shared_ptr<Port> port;
  int result = SERLINE_ERR_SYSTEM;
  // Nothing thrown may leave the C call, and the slot must be given back.
  try {
    result = Port::Open(number, PortDevicePath(number), CurrentLineDevice(), port);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  }
  const int error = errno;
  std::lock_guard lock(g_table_mutex);
  g_opening[slot] = false;
  if (result == SERLINE_OK) g_ports[slot] = std::move(port);
  errno = error;
  return result;
}

int ClosePort(int number) {
  if (!ValidNumber(number)) return SERLINE_ERR_PORT;
  std::shared_ptr<Port> port;
  {
    std::lock_guard lock(g_table_mutex);
    port = std::move(g_ports[static_cast<size_t>(number)]);
  }
  if (!port) return SERLINE_ERR_PORT;
  port->Close();
  return SERLINE_OK;
}

}  // namespace serline
