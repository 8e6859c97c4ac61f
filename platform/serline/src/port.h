// One open port: the tty, its lock, the waits that an abort or the close wakes, and the watch
// thread that reports modem-line changes and breaks.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "line_device.h"
#include "serline/serline.h"

namespace serline {

class Port : public std::enable_shared_from_this<Port> {
 public:
  using Clock = std::chrono::steady_clock;
  using Deadline = std::optional<Clock::time_point>;

  // kFailed: the wait itself failed (errno tells).
  enum class WaitEnd { kReady, kExtra, kTimedOut, kAborted, kClosing, kFailed };

  // Opens and claims the device, puts it in raw mode; a SerlineResult on failure (errno set for
  // SERLINE_ERR_SYSTEM).
  static int Open(int number, const std::string& path, std::shared_ptr<LineDevice> device,
                  std::shared_ptr<Port>& port);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Ends every wait, stops the watch thread (after a running callback), waits for the calls in
  // progress, then gives the device its old settings back and lets it go.
  void Close();

  int number() const { return number_; }
  int fd() const { return fd_.get(); }
  LineDevice& device() { return *device_; }
  bool has_modem_lines() const { return has_modem_lines_; }

  // Held shared by every call on the port, exclusively by Close.
  std::shared_mutex& life() { return life_; }
  bool closing() const { return closing_.load(); }
  // Serialises the read-modify-write of the termios settings.
  std::mutex& config_mutex() { return config_mutex_; }

  std::atomic<int> write_timeout_ms{0};
  std::atomic<int> read_interval{0};
  std::atomic<int> read_total{0};
  std::atomic<SerlineCallback> modem_callback{nullptr};
  std::atomic<SerlineCallback> break_callback{nullptr};

  uint64_t abort_count() const { return aborts_.load(); }
  void Abort();

  // Bytes that a transfer read past its end: the port's next read takes them before the tty's.
  void HandBack(const void* bytes, size_t length);
  size_t TakeHandedBack(void* buffer, size_t size);
  bool HasHandedBack();
  void DropHandedBack();

  // Waits for `events` on the tty (0: for nothing but the other ends), for `extra_fd` (when
  // >= 0) to turn readable, for the deadline, for an abort after `mark`, or for the close.
  WaitEnd Wait(short events, int extra_fd, const Deadline& deadline, uint64_t mark);

 private:
  Port(int number, kit::UniqueFd fd, std::shared_ptr<LineDevice> device);
  // 0, or the errno of the failure (no thread or no memory to be had).
  int StartWatch();
  void WatchLoop(int last_bits, LineCounts last_counts, bool counted);
  void WakeWaiters();

  const int number_;
  kit::UniqueFd fd_;
  std::shared_ptr<LineDevice> device_;
  termios saved_{};
  bool has_modem_lines_ = false;

  std::shared_mutex life_;
  std::mutex config_mutex_;
  std::atomic<bool> closing_{false};

  std::mutex handed_back_mutex_;
  std::vector<uint8_t> handed_back_;

  std::mutex wake_mutex_;
  std::vector<int> waiters_;  // the wake fds of the threads waiting now
  std::atomic<uint64_t> aborts_{0};

  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  bool watch_stop_ = false;
  std::thread watch_;
  std::shared_ptr<Port> self_keep_;  // keeps a port closed by its own callback until the watch ends
};

// A port held for one call: the close waits until the call has finished.
class PortUse {
 public:
  // The open port `number`, or nothing (outside 1..256, not open, closing).
  static std::optional<PortUse> Find(int number);
  Port* operator->() const { return port_.get(); }
  Port& operator*() const { return *port_; }

 private:
  PortUse(std::shared_ptr<Port> port, std::shared_lock<std::shared_mutex> lock)
      : port_(std::move(port)), lock_(std::move(lock)) {}
  std::shared_ptr<Port> port_;
  std::shared_lock<std::shared_mutex> lock_;
};

// The table of open ports.
int OpenPort(int number);
int ClosePort(int number);

// Milliseconds from now to the deadline for poll (-1: none), at least 0.
int PollTimeout(const Port::Deadline& deadline);
Port::Deadline DeadlineAfter(int timeout_ms);  // < 0 or 0 as "no limit" is the caller's choice

}  // namespace serline
