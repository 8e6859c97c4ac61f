// The download commands of the main window, the progress step of its timer and the dialogs'
// handlers; the run itself is UpgradeThrd's, on the device-run worker.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "clear_ap_dlg.h"
#include "device_columns.h"
#include "downloads.h"
#include "fact_def_dlg.h"
#include "loc_rep_dlg.h"
#include "manager.h"
#include "progress_dlg.h"
#include "ui/close_signals.h"
#include "ui/message.h"
#include "upg_rep_dlg.h"

namespace {

using namespace std::chrono_literals;

// Both tables are indexed with type - 1, so their order must follow the values of the download
// types, the first of which is 1.
const char* const kFilters[] = {"AP file(*.ap)", "Kernal file(*.rom)", "Firmware file(*.frm)"};
const char* const kCaptions[] = {"Upgrade AP", "Upgrade Kernel", "Upgrade Firmware"};

}  // namespace

// Runs once from the constructor, after BuildActions, since the actions connected here must exist.
// It must also come before BrdTimer starts, because each tick dereferences download_.
void TFManager::BuildDeviceCommandDialogs() {
  download_ = std::make_unique<DownloadState>();
  ProgressDlg = new TProgressDlg(this);
  UpgRepDlg = new TUpgRepDlg(this);
  LocRepDlg = new TLocRepDlg(this);
  ClearApDlg = new TClearApDlg(this);
  FactDefDlg = new TFactDefDlg(this);
  OpenDlg = new QFileDialog(this);
  OpenDlg->setFileMode(QFileDialog::ExistingFile);
  OpenDlg->setOption(QFileDialog::DontUseNativeDialog);
  OpenDlg->setNameFilters({kFilters[0], kFilters[1], kFilters[2]});
  // Stop, Close and the end of the report all arrive at the same handler, which tells them apart
  // by the state of the run.
  ProgressDlg->OnClose = [this] { ProgressDlgClose(); };
  UpgRepDlg->CloseHandler = [this] { ProgressDlgClose(); };

  connect(MAPDownload, &QAction::triggered, this, [this] { MAPDownloadClick(); });
  connect(MKernel, &QAction::triggered, this, [this] { MKernelClick(); });
  connect(MFirmware, &QAction::triggered, this, [this] { MFirmwareClick(); });
  connect(MLocate, &QAction::triggered, this, [this] { MLocateClick(); });
  connect(MAFactoryDef, &QAction::triggered, this, [this] { MAFactoryDefClick(); });
  connect(MACleanAP, &QAction::triggered, this, [this] { MACleanAPClick(); });
}

// True means refused, with the message already shown, so the caller just returns.
bool TFManager::SelectedShareAnOpenConsoleAddress() {
  for (int index : SelectedRecords()) {
    if (OpenConsoleHasAddress(records_[index].info.reply_address)) {
      ui::ShowMessage(this,
                      "Please make sure only one unique IP address Tervion SDK device with TCP.",
                      "Warning", ui::Icon::Warning);
      return true;
    }
  }
  return false;
}

void TFManager::MAPDownloadClick() { StartDownload(kDownloadAp); }
void TFManager::MKernelClick() { StartDownload(kDownloadKernel); }
void TFManager::MFirmwareClick() { StartDownload(kDownloadFirmware); }

void TFManager::StartDownload(int type) {
  const std::vector<int> selected = SelectedRecords();
  // Both flags are needed: the worker may have ended while download_->running still waits for the
  // timer to pick up the result from the objects replaced below.
  if (selected.empty() || device_run_.Running() || download_->running) return;
  if (SelectedShareAnOpenConsoleAddress()) return;
  download_->type = type;
  OpenDlg->selectNameFilter(kFilters[type - 1]);
  if (OpenDlg->exec() != QDialog::Accepted || OpenDlg->selectedFiles().isEmpty()) return;
  // The path goes on as the file system's bytes, whole.
  const std::string path = QFile::encodeName(OpenDlg->selectedFiles().first()).toStdString();
  if (!CheckDownloadFile(type, path)) {
    ui::ShowMessage(this, "File type error!", "Error", ui::Icon::Warning);
    return;
  }

  DownloadState& d = *download_;
  d.count = static_cast<int>(selected.size());
  d.progress = std::make_unique<ProgressInfo>();
  d.thread = std::make_unique<UpgradeThrd>(type, path, records_, selected, *d.progress, restart_,
                                           ProgressDlg);
  d.last_step = 0;
  ProgressDlg->setWindowTitle(kCaptions[type - 1]);
  // Each module has an equal share of the bar: with a step size of 100, three modules would give a
  // range of 0 to 300.
  ProgressDlg->ProgressBar->setRange(0, UpgradeStepSize(type) * d.count);
  ProgressDlg->ProgressBar->setValue(0);
  ProgressDlg->CancelBtn->setText("Stop");
  ProgressDlg->ServName->clear();
  ProgressDlg->IPAddr->clear();
  ProgressDlg->Status->clear();
  // The work is a std::function, which must be copyable and so cannot own the unique_ptr. The
  // object stays in download_ until a later download replaces it.
  UpgradeThrd* thread = d.thread.get();
  if (!device_run_.Start(this, [thread](DeviceRun& run) { thread->RunUpgrade(run); })) {
    d.thread.reset();
    d.progress.reset();
    return;
  }
  // Set after Start without a race, since the timer that reads it runs on this same thread and
  // first ticks again inside exec.
  d.running = true;
  ProgressDlg->exec();
  if (type == kDownloadAp) DueSearch(0ms);
}

