#include "ui/ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace ui {

struct UiInvoker::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  int running = 0;  // workers' work running on the UI thread now (nested ones each count)
};

namespace {

// One RunBlocking call, shared by the waiting worker and the queued work.
struct Call {
  bool begun = false;
  bool done = false;
};

}  // namespace

bool IsUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

UiInvoker::UiInvoker(QObject* context) : context_(context), state_(std::make_shared<State>()) {}

UiInvoker::~UiInvoker() { Shutdown(); }

bool UiInvoker::RunBlocking(const std::function<void()>& fn) {
  if (IsUiThread()) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
    }
    fn();
    return true;
  }
  std::unique_lock lock(state_->mutex);
  if (state_->closed || context_.isNull()) return false;
  // Each call waits for its own flags: a nested event loop inside one call's work may run another's.
  auto call = std::make_shared<Call>();
  std::shared_ptr<State> state = state_;
  // fn is borrowed from this frame: once the queued call has begun it, this call waits until it is
  // done, so the frame outlives it; a call that Shutdown released is never begun.
  const std::function<void()>* work = &fn;
  QMetaObject::invokeMethod(
      context_.data(),
      [state, call, work] {
        {
          std::lock_guard guard(state->mutex);
          if (state->closed) return;
          call->begun = true;
          ++state->running;
        }
        (*work)();
        std::lock_guard guard(state->mutex);
        --state->running;
        call->done = true;
        state->changed.notify_all();
      },
      Qt::QueuedConnection);
  state_->changed.wait(lock, [&] { return call->done || (state_->closed && !call->begun); });
  return call->done;
}

bool UiInvoker::Running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running > 0;
}

void UiInvoker::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || context_.isNull()) return;
  }
  std::shared_ptr<State> state = state_;
  QMetaObject::invokeMethod(
      context_.data(),
      [state, fn = std::move(fn)] {
        {
          std::lock_guard guard(state->mutex);
          if (state->closed) return;
        }
        fn();
      },
      Qt::QueuedConnection);
}

void UiInvoker::Shutdown() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->changed.notify_all();
}

}  // namespace ui
