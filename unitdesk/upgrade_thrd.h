// Downloads of an AP, kernel or firmware file into the selected modules: the file checks, the
// run on the download worker (login, stop the AP, stream the file, logout, per module in list
// order), and the time-driven creep of the progress bar that the main window's timer shows.
#pragma once

#include <QString>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "device_record.h"

class DeviceRun;
class QWidget;

enum DownloadType { kDownloadAp = 1, kDownloadKernel = 2, kDownloadFirmware = 3 };

// Bar units per module: 20 (AP), 250 (kernel), 270 (firmware).
int UpgradeStepSize(int type);

// One timer tick of the bar, with c the step size and s the modules that had logged in when the
// current one did: a new s jumps to c x s; otherwise the bar creeps by one up to 90 % of the
// current module's step, c x s + c x 9 / 10, and waits there.
int CreepPosition(int c, int s, int position, int* last_step);

// Whether the file may be sent as the type: a regular file (nothing else is opened, so a pipe never
// holds the window), and an AP file begins "AP" or "ap"; a kernel file holds a byte at least; a
// firmware file (and a kernel file in the firmware format, "*FRM") has the magic and two section
// entries of a known type that lie within the file.
bool CheckDownloadFile(int type, const std::string& path);

// The AP name a download leaves in the record: the file name with everything after its first dot
// replaced by "exe" (blink.ap gives blink.exe; a name without a dot gets ".exe"), cut to 39
// bytes.
std::string ApNameOfPath(const std::string& path);

// What the worker tells the timer about the run.
struct ProgressInfo {
  std::mutex mutex;
  QString address;  // the current module's
  QString name;
  std::atomic<int> started{0};  // modules that had logged in when the current one did
  std::atomic<bool> done{false};
};

// ProgressProc of every transfer of a run: 1 goes on, 0 (after StopUpgradeTransfers) ends the
// transfer with -4.
int UpgradeProgressProc(int code, int phase, int percent, int user);
void StopUpgradeTransfers();

class UpgradeThrd {
 public:
  // records outlives the run; selected are the record indexes in list order; messages and prompts
  // get owner as their parent.
  UpgradeThrd(int type, std::string path, std::vector<DeviceRecord>& records,
              std::vector<int> selected, ProgressInfo& progress, std::atomic<bool>& restart,
              QWidget* owner);

  // The run, on the worker of run; ends with progress.done set.
  void RunUpgrade(DeviceRun& run);

  int Type() const { return type_; }
  const std::vector<int>& Selected() const { return selected_; }

 private:
  // The transfer of one module, after its login; the library's result.
  int Transfer(DeviceHandle handle);

  int type_;
  std::string path_;  // file-system bytes, as chosen
  std::vector<DeviceRecord>& records_;
  std::vector<int> selected_;
  ProgressInfo& progress_;
  std::atomic<bool>& restart_;
  QWidget* owner_;
};
