/*
 * Runs handed-over work on one thread that sleeps on a queue, and posts each result back to the UI
 * thread. Run stamps the work with the current generation, Serve takes it from the queue, and the
 * posted closure applies the result only if Cancel has not raised the generation since. The mutex
 * guards the queue and the two flags; the AgentWorker's own counters are touched on the UI thread
 * alone and need no lock.
 */
#include "agent_worker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "notice.h"
#include "ui/ui_thread.h"

namespace zemtor {

// Shared by the AgentWorker and its thread, so a detached thread still has its link, queue and
// cancel descriptor after the AgentWorker is gone.
struct AgentWorker::State {
  explicit State(QObject* context) : ui(context) {}

  ui::UiInvoker ui;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void(State&)>> queue;
  bool stopping = false;
  bool working = false;
  AgentLink link;
  kit::UniqueFd cancel{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::thread thread;

  void ClearCancel() {
    uint64_t count;
    while (::read(cancel.get(), &count, sizeof count) > 0) {
    }
  }

  static void Serve(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->wake.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
      if (self->stopping) return;
      std::function<void(State&)> job = std::move(self->queue.front());
      self->queue.pop_front();
      // A cancel raised before this work was taken was meant for older work.
      self->ClearCancel();
      self->working = true;
      lock.unlock();
      job(*self);
      lock.lock();
      self->working = false;
    }
  }
};

AgentWorker::AgentWorker(QObject* context, AgentLink link)
    : state_(std::make_shared<State>(context)) {
  state_->link = std::move(link);
  state_->link.cancel_fd = state_->cancel.get();
  state_->thread = std::thread([state = state_] { State::Serve(state); });
}

AgentWorker::~AgentWorker() {
  Cancel();
  state_->ui.Shutdown();
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  // Read under the same lock that sets stopping: if false, the thread can take no more work and
  // the join returns promptly.
  const bool working = state_->working;
  lock.unlock();
  if (working)
    state_->thread.detach();
  else
    state_->thread.join();
}

void AgentWorker::Run(Work work) {
  ++in_hand_;
  const uint64_t generation = generation_;
  auto job = [this, generation, work = std::move(work)](State& state) {
    std::vector<QString> texts;
    Apply apply;
    {
      NoticeCollector notices;
      apply = work(state.link);
      texts = std::move(notices.texts);
    }
    // Posted work runs only while the invoker is open, that is while this object lives.
    state.ui.Post([this, generation, texts = std::move(texts), apply = std::move(apply)] {
      if (generation == generation_) {
        applying_ = true;
        for (const QString& text : texts) ShowNotice(text);
        // A Stop pressed while a notice was up drops the rest.
        if (generation == generation_ && apply) apply();
        applying_ = false;
      }
      // Counts down for a stale generation too, because Cancel subtracts only work still in the
      // queue, not work already taken from it.
      --in_hand_;
    });
  };
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(job));
  state_->wake.notify_all();
}

void AgentWorker::Cancel() {
  ++generation_;
  // The lock keeps the write below from falling between Serve's taking of a job and its
  // ClearCancel, where the cancel would be lost.
  std::lock_guard lock(state_->mutex);
  // Dropped work is never applied; its count goes with it.
  in_hand_ -= static_cast<int>(state_->queue.size());
  state_->queue.clear();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(state_->cancel.get(), &one, sizeof one);
}

}  // namespace zemtor
