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
};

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
  // Each call waits for its own flag: a nested event loop inside one call's work may run another's.
  auto done = std::make_shared<bool>(false);
  std::shared_ptr<State> state = state_;
  // fn is borrowed from this frame: the queued call runs it only while this call still waits,
  // which holds until it is done or the invoker is closed (closing happens on the UI thread, so
  // never while the work runs).
  const std::function<void()>* work = &fn;
  QMetaObject::invokeMethod(
      context_.data(),
      [state, done, work] {
        {
          std::lock_guard guard(state->mutex);
          if (state->closed) return;
        }
        (*work)();
        std::lock_guard guard(state->mutex);
        *done = true;
        state->changed.notify_all();
      },
      Qt::QueuedConnection);
  state_->changed.wait(lock, [&] { return state_->closed || *done; });
  return *done;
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
