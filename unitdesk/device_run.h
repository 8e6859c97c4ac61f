// A device operation (login, configuration, download, ...) run on a worker thread, so that the
// window that started it stays painted. While it runs, user input to that window is held off;
// prompts and messages still come on the UI thread, through OnUi, while the worker waits for them.
//
// One run at a time. The owner destroys (or Joins) it after shutting down the UI invoker, so that
// a worker waiting on the UI thread is released before the UI thread waits for the worker.
#pragma once

#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;
class QWidget;

namespace ui {
class UiInvoker;
}

class DeviceRun {
 public:
  using Work = std::function<void(DeviceRun& run)>;

  explicit DeviceRun(ui::UiInvoker& ui);
  ~DeviceRun();  // Stop, then Join
  DeviceRun(const DeviceRun&) = delete;
  DeviceRun& operator=(const DeviceRun&) = delete;

  // UI thread. Starts work on a worker and returns at once; input to held (its window and the
  // widgets and menus in it, but no dialog of its own) is dropped until the work has ended, and
  // then done runs on the UI thread. False, nothing started, while another run goes on, and when
  // no thread can start (which is shown, owner: held).
  bool Start(QWidget* held, Work work, std::function<void()> done = {});
  // UI thread. Runs work on a worker and returns when it has ended; the event loop runs meanwhile
  // (painting, timers, the prompts of OnUi), with input to held dropped. False, as Start.
  bool Run(QWidget* held, Work work);

  // True from Start until the work has ended (the UI thread may poll it to disable commands).
  bool Running() const { return running_; }

  // Asks the work to end at its next step: Stopping() turns true and Pause returns at once.
  void Stop();
  // UI thread: waits for the worker of a run that has ended or was stopped.
  void Join();

  // ---- for the work, on the worker ----
  bool Stopping() const { return stop_; }
  // Runs fn on the UI thread and waits for it. False (fn not run) once the window shuts down.
  bool OnUi(const std::function<void()>& fn);
  // Waits; false when Stop came first.
  bool Pause(std::chrono::milliseconds time);

 private:
  class InputHold;

  ui::UiInvoker& ui_;
  std::unique_ptr<InputHold> hold_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::thread thread_;
  std::shared_ptr<int> alive_;  // a queued end of a run checks that this object still lives
};
