// The debug console's main window: the module's information and status trees, the debug text,
// the AP commands, the log, and the four timers that pick up what the workers did. The UI thread
// never waits on the network: attach, queries, AP commands, connects, status runs, searches and
// downloads run on workers, and each hands its result back as a completion.
#pragma once

#include <QMainWindow>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "command_line.h"
#include "debug_channel.h"
#include "device_entry.h"
#include "status_view.h"
#include "ui/ui_thread.h"
#include "worker.h"

class QAction;
class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QTimer;
class QTreeWidget;
class TProgressDlg;
class TSListDlg;
class TSetupCfgDlg;
class TStatusForm;
class TUpgRepDlg;

// Bits of ConsoleState.
enum : uint8_t {
  ApRunning = 1 << 0,
  ApStopped = 1 << 1,
  Logging = 1 << 2,
  LogReady = 1 << 3,
  Connected = 1 << 4,
};

// The memo is cleared, never trimmed, before it would reach this many characters.
inline constexpr int kMemoLimit = 35000;

class TFTracedesk : public QMainWindow {
 public:
  // args: the parsed command line, or null for a start without arguments (the search list opens
  // when the window shows).
  explicit TFTracedesk(const ConsoleCommandLine* args);
  ~TFTracedesk() override;

  // Start-up with the module that the start-up search found: attach, connect, fill the trees,
  // then show the window; a failure ends the program (ended(0)).
  void StartWithModule(const DeviceEntry& found);
  // The search list's OK: attach the chosen module and start monitoring.
  void AttachChosen(const DeviceEntry& chosen);

  // Commands.
  void MManualStartClick();
  void MManualStopClick();
  void MFlushMonitorClick();
  void MStartLogClick();
  void MStopLogClick();
  void MSetupClick();
  void MDownloadAPClick();
  void Exit2Click();

  // Timers.
  void MonitorTimeTimer();
  void StatTimeTimer();
  void LogTimerTimer();
  void BrdTimerTimer();

  // Called once when the program should end (the window closed, or a start-up failure).
  void SetOnEnded(std::function<void()> ended) { on_ended_ = std::move(ended); }

  // State, for the tests.
  uint8_t State() const { return state_; }
  const DeviceEntry& Device() const { return device_; }
  bool HasModule() const { return has_module_; }
  // No worker of the window runs.
  bool Idle() const;
  const QString& LogPath() const { return log_path_; }
  QString ChannelState() const;
  QString PanelText() const;
  int RefreshPeriod() const { return refresh_period_; }
  const QString& LogBaseName() const { return log_base_name_; }
  void SetLogFolder(const QString& folder) { log_dir_ = folder; }
  // The memo's text and the pieces written to the log so far (UI thread).
  QString MemoText() const;

  QTreeWidget* DeviceTreeView;
  QTreeWidget* StatTreeView;
  QPlainTextEdit* DebugMemo;
  QTimer* MonitorTime;
  QTimer* StatTime;
  QTimer* LogTimer;
  QTimer* BrdTimer;
  QFileDialog* SaveDialog;
  QFileDialog* OpenDlg;
  TSetupCfgDlg* SetupCfgDlg;
  TStatusForm* StatusForm;
  TProgressDlg* ProgressDlg;
  TUpgRepDlg* UpgRepDlg;
  TSListDlg* SListDlg = nullptr;

  QAction* MSetup;
  QAction* Exit2;
  QAction* MDownloadAP;
  QAction* MManualStart;
  QAction* MManualStop;
  QAction* MFlushMonitor;
  QAction* MStartLog;
  QAction* MStopLog;
  QAction* Logbut;

 private:
  void BuildActions();
  void BuildMenus();
  void BuildPanes();
  void showEvent(QShowEvent* event) override;  // FormShow
  void closeEvent(QCloseEvent* event) override;  // FormClose

  // Attach (on a worker), then then(success) on the UI thread.
  void AttachDevice(const DeviceEntry& entry, std::function<void(bool)> then);
  // After an attach: monitoring state, and the channel in Running mode.
  void StartMonitoring(std::function<void(bool)> then);
  void SetCaption();
  // Connect (on a worker) with the Connect window shown; then(success). resume: the reader starts
  // at once.
  void ConnectDebugPort(bool resume, std::function<void(bool)> then);
  void CloseDebugChannel();
  void ChannelNotified(int id);
  void ChannelEnded(int id);
  // Takes what the reader handed over into the memo and the log.
  void DrainChannel();
  void AppendDebugText(const std::vector<std::vector<uint8_t>>& pieces);
  void ShowMemoText();
  void WriteLog(const std::string& bytes);
  void StopLogging();

  bool GetPassword();
  std::optional<uint32_t> Address() const { return device_.info.reply_address; }
  void ShowFailures(const std::vector<DeviceFailure>& failures, bool with_address);
  void ApStoppedByCommand();
  void RefreshCommands();
  void SetChannelState(const QString& text);

  // Status runs.
  void FillStatusTree();
  void RunStatus(bool rebuild);
  void StatusDone(const StatusRun& run);

  // AP download.
  void RunApDownload(const std::string& path);
  void DownloadDone();
  void ProgressCancel();
  void Reattach();
  static int ApDownloadProgressProc(int code, int phase, int percent, int user);

  // Closing: releases and joins every worker, closes the channel and the log.
  void ShutDown();
  // Closing in Developing mode: the AP that Start ran is stopped first.
  void StopApThenClose();
  void End();

  ui::UiInvoker ui_{this};
  const bool started_with_arguments_;
  DeviceEntry device_;
  DeviceEntry attaching_;  // the attach worker's own while it runs
  bool has_module_ = false;
  uint8_t state_ = 0;
  bool run_mode_ = false;
  std::atomic<int> ap_status_{1};
  char password_[16] = {};
  QString log_base_name_ = "TVN";
  int refresh_period_ = 1;

  // Debug channel.
  std::unique_ptr<DebugThrd> channel_;
  int channel_id_ = 0;
  bool channel_ended_ = false;  // handled for this connection
  bool close_pending_ = false;  // an AP stop closes the channel after its second
  std::atomic<bool> connect_cancel_{false};
  int memo_length_ = 0;      // characters shown and pending
  QString memo_pending_;     // text not yet in the memo
  bool memo_clear_ = false;  // the memo is cleared before the pending text goes in
  QTimer* memo_timer_;

  // Log.
  QString log_dir_;
  QString log_path_;
  kit::UniqueFd log_fd_;
  QLabel* panel1_;
  QLabel* panel2_;
  int logbut_image_ = 7;

  // Status.
  int socket_count_ = -1;
  int route_count_ = -1;
  bool status_complete_ = false;
  std::atomic<bool> status_stop_timer_{false};

  // Download.
  struct Download {
    std::atomic<bool> in_progress{false};
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<int> position{0};  // of 20, never back
    std::thread::id transfer_thread;
  } download_;
  bool reattach_pending_ = false;
  bool end_after_download_ = false;

  Worker command_;   // attach, Start, Stop
  Worker connect_;   // connects
  Worker poll_;      // AP status
  Worker status_;    // UpdateStat
  Worker upgrade_;   // Upgrthrd

  bool list_shown_ = false;
  bool closing_ = false;
  bool stop_on_close_done_ = false;
  bool shut_down_ = false;
  std::function<void()> on_ended_;
};
