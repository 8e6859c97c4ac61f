// Work handed to the UI thread, and the release of waiting workers when the window goes: the
// UI thread must be able to join a worker that waits on it.
#include "ui/ui_thread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <atomic>
#include <latch>
#include <thread>

#include "broadcast_thrd.h"

namespace {

TEST(UiInvoker, RunBlockingRunsOnTheUiThreadAndWaitsForIt) {
  QObject context;
  ui::UiInvoker invoker(&context);
  std::thread::id ran_on;
  bool result = false;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    result = invoker.RunBlocking([&] { ran_on = std::this_thread::get_id(); });
    returned = true;
  });
  while (!returned) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // On the UI thread itself the work runs at once.
  int runs = 0;
  EXPECT_TRUE(invoker.RunBlocking([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
}

TEST(UiInvoker, PostRunsLaterUnlessShutdownComesFirst) {
  QObject context;
  ui::UiInvoker invoker(&context);
  int runs = 0;
  invoker.Post([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  QApplication::processEvents();
  EXPECT_EQ(runs, 1);
  invoker.Post([&] { ++runs; });
  invoker.Shutdown();
  QApplication::processEvents();
  EXPECT_EQ(runs, 1);
}

TEST(UiInvoker, ShutdownReleasesAWaitingWorkerWithoutRunningItsWork) {
  QObject context;
  ui::UiInvoker invoker(&context);
  std::latch calling(1);
  bool result = true;
  bool work_ran = false;
  std::thread worker([&] {
    calling.count_down();
    result = invoker.RunBlocking([&] { work_ran = true; });
  });
  calling.wait();
  invoker.Shutdown();  // the UI thread processes no event meanwhile: only this can free it
  worker.join();
  QApplication::processEvents();
  EXPECT_FALSE(result);
  EXPECT_FALSE(work_ran);
  EXPECT_FALSE(invoker.RunBlocking([&] { work_ran = true; }));
  EXPECT_FALSE(work_ran);
}

TEST(BroadcastThrd, EndsWhileItsFirstStepWaitsOnTheUiThread) {
  // No link but loopback in this namespace: whatever the search finds, its first step waits on
  // the UI thread, which never serves it here.
  QObject context;
  ui::UiInvoker invoker(&context);
  std::atomic<bool> stop{false}, restart{false}, done{false};
  int calls = 0;
  SearchClient client;
  client.clear_found = [&] { ++calls; };
  client.add_found = [&](const DeviceRecord&) { ++calls; };
  client.add_devices = [&](std::vector<DeviceRecord>) { ++calls; };
  {
    BroadcastThrd search(invoker, client, std::nullopt, stop, restart, done);
    invoker.Shutdown();
  }  // joined here
  EXPECT_TRUE(done);
  QApplication::processEvents();
  EXPECT_EQ(calls, 0);
}

}  // namespace
