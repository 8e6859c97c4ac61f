// Work handed from worker threads to the UI thread, which alone may touch widgets.
//
// A worker waiting in RunBlocking must never keep the UI thread from closing: Shutdown (on the UI
// thread) refuses new work and releases every worker whose work has not begun, so that the UI
// thread can then join its workers without waiting on them while they wait on it.
//
// Work that has begun is another matter: it may run a nested event loop (a modal prompt) in which
// the window closes, and it may write into its worker's frame when that loop returns. Its worker
// therefore waits until the work has ended, Shutdown or not, and the UI thread must not join it
// before then: while Running() is true the close has to wait for the nested loop to return.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>

class QObject;

namespace ui {

// True on the thread that runs the application's event loop.
bool IsUiThread();

class UiInvoker {
 public:
  // context lives on the UI thread; work queued for it is dropped when it is destroyed.
  explicit UiInvoker(QObject* context);
  ~UiInvoker();  // Shutdown
  UiInvoker(const UiInvoker&) = delete;
  UiInvoker& operator=(const UiInvoker&) = delete;

  // Runs fn on the UI thread and waits until it has run; on the UI thread itself fn runs at once.
  // False, with fn not run, after Shutdown (also when Shutdown comes while this call waits for fn
  // to begin). Once fn has begun, this returns true when fn has ended, even after a Shutdown.
  bool RunBlocking(const std::function<void()>& fn);

  // UI thread: a worker's fn runs now, further down this thread's stack (the caller is inside a
  // nested event loop of it); that worker cannot be joined until it has returned.
  bool Running() const;

  // Queues fn for the UI thread and returns at once; it is dropped when Shutdown comes first.
  void Post(std::function<void()> fn);

  // UI thread only: from now on no work runs, and every RunBlocking returns false.
  void Shutdown();

 private:
  struct State;
  QPointer<QObject> context_;
  std::shared_ptr<State> state_;
};

}  // namespace ui
