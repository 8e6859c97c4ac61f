// The main window's state of a download run, beside the run's worker.
#pragma once

#include <chrono>
#include <memory>

#include "upgrade_thrd.h"

struct DownloadState {
  int type = kDownloadAp;
  int count = 0;  // modules selected when the run started
  bool running = false;  // the timer moves the bar and picks up the end
  int last_step = 0;
  std::unique_ptr<ProgressInfo> progress;
  std::unique_ptr<UpgradeThrd> thread;
  // A search that waits until the run has ended and its report has closed.
  bool search_due = false;
  std::chrono::steady_clock::time_point search_not_before{};
  bool report_open = false;
};
