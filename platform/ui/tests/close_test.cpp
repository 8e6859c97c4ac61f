// A window that closes while a worker's request runs a modal prompt on the UI thread: the close
// that a signal brings, and the invoker's part in it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "ui/close_signals.h"
#include "ui/ui_thread.h"

namespace {

// Processes events until pred holds or the time is up.
bool WaitFor(const std::function<bool()>& pred, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Runs fn once a modal dialog's loop runs.
void WhenModal(std::function<void(QDialog*)> fn) {
  QTimer::singleShot(5, [fn] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
      fn(dialog);
    else
      WhenModal(fn);
  });
}

TEST(UiInvoker, AWorkThatHasBegunKeepsItsWorkerWaitingThroughAShutdown) {
  QWidget window;
  ui::UiInvoker invoker(&window);
  std::atomic<bool> returned{false};
  std::latch may_end(1);
  bool ended_before_return = false;
  std::thread worker([&] {
    bool ended = false;  // the worker's own, written by the work
    invoker.RunBlocking([&] {
      QDialog prompt;
      WhenModal([&](QDialog* d) {
        // The window closes inside the prompt's loop.
        EXPECT_TRUE(invoker.Running());
        invoker.Shutdown();
        WaitFor([&] { return returned.load(); }, 2000);
        d->reject();
      });
      prompt.exec();
      ended = true;
    });
    ended_before_return = ended;
    returned = true;
    may_end.wait();
  });
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }, 30000));
  may_end.count_down();
  worker.join();
  EXPECT_TRUE(ended_before_return) << "the worker went on while its work still ran";
  EXPECT_FALSE(invoker.Running());
}

// A program's window: its close (Exit) shuts the invoker down and joins its worker, as the kit's
// programs do.
class Window : public QWidget {
 public:
  ui::UiInvoker invoker{this};
  std::thread worker;
  int closes = 0;
  bool closed_inside_work = false;
  std::function<void()> on_closed;

 private:
  void closeEvent(QCloseEvent* event) override {
    ++closes;
    closed_inside_work = closed_inside_work || invoker.Running();
    invoker.Shutdown();
    if (worker.joinable()) worker.join();
    event->accept();
    if (on_closed) on_closed();
  }
};

TEST(CloseOnSignals, ASignalDuringAWorkersPromptCancelsItAndClosesTheWindowAsExitDoes) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Window window;
    window.show();
    ui::CloseOnSignals(&window);
    QEventLoop program;  // the program's own loop
    window.on_closed = [&] { program.quit(); };
    int prompts = 0, accepted = 0;
    bool ended_before_return = false;
    auto prompt = [&] {
      QDialog dialog;
      ++prompts;
      if (dialog.exec() == QDialog::Accepted) ++accepted;
    };
    WhenModal([sig](QDialog*) { ::kill(::getpid(), sig); });
    window.worker = std::thread([&] {
      bool ended = false;
      window.invoker.RunBlocking([&] {
        prompt();
        // What the work does after its prompt, on its way out: a message, say.
        prompt();
        ended = true;
      });
      ended_before_return = ended;
    });
    QTimer::singleShot(30000, &program, [&] {
      ADD_FAILURE() << "the window did not close";
      program.quit();
    });
    program.exec();
    EXPECT_EQ(window.closes, 1);
    EXPECT_FALSE(window.closed_inside_work);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(ended_before_return);
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (window.worker.joinable()) window.worker.join();
  }
}

// A window whose close asks first (whether to save, say), and closes whatever the answer.
class AskingWindow : public QWidget {
 public:
  int prompts = 0;
  int accepted = 0;

 private:
  void closeEvent(QCloseEvent* event) override {
    QDialog question;
    ++prompts;
    if (question.exec() == QDialog::Accepted) ++accepted;
    event->accept();
  }
};

TEST(CloseOnSignals, AQuestionThatTheCloseItselfAsksIsCancelledToo) {
  AskingWindow window;
  window.show();
  ui::CloseOnSignals(&window);
  QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    ADD_FAILURE() << "the question stayed open";
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  guard.start(30000);
  EXPECT_TRUE(WaitFor([&] { return !window.isVisible(); }, 60000));
  EXPECT_EQ(window.prompts, 1);
  EXPECT_EQ(window.accepted, 0);
}

TEST(CloseOnSignals, ADialogProgramEndsOnceAsItsCancelDoes) {
  // zemtor's dialog may be hidden in the tray; a binder's runs modally as the program's loop.
  for (bool modal : {false, true}) {
    SCOPED_TRACE(modal ? "modal" : "in the tray");
    QDialog window;
    ui::CloseOnSignals(&window);
    int ends = 0;
    QObject::connect(&window, &QDialog::finished, [&](int result) {
      EXPECT_EQ(result, QDialog::Rejected);
      ++ends;
    });
    QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      ADD_FAILURE() << "the dialog did not end";
      window.done(QDialog::Rejected);
    });
    guard.start(30000);
    if (modal) {
      window.exec();
    } else {
      window.show();
      window.hide();
      QEventLoop program;
      QObject::connect(&window, &QDialog::finished, &program, &QEventLoop::quit);
      program.exec();
    }
    WaitFor([] { return false; }, 100);  // a second end would come meanwhile
    EXPECT_EQ(ends, 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
