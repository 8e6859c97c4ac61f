// One piece of work on a thread of its own: joined before the next starts and when the owner
// goes, never detached. Its result is handed to the UI thread as a completion, which runs after
// the worker counts as idle again (so a completion may start the next piece of work).
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "ui/ui_thread.h"

class Worker {
 public:
  using Completion = std::function<void()>;

  Worker() = default;
  ~Worker() { Join(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool Busy() const { return busy_; }
  // Starts work unless busy (false then). What work returns, if anything, is posted to the UI
  // thread; after the invoker's Shutdown it is dropped.
  bool Start(ui::UiInvoker& ui, std::function<Completion()> work) {
    if (busy_) return false;
    Join();
    busy_ = true;
    thread_ = std::thread([this, &ui, work = std::move(work)] {
      Completion done = work();
      busy_ = false;
      if (done) ui.Post(std::move(done));
    });
    return true;
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> busy_{false};
  std::thread thread_;
};
