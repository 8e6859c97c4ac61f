// The worker-run helper of the device commands: the window keeps painting and takes no input,
// prompts come on the UI thread, Stop wakes a pause, and the UI thread can always end it.
#include "device_run.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <latch>
#include <semaphore>
#include <thread>

#include "gui_support.h"
#include "testing/allocation_failures.h"
#include "testing/thread_failures.h"
#include "ui/ui_thread.h"

namespace {

using namespace std::chrono_literals;

class DeviceRunTest : public ::testing::Test {
 protected:
  DeviceRunTest() {
    edit_ = new QLineEdit(&window_);
    window_.setCentralWidget(edit_);
    window_.show();
  }
  QMainWindow window_;
  QLineEdit* edit_;
  ui::UiInvoker ui_{&window_};
};

TEST_F(DeviceRunTest, RunReturnsWhenTheWorkEndedAndTimersTickMeanwhile) {
  DeviceRun run(ui_);
  // The work lasts until the window's timer has ticked ten times, however slow the machine.
  std::atomic<int> ticks = 0;
  std::binary_semaphore ten_ticks(0);
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 10) ten_ticks.release();
  });
  timer.start(10);
  std::thread::id worker, prompt;
  bool running_inside = false;
  int ticks_while_working = 0;
  EXPECT_TRUE(run.Run(&window_, [&](DeviceRun& r) {
    worker = std::this_thread::get_id();
    running_inside = r.Running();
    ten_ticks.try_acquire_for(30s);
    ticks_while_working = ticks;
    EXPECT_TRUE(r.OnUi([&] { prompt = std::this_thread::get_id(); }));
  }));
  EXPECT_FALSE(run.Running());
  EXPECT_TRUE(running_inside);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(prompt, std::this_thread::get_id());
  EXPECT_GE(ticks_while_working, 10) << "the event loop ran while the worker worked";
}

TEST_F(DeviceRunTest, InputToTheHeldWindowIsDroppedButADialogOfItsOwnTakesIt) {
  DeviceRun run(ui_);
  QString typed_in_dialog;
  bool closed = false;
  run.Run(&window_, [&](DeviceRun& r) {
    r.OnUi([&] {
      QTest::keyClicks(edit_, "abc");
      closed = window_.close();
      QDialog prompt(&window_);
      auto* field = new QLineEdit(&prompt);
      prompt.show();
      QTest::keyClicks(field, "xyz");
      typed_in_dialog = field->text();
    });
  });
  EXPECT_EQ(edit_->text(), "");
  EXPECT_FALSE(closed);
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(typed_in_dialog, "xyz");
  QTest::keyClicks(edit_, "abc");  // held no longer
  EXPECT_EQ(edit_->text(), "abc");
}

TEST_F(DeviceRunTest, OneRunAtATimeAndDoneRunsOnTheUiThread) {
  DeviceRun run(ui_);
  std::latch release(1);
  bool done = false;
  ASSERT_TRUE(run.Start(&window_, [&](DeviceRun&) { release.wait(); }, [&] { done = true; }));
  EXPECT_TRUE(run.Running());
  EXPECT_FALSE(run.Start(&window_, [](DeviceRun&) {}));
  EXPECT_FALSE(run.Run(&window_, [](DeviceRun&) {}));
  release.count_down();
  while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_FALSE(run.Running());
}

// A start that fails, for want of a thread or of memory at any of its allocations (the input
// hold, the worker's thread), is shown as a thread that cannot start and undone: nothing runs,
// the window takes input again, and the next start runs.
TEST_F(DeviceRunTest, AStartThatFailsIsShownAndUndone) {
  DeviceRun run(ui_);
  MessageLog log;
  bool worked = false;
  const auto start = [&] { return run.Start(&window_, [&](DeviceRun&) { worked = true; }); };
  const auto expect_undone = [&](const QString& message) {
    EXPECT_FALSE(run.Running());
    EXPECT_EQ(log.Texts(), QStringList{message});
    log.messages.clear();
    edit_->clear();
    QTest::keyClicks(edit_, "abc");
    EXPECT_EQ(edit_->text(), "abc");
  };
  testfault::FailNextThreadStarts(1);
  EXPECT_FALSE(start());
  expect_undone("Create thread fail! Resource temporarily unavailable");
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    testfault::FailNthAllocation(n);
    bool started = false;
    try {
      started = start();
    } catch (const std::exception& e) {
      testfault::EndAllocationFailure();
      ADD_FAILURE() << "thrown: " << e.what();
      break;
    }
    if (!testfault::EndAllocationFailure()) {  // every allocation of the start was made
      EXPECT_TRUE(started);
      break;
    }
    EXPECT_FALSE(started);
    expect_undone("Create thread fail! Cannot allocate memory");
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return !run.Running(); }, 10000));
  EXPECT_TRUE(worked);
}

TEST_F(DeviceRunTest, StopEndsAPauseAtOnce) {
  DeviceRun run(ui_);
  bool paused_whole = true;
  auto started = std::chrono::steady_clock::now();
  QTimer::singleShot(50, [&] { run.Stop(); });
  run.Run(&window_, [&](DeviceRun& r) { paused_whole = r.Pause(10s); });
  EXPECT_FALSE(paused_whole);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(DeviceRunTest, AWorkerWaitingOnTheUiThreadIsReleasedAtShutdown) {
  auto run = std::make_unique<DeviceRun>(ui_);
  std::latch asking(1);
  bool shown = false, answered = true;
  run->Start(&window_, [&](DeviceRun& r) {
    asking.count_down();
    answered = r.OnUi([&] { shown = true; });
  });
  asking.wait();
  ui_.Shutdown();  // the window goes: the UI thread never serves the prompt
  run.reset();     // joins
  EXPECT_FALSE(shown);
  EXPECT_FALSE(answered);
}

}  // namespace
