#include "key_writer.h"

#include <chrono>
#include <system_error>

#include "serline/serline.h"

namespace {

constexpr size_t kMaxQueued = 4096;

}  // namespace

KeyWriter::~KeyWriter() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  stop_ = true;
  cv_.notify_all();
  // A write may begin just after an abort: the abort is repeated until the thread has ended.
  while (!ended_) {
    if (writing_port_ != 0) serline_abort_write(writing_port_);
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  lock.unlock();
  thread_.join();
}

void KeyWriter::Send(int port, const std::string& bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(mutex_);
  if (queued_ + bytes.size() > kMaxQueued) return;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return;
    }
  }
  queue_.push_back({port, bytes});
  queued_ += bytes.size();
  cv_.notify_all();
}

void KeyWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    Keys keys = std::move(queue_.front());
    queue_.pop_front();
    writing_port_ = keys.port;
    lock.unlock();
    // What the line did not take within the port's time-out (or before an abort) is dropped.
    serline_write(keys.port, keys.bytes.data(), static_cast<int>(keys.bytes.size()));
    lock.lock();
    writing_port_ = 0;
    queued_ -= keys.bytes.size();
  }
  ended_ = true;
  cv_.notify_all();
}
