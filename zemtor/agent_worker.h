// The monitor's exchanges with its agent run on a thread of their own, so that a silent agent
// (each request waits up to 2 s) never holds up the window. One piece of work runs at a time, in
// the order handed over; what it gives back is applied on the UI thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "agent_link.h"

namespace zemtor {

class AgentWorker {
 public:
  // Runs on the UI thread, after the notices that the work raised have been shown there.
  using Apply = std::function<void()>;
  // Runs on the worker thread with the link, which only the worker touches. It may carry the
  // window's pointer for the Apply it returns, but never uses it itself.
  using Work = std::function<Apply(AgentLink& link)>;

  // context lives on the UI thread; link is the opened link, handed over for good.
  AgentWorker(QObject* context, AgentLink link);
  // Cancels, then waits for the thread unless it is inside work (a name resolution cannot be cut
  // short); such a thread ends on its own and reaches nothing of the window.
  ~AgentWorker();
  AgentWorker(const AgentWorker&) = delete;
  AgentWorker& operator=(const AgentWorker&) = delete;

  // UI thread: hands work over.
  void Run(Work work);
  // UI thread: drops the work not yet run and ends the exchange in hand at once; nothing of any
  // work handed over before reaches the UI thread any more.
  void Cancel();
  // UI thread: work has been handed over whose result has not yet been applied or dropped.
  bool Busy() const { return in_hand_ > 0; }
  // UI thread: a result is being applied (its notices may run a message box's event loop, in which
  // no command may start another request).
  bool Applying() const { return applying_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  uint64_t generation_ = 0;  // raised by Cancel
  int in_hand_ = 0;
  bool applying_ = false;
};

}  // namespace zemtor
