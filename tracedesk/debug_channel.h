// The debug channel: a read-only TCP connection to port 8000 of the module, on which its AP writes
// plain 8-bit text. Nothing is ever sent on it.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

inline constexpr uint16_t kDebugChannelPort = 8000;
inline constexpr int kConnectTries = 10;
inline constexpr int kReadPiece = 256;  // bytes per read

struct ConnectResult {
  kit::UniqueFd fd;  // valid when connected
  QString error;     // the message when not ("Connect to device fail!", ...)
};

// Up to ten tries, each with a fresh non-blocking socket judged by SO_ERROR within one second; a
// try refused at once waits out its second. on_try(i) runs before try i (worker thread). cancel
// ends the tries early (with no message). Runs on a worker thread.
ConnectResult ConnectDebugSocket(uint32_t address, const std::function<void(int)>& on_try,
                                 const std::atomic<bool>& cancel);

// The line handling of the text that arrives: each "\n" of the stream ends a line, written to the
// log as "\r\n"; the memo shows each byte as one Latin-1 character, without NULs, and a CR before
// the line end (or anywhere) adds no break of its own.
std::string LogBytesOf(const uint8_t* chunk, size_t n);
QString MemoTextOf(const uint8_t* chunk, size_t n);

// The reader of one connection (DebugThrd): waits in poll on the socket and its stop event, reads
// at most 256 bytes at a time and hands the pieces over a bounded queue; while the queue is full
// it stops reading. It owns the socket; the socket closes only after the thread has been joined.
class DebugThrd {
 public:
  // notify runs on the reader's thread when the queue turns non-empty or the stream ends.
  DebugThrd(kit::UniqueFd fd, std::function<void()> notify, size_t max_pieces = 4096);
  ~DebugThrd();  // Stop
  DebugThrd(const DebugThrd&) = delete;
  DebugThrd& operator=(const DebugThrd&) = delete;

  // Starts reading (a connection made before the AP runs is read only after Start resumes it).
  void Resume();
  bool Resumed() const { return thread_.joinable(); }
  // Tells the thread to end, joins it, closes the socket. Pieces not yet taken stay takeable.
  void Stop();

  // The pieces read so far, in order, at most max of them (UI thread); *more tells whether pieces
  // are left (the reader does not notify again while the queue is not empty).
  std::vector<std::vector<uint8_t>> Take(size_t max = SIZE_MAX, bool* more = nullptr);
  // The module closed the connection or a read failed (set after the last piece was queued).
  bool Ended() const { return ended_; }

 private:
  void Run();

  kit::UniqueFd fd_;
  kit::UniqueFd stop_event_;
  std::function<void()> notify_;
  const size_t max_pieces_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<std::vector<uint8_t>> pieces_;
  bool stopping_ = false;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};
