// The waiter of one debug console: notices the end of its process, reaps it and hands the end
// over. It looks once a second; Stop wakes it at once and lets the process run on.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/unique_fd.h"

// What a waiter needs of its module, copied when the console starts: the record may change or
// go while the console runs.
struct ConsoleTarget {
  int record = -1;
  bool found_by_broadcast = false;  // the ARP entry and host route were added for it
  uint32_t reply_address = 0;       // network order
  uint32_t local_address = 0;
  uint8_t mac[6] = {};
};

class WaitProcessEnd {
 public:
  using Ended = std::function<void(const ConsoleTarget&)>;

  // Starts waiting at once; ended runs on the waiter's thread once the process has ended and has
  // been reaped, unless Stop came first.
  WaitProcessEnd(const ConsoleTarget& target, pid_t pid, Ended ended);
  ~WaitProcessEnd();  // Stop, Join
  WaitProcessEnd(const WaitProcessEnd&) = delete;
  WaitProcessEnd& operator=(const WaitProcessEnd&) = delete;

  // Asks the waiter to end without waiting for the process, which goes on running.
  void Stop();
  void Join();

 private:
  void Run();

  ConsoleTarget target_;
  pid_t pid_;
  Ended ended_;
  kit::UniqueFd process_;  // pidfd; not valid where the kernel has none: then reaping is polled
  std::atomic<bool> stop_{false};
  kit::UniqueFd wake_;  // eventfd written by Stop
  std::thread thread_;
};
