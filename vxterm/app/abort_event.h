// The stop signal of a worker (a pattern or a transfer): set from the UI thread, read with a zero
// wait or waited on for a while by the worker, which may also tell how often it was set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class AbortEvent {
 public:
  void Set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    ++times_;
    cv_.notify_all();
  }
  bool IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  int Times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }
  // True once set, or false after `limit`.
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
  int times_ = 0;
};
