// One piece of work on a thread of its own: joined before the next starts and when the owner
// goes, never detached. Its result is handed to the UI thread as a completion; the worker counts
// as busy until the completion has begun (which may then start the next piece of work).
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

  bool Busy() const { return busy_ || pending_; }
  // Starts work unless busy (false then). What work returns, if anything, is posted to the UI
  // thread; after the invoker's Shutdown it is dropped.
  bool Start(ui::UiInvoker& ui, std::function<Completion()> work) {
    if (busy_) return false;
    Join();
    busy_ = true;
    thread_ = std::thread([this, &ui, work = std::move(work)] {
      Completion done = work();
      if (done) {
        pending_ = true;
        ui.Post([this, done = std::move(done)] {
          pending_ = false;
          done();
        });
      }
      busy_ = false;
    });
    return true;
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // After the invoker's Shutdown: waits for the thread; a completion it posted will never run.
  void Abandon() {
    Join();
    pending_ = false;
  }

 private:
  std::atomic<bool> busy_{false};
  std::atomic<bool> pending_{false};  // a completion waits for the UI thread
  std::thread thread_;
};
