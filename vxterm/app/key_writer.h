// Writes typed keys to the port on a thread of its own, in the order typed, so that a line that
// holds its bytes (XOFF, a far end that reads nothing, a pattern's write without a time limit)
// never holds the window.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class KeyWriter {
 public:
  KeyWriter() = default;
  ~KeyWriter();  // wakes a write that waits on the line and ends the thread
  KeyWriter(const KeyWriter&) = delete;
  KeyWriter& operator=(const KeyWriter&) = delete;

  // Queues the bytes for the port. While the line holds what was queued before, keys beyond a
  // few kilobytes are dropped, as a full transmit buffer would.
  void Send(int port, const std::string& bytes);

 private:
  struct Keys {
    int port;
    std::string bytes;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Keys> queue_;
  size_t queued_ = 0;
  int writing_port_ = 0;  // the port of the write in progress, 0 while none
  bool stop_ = false;
  bool ended_ = false;
  std::thread thread_;
};
