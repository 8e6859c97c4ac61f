#include "ui/close_signals.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace ui {
namespace {

constexpr int kRetryMs = 20;  // how soon a close that had to wait looks again
constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_signalled{false};  // set in the handler, on whichever thread takes the signal
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSignal(int) {
  const int saved = errno;
  g_signalled = true;
  const char byte = 1;
  (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void MaskCloseSignals(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCloseSignals) sigaddset(&set, sig);
  ::pthread_sigmask(how, &set, nullptr);
}

// The one receiver of the signals; it closes every window named to it.
class SignalCloser : public QObject {
 public:
  explicit SignalCloser(int own_loop_level) : QObject(qApp), own_loop_level_(own_loop_level) {
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
      char bytes[64];
      while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
      }
      closing_ = true;
      Step();
    });
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] { Step(); });
  }

  void Add(QWidget* window) { windows_.push_back({window, false}); }

 private:
  struct Window {
    QPointer<QWidget> widget;
    bool closed;
  };

  void Step() {
    if (!closing_) return;
    // Runs from the start: a dialog that a window's own close opens below is cancelled as well.
    if (!retry_.isActive()) retry_.start();
    CancelModalDialogs();
    // Inside a nested loop (a dialog's, a worker's request's) the close waits until it returned.
    const bool nested = QThread::currentThread()->loopLevel() > own_loop_level_ ||
                        QApplication::activeModalWidget() != nullptr;
    bool waiting = false;
    for (Window& w : windows_) {
      if (w.widget.isNull() || w.closed) continue;
      if (!nested) w.closed = Close(w.widget);
      waiting = waiting || !w.closed;
    }
    // A window may also put its close off while it ends its work; until it has closed, the dialogs
    // that the rest of its close might open are cancelled too. A signal that came before any
    // window was named waits for the first one (cancelling the messages of the start meanwhile).
    if (!waiting && !windows_.empty()) {
      retry_.stop();
      closing_ = false;
    }
  }

  // A dialog that is the program's window ends as its Exit (Cancel) does, also while it is hidden
  // (in the tray), where a close would only be accepted.
  static bool Close(QWidget* window) {
    auto* dialog = qobject_cast<QDialog*>(window);
    if (dialog == nullptr) return window->close();
    QPointer<QDialog> alive = dialog;
    dialog->reject();
    return alive.isNull() || !alive->isVisible();
  }

  void CancelModalDialogs() {
    // A bound: a dialog may refuse one cancel (and is asked again at the next step).
    for (int i = 0; i < 16; ++i) {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      auto own = std::find_if(windows_.begin(), windows_.end(),
                              [modal](const Window& w) { return w.widget == modal; });
      if (own != windows_.end())
        own->closed = Close(modal);  // a program's own window that runs modally (a binder's)
      else if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
      else
        modal->close();
    }
  }

  const int own_loop_level_;
  std::vector<Window> windows_;
  bool closing_ = false;
  QTimer retry_;
};

SignalCloser* g_closer = nullptr;

}  // namespace

void HoldCloseSignals() { MaskCloseSignals(SIG_BLOCK); }

void ReleaseCloseSignals() { MaskCloseSignals(SIG_UNBLOCK); }

void HandleCloseSignals() {
  if (g_closer != nullptr) return;
  // Without the pipe the signals keep their default actions: held back, they would never end it.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ReleaseCloseSignals();
    return;
  }
  g_closer = new SignalCloser(QThread::currentThread()->loopLevel() + 1);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : kCloseSignals) ::sigaction(sig, &action, nullptr);
  ReleaseCloseSignals();  // one held back since the start is taken now
}

void CloseOnSignals(QWidget* window) {
  HandleCloseSignals();
  if (g_closer != nullptr) g_closer->Add(window);
}

bool SignalledToClose() { return g_signalled; }

}  // namespace ui