// Only notes the wish; DownloadTimerStep starts the search once nothing stands in its way. A later
// call replaces the time set by an earlier one.
void TFManager::DueSearch(std::chrono::milliseconds delay) {
  download_->search_due = true;
  download_->search_not_before = std::chrono::steady_clock::now() + delay;
}

void TFManager::ProgressDlgClose() {
  DownloadState& d = *download_;
  if (d.progress && d.progress->done && !d.running) {  // the timer has taken the end over
    if (d.type != kDownloadAp || restart_) DueSearch(1000ms);
    // Cleared so that closing the other dialog of the same run does not ask for the search again.
    d.progress->done = false;
  } else {
    // The run goes on until its next transfer callback or its next module.
    StopUpgradeTransfers();
    device_run_.Stop();
  }
  // Ends the exec in StartDownload. After a Stop the worker may still be winding down; running
  // stays set, so the timer goes on watching for its end.
  if (ProgressDlg->isVisible()) ProgressDlg->done(QDialog::Rejected);
}

void TFManager::DownloadTimerStep() {
  DownloadState& d = *download_;
  if (d.running && d.progress) {
    ProgressInfo& p = *d.progress;
    {
      std::lock_guard lock(p.mutex);
      ProgressDlg->ServName->setText(p.name);
      ProgressDlg->IPAddr->setText(p.address);
    }
    ProgressDlg->Status->setText("Upgrading");
    const int c = UpgradeStepSize(d.type);
    QProgressBar* bar = ProgressDlg->ProgressBar;
    // last_step carries the creep's state from one tick to the next, and the clamp keeps the bar
    // within its range.
    bar->setValue(std::min(bar->maximum(), CreepPosition(c, p.started, bar->value(), &d.last_step)));
    // Running turns false only on this thread, after the worker has been joined, so FinishDownload
    // reads records that the run no longer writes.
    if (p.done && !device_run_.Running()) FinishDownload();
  }
  // Nor while a dialog is open (the next command's file dialog, the configuration, a message):
  // the search would empty the list under the command that opened it.
  if (d.search_due && !d.running && !d.report_open && !device_run_.Running() &&
      QApplication::activeModalWidget() == nullptr &&
      std::chrono::steady_clock::now() >= d.search_not_before) {
    // Cleared before the search is queued, or the next tick could queue a second one.
    d.search_due = false;
    // Not inside this tick: the search's own dialog is closed by the ticks that follow.
    QTimer::singleShot(0, this, [this] { MBroadcastClick(); });
  }
}

void TFManager::FinishDownload() {
  DownloadState& d = *download_;
  ProgressDlg->ProgressBar->setValue(UpgradeStepSize(d.type) * d.count);
  // From here on ProgressDlgClose takes the button as Close and no longer as Stop.
  d.running = false;
  ProgressDlg->CancelBtn->setText("Close");
  ProgressDlg->Status->setText("Finish");
  d.last_step = 0;
  if (ui::SignalledToClose()) return;  // the program ends: nobody reads the report
  UpgRepDlg->Clear();
  for (int index : d.thread->Selected()) {
    DeviceRecord& r = records_[index];
    UpgRepDlg->AddRow(QString::fromLatin1(r.module_name, qstrnlen(r.module_name, sizeof r.module_name)),
                      DeviceAddressText(r), r.fail ? "Fail" : "Ok");
    // The mark is shown once; left set, it would turn up as a failure in the next report.
    r.fail = 0;
  }
  // Set before the report is queued, so that no tick in between starts a due search. The report
  // opens outside this tick because BrdTimer does not fire again while its own handler is still
  // running.
  d.report_open = true;
  QTimer::singleShot(0, this, [this] {
    UpgRepDlg->exec();
    download_->report_open = false;
  });
}
