/*
 * Runs the console's main window around one attached module: its device and status trees, its
 * debug text in a memo and an optional log, and the start, stop and download of its application.
 * Blocking module calls run on five workers, which get copies of what they need and hand back a
 * completion that changes the window. The bits of state_, has_module_ and reattach_pending_ decide
 * which commands and timers may act. Control goes from AttachDevice to StartMonitoring and then to
 * timers and clicks. ShutDown joins the workers before it releases the handles they use.
 */
#include "tracedesk.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "ap_download.h"
#include "console_dialogs.h"
#include "console_tables.h"
#include "debug_log.h"
#include "device_view.h"
#include "search_list.h"
#include "shared/dotted.h"
#include "shared/file_type.h"
#include "shared/iphelp.h"
#include "shared/status_form.h"
#include "ui/message.h"
#include "ui/scale.h"

namespace {

constexpr int kApFileScale = 20;  // progress bar range of an AP download
constexpr size_t kDrainBatch = 1024;  // pieces of the debug text taken per turn of the event loop
constexpr int kMemoUpdateMs = 50;

// The tool bar's images, drawn here: 0 start, 1 stop, 2 clear, 3 start log, 4 stop log, 5 setup,
// 7 and 8 the logging indicator's two frames (8 also downloads).
QIcon ToolImage(int index) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 0:
      p.setBrush(QColor(0, 150, 0));
      p.drawPolygon(QPolygon({QPoint(4, 2), QPoint(13, 8), QPoint(4, 14)}));
      break;
    case 1:
      p.setBrush(QColor(200, 0, 0));
      p.drawRect(3, 3, 10, 10);
      break;
    case 2:
      p.setBrush(Qt::white);
      p.drawRect(3, 1, 10, 14);
      p.drawLine(5, 5, 11, 11);
      p.drawLine(11, 5, 5, 11);
      break;
    case 3:
    // Both log images share the disk drawing; index 4 adds the red stroke across it.
    case 4:
      p.setBrush(QColor(40, 60, 160));
      p.drawRect(2, 2, 12, 12);
      p.setBrush(Qt::white);
      p.drawRect(5, 2, 6, 5);
      if (index == 4) {
        p.setPen(QPen(QColor(200, 0, 0), 2));
        p.drawLine(2, 14, 14, 2);
      }
      break;
    case 5:
      p.setBrush(Qt::gray);
      p.drawEllipse(2, 2, 12, 12);
      p.setBrush(Qt::white);
      p.drawEllipse(6, 6, 4, 4);
      break;
    case 7:
      p.setBrush(QColor(220, 0, 0));
      p.drawEllipse(3, 3, 10, 10);
      break;
    default:
      p.setBrush(QColor(0, 100, 200));
      p.drawPolygon(QPolygon({QPoint(8, 14), QPoint(2, 7), QPoint(6, 7), QPoint(6, 2),
                              QPoint(10, 2), QPoint(10, 7), QPoint(14, 7)}));
      break;
  }
  return QIcon(pixmap);
}

// A negative image leaves the action without an icon, and a null hint leaves the tool tip that Qt
// derives from the caption.
QAction* MakeAction(QObject* parent, const char* caption, int image, const char* hint) {
  auto* action = new QAction(QString::fromLatin1(caption), parent);
  if (image >= 0) action->setIcon(ToolImage(image));
  if (hint != nullptr) action->setToolTip(QString::fromLatin1(hint));
  return action;
}

// The download whose ProgressProc runs; one download at a time.
std::mutex g_download_lock;
// The progress callback is static and has no window to work on, so it finds the running download
// here. The pointers lead into the window's download_ and are read and replaced only under
// g_download_lock; a null stop means that no transfer runs.
struct DownloadHook {
  std::atomic<bool>* stop;
  std::atomic<int>* position;
  std::thread::id thread;
};
DownloadHook g_download{};

}  // namespace

// The arguments are only tested for null here: without them the search list is created and
// supplies the module, with them the caller passes one to StartWithModule.
TFTracedesk::TFTracedesk(const ConsoleCommandLine* args)
    : started_with_arguments_(args != nullptr) {
  setWindowTitle("TQSDK Debugger");
  resize(ui::ScaleSize(544, 396));
  BuildActions();
  BuildMenus();
  BuildPanes();

  SetupCfgDlg = new TSetupCfgDlg(this);
  // It has no parent that would delete it, so the destructor does.
  StatusForm = new TStatusForm(nullptr, 200, 76);
  ProgressDlg = new TProgressDlg(this);
  UpgRepDlg = new TUpgRepDlg(this);
  connect(ProgressDlg->CancelBtn, &QPushButton::clicked, this, [this] { ProgressCancel(); });
  // Escape and the close box reject the dialog, so they act like its button.
  connect(ProgressDlg, &QDialog::rejected, this, [this] { ProgressCancel(); });
  connect(UpgRepDlg->OKBtn, &QPushButton::clicked, UpgRepDlg, &QDialog::accept);
  // However the report closes (OK, Escape, its close box), the download's end follows.
  connect(UpgRepDlg, &QDialog::finished, this, [this] { ProgressCancel(); });
  SaveDialog = new QFileDialog(this);
  SaveDialog->setOption(QFileDialog::DontUseNativeDialog);
  SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog->setDefaultSuffix("log");
  SaveDialog->setNameFilter("Log file(*.log)");
  OpenDlg = new QFileDialog(this);
  OpenDlg->setOption(QFileDialog::DontUseNativeDialog);
  OpenDlg->setFileMode(QFileDialog::ExistingFile);
  OpenDlg->setNameFilters({"AP file(*.ap)", "Kernal file(*.rom)", "Firmware file(*.frm)"});

  // Timers made here do not run yet. StatTime waits for StartMonitoring, which also replaces its
  // interval with the refresh period, and LogTimer waits for a log to start.
  auto timer = [this](int ms, void (TFTracedesk::*handler)()) {
    auto* t = new QTimer(this);
    t->setInterval(ms);
    connect(t, &QTimer::timeout, this, handler);
    return t;
  };
  MonitorTime = timer(200, &TFTracedesk::MonitorTimeTimer);
  StatTime = timer(1000, &TFTracedesk::StatTimeTimer);
  LogTimer = timer(500, &TFTracedesk::LogTimerTimer);
  BrdTimer = timer(100, &TFTracedesk::BrdTimerTimer);
  memo_timer_ = new QTimer(this);
  memo_timer_->setSingleShot(true);
  memo_timer_->setInterval(kMemoUpdateMs);
  connect(memo_timer_, &QTimer::timeout, this, [this] { ShowMemoText(); });
  MonitorTime->start();
  BrdTimer->start();
  log_dir_ = QDir::currentPath();
  IphelpInit();
  RefreshCommands();
  if (!started_with_arguments_) SListDlg = new TSListDlg(this, true);
}

// The workers must have ended before the members they use go away. ShutDown also hides StatusForm,
// so the form is deleted after it.
TFTracedesk::~TFTracedesk() {
  ShutDown();
  delete StatusForm;
}

void TFTracedesk::BuildActions() {
  MSetup = MakeAction(this, "&Setup", 5, "Setup");
  Exit2 = MakeAction(this, "&Exit", -1, nullptr);
  MDownloadAP = MakeAction(this, "&Download AP", 8, "Download AP");
  MManualStart = MakeAction(this, "&Start", 0, "Start Application");
  MManualStop = MakeAction(this, "&Stop", 1, "Stop Application");
  MFlushMonitor = MakeAction(this, "&Clear Debug Window", 2, "Clear Debug Window");
  MStartLog = MakeAction(this, "&Start Debug Log", 3, "Start Debug Log");
  MStopLog = MakeAction(this, "&Stop Debug Log", 4, "Stop Debug Log");
  // The indicator is not connected to anything; it shows only while a log runs.
  Logbut = MakeAction(this, "Logging", 7, "Logging");
  Logbut->setVisible(false);
  connect(MSetup, &QAction::triggered, this, [this] { MSetupClick(); });
  connect(Exit2, &QAction::triggered, this, [this] { Exit2Click(); });
  connect(MDownloadAP, &QAction::triggered, this, [this] { MDownloadAPClick(); });
  connect(MManualStart, &QAction::triggered, this, [this] { MManualStartClick(); });
  connect(MManualStop, &QAction::triggered, this, [this] { MManualStopClick(); });
  connect(MFlushMonitor, &QAction::triggered, this, [this] { MFlushMonitorClick(); });
  connect(MStartLog, &QAction::triggered, this, [this] { MStartLogClick(); });
  connect(MStopLog, &QAction::triggered, this, [this] { MStopLogClick(); });
}

// Menus and tool bar share the same QAction objects, so enabling or disabling one in
// RefreshCommands changes both places.
void TFTracedesk::BuildMenus() {
  QMenu* config = menuBar()->addMenu("&Config");
  config->addAction(MSetup);
  config->addSeparator();
  config->addAction(Exit2);
  QMenu* application = menuBar()->addMenu("&Application");
  application->addActions({MDownloadAP, MManualStart, MManualStop, MFlushMonitor});
  QMenu* log = menuBar()->addMenu("&Log");
  log->addActions({MStartLog, MStopLog});

  QToolBar* bar = addToolBar("ToolBar1");
  bar->setMovable(false);
  bar->addAction(MSetup);
  bar->addSeparator();
  bar->addActions({MDownloadAP, MManualStart, MManualStop, MFlushMonitor});
  bar->addSeparator();
  bar->addActions({MStartLog, MStopLog});
  bar->addSeparator();
  auto* gap = new QWidget(bar);
  gap->setFixedWidth(ui::ScaleX(16));
  bar->addWidget(gap);
  bar->addAction(Logbut);

  panel1_ = new QLabel("Status", this);
  panel1_->setMinimumWidth(ui::ScaleX(50));
  panel2_ = new QLabel(this);
  panel2_->setTextFormat(Qt::PlainText);
  statusBar()->addWidget(panel1_);
  statusBar()->addWidget(panel2_, 1);
}

void TFTracedesk::BuildPanes() {
  auto tree = [this](const char* header) {
    auto* t = new QTreeWidget(this);
    t->setHeaderLabel(header);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return t;
  };
  DeviceTreeView = tree("Tervion Info");
  StatTreeView = tree("Status Info");
  auto* left = new QSplitter(Qt::Vertical, this);
  left->addWidget(DeviceTreeView);
  left->addWidget(StatTreeView);
  DebugMemo = new QPlainTextEdit(this);
  DebugMemo->setReadOnly(true);
  DebugMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  DebugMemo->setTabChangesFocus(false);
  DebugMemo->setAttribute(Qt::WA_InputMethodEnabled, false);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(left);
  split->addWidget(DebugMemo);
  split->setSizes({ui::ScaleX(185), ui::ScaleX(544 - 185)});
  // Extra width goes to the debug text; the trees keep theirs when the window grows.
  split->setStretchFactor(1, 1);
  setCentralWidget(split);
}

// ---- Start-up and attach ----

void TFTracedesk::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window can be shown many times, for example after being minimized. The flag keeps the list
  // from being connected and opened again.
  if (SListDlg == nullptr || list_shown_) return;
  list_shown_ = true;
  connect(SListDlg, &QDialog::finished, this, [this](int result) {
    // Result 2 means that the list was left without a choice, which ends the console.
    if (result == 2) {
      close();
      return;
    }
    AttachChosen(SListDlg->Chosen());
  });
  SListDlg->open();
}

// The worker fills attaching_, while the window goes on reading device_; the completion then
// copies it over. This happens on failure too, so that a handle obtained before the error is kept
// and later detached. The callback gets true only when the whole record was read.
void TFTracedesk::AttachDevice(const DeviceEntry& entry, std::function<void(bool)> then) {
  attaching_ = entry;
  command_.Start(ui_, [this, then]() -> Worker::Completion {
    std::optional<DeviceFailure> failure = ReadDevice(attaching_);
    return [this, then, failure] {
      device_ = attaching_;
      has_module_ = device_.handle >= 0;
      if (failure) ShowConsoleError(std::nullopt, failure->prefix, failure->code);
      then(!failure);
    };
  });
}

// The window stays hidden until both the attach and the monitoring have worked. If either fails,
// the console ends without having been shown.
void TFTracedesk::StartWithModule(const DeviceEntry& found) {
  AttachDevice(found, [this](bool attached) {
    if (!attached) return End();
    StartMonitoring([this](bool monitoring) {
      if (!monitoring) return End();
      FillDeviceTree(DeviceTreeView, device_);
      FillStatusTree();
      SetCaption();
      show();
    });
  });
}

// Here the window is already open, so a failure leaves it open without a module. The result of the
// debug connect is ignored as well: the trees and the caption stay useful without it.
void TFTracedesk::AttachChosen(const DeviceEntry& chosen) {
  AttachDevice(chosen, [this](bool attached) {
    if (!attached) {
      // As after a plain start: no module (its handle stays attached until the window goes).
      has_module_ = false;
      return RefreshCommands();
    }
    FillDeviceTree(DeviceTreeView, device_);
    FillStatusTree();
    StartMonitoring([this](bool) { SetCaption(); });
  });
}

void TFTracedesk::SetCaption() {
  setWindowTitle("TQSDK Debugger - " + ModuleText(device_.module_name) + "(" +
                 DottedText(device_.info.reply_address) + ")");
}

void TFTracedesk::StartMonitoring(std::function<void(bool)> then) {
  // Only an environment_mode of 0 counts as run mode, where the debug port is connected at once
  // and its AP taken as running. Otherwise monitoring is ready immediately and the port waits for
  // the first Start.
  run_mode_ = device_.environment_mode == 0;
  auto finish = [this, then](bool ok) {
    if (ok) {
      state_ |= LogReady;
      StatTime->start(refresh_period_ * 1000);
      MonitorTime->start();
    }
    RefreshCommands();
    then(ok);
  };
  if (!run_mode_) return finish(true);
  ConnectDebugPort(true, [this, finish](bool connected) {
    if (connected) state_ |= ApRunning;
    finish(connected);
  });
}

// ---- Commands and their states ----

bool TFTracedesk::Idle() const {
  // The tests wait on this, so a search in progress counts as work just like a busy worker.
  return !command_.Busy() && !connect_.Busy() && !poll_.Busy() && !status_.Busy() &&
         !upgrade_.Busy() && (SListDlg == nullptr || !SListDlg->Searching());
}

void TFTracedesk::RefreshCommands() {
  // Work that a command would overlap disables it; so does the lack of a module.
  const bool free = has_module_ && !command_.Busy() && !connect_.Busy() &&
                    !download_.in_progress && !reattach_pending_ && !closing_;
  // The clear command starts from its present state and can only be switched on here.
  bool start = false, stop = false, flush = MFlushMonitor->isEnabled();
  if (state_ & ApRunning) {
    start = false;
    stop = true;
    flush = true;
  } else if (state_ & ApStopped) {
    start = true;
    stop = false;
    flush = true;
  } else if (has_module_) {
    // With environment_mode 1, for example, run_mode_ is false and neither AP bit is set yet, so
    // Start is enabled and Stop is not.
    start = !run_mode_;  // Developing mode before the first Start
  }
  MManualStart->setEnabled(free && start);
  MManualStop->setEnabled(free && stop);
  MFlushMonitor->setEnabled(flush || has_module_);
  MSetup->setEnabled(free);
  MDownloadAP->setEnabled(free);
  // LogReady and Logging replace each other when a log starts or stops, so at most one of the two
  // log commands is enabled.
  const bool log_ready = (state_ & LogReady) != 0;
  MStartLog->setEnabled(has_module_ && log_ready && !(state_ & Logging));
  MStopLog->setEnabled(has_module_ && (state_ & Logging));
}

// Commands are refreshed on each tick, even when no poll follows. The poll is skipped while the
// last one is out, and during a download or the reattach after it, when the handle is in use or
// about to be replaced.
void TFTracedesk::MonitorTimeTimer() {
  RefreshCommands();
  if (!(state_ & ApRunning) || !has_module_ || poll_.Busy() || download_.in_progress ||
      reattach_pending_)
    return;
  const DeviceHandle handle = device_.handle;
  poll_.Start(ui_, [this, handle]() -> Worker::Completion {
    int status = 0;
    const int r = dsc_GetAPStatus(handle, &status);
    return [this, r, status] {
      if (r != DSC_OK) {
        // Without this a module that no longer answers would bring up a new message every 200 ms.
        MonitorTime->stop();
        ShowConsoleError(Address(), "Get AP status fail! Error code: ", r);
        return;
      }
      ap_status_ = status;
      // A Stop command may have finished while the query was out, so the state is checked again
      // before the change is acted on.
      if (status != 0 || !(state_ & ApRunning)) return;
      state_ = uint8_t((state_ & ~ApRunning) | ApStopped);
      if ((state_ & Connected) && !close_pending_) {
        // The module's last text still comes in during this second.
        close_pending_ = true;
        // The number changes whenever a channel is opened or closed. If the AP is started again
        // within the second, the delayed close sees another number and leaves the new channel
        // alone.
        const int id = channel_id_;
        QTimer::singleShot(1000, this, [this, id] {
          close_pending_ = false;
          if (id == channel_id_ && (state_ & ApStopped)) CloseDebugChannel();
        });
      }
      RefreshCommands();
    };
  });
}

// The password is asked for once and kept in password_, where an empty text means not known. A
// failed login clears it, so the next command asks again. False means that the user cancelled, and
// the caller must then give up its command.
bool TFTracedesk::GetPassword() {
  if (!device_.HasPassword()) {
    std::memset(password_, 0, sizeof password_);
    return true;
  }
  if (password_[0] != '\0') return true;
  TPasswordDlg dlg(nullptr, DottedText(device_.info.reply_address), ModuleText(device_.module_name));
  if (dlg.exec() != QDialog::Accepted) return false;
  // One byte is held back for the terminator, so a longer entry is cut to fit.
  QByteArray text = dlg.Password->text().toLatin1().left(sizeof password_ - 1);
  std::memset(password_, 0, sizeof password_);
  std::memcpy(password_, text.constData(), size_t(text.size()));
  return true;
}

void TFTracedesk::ShowFailures(const std::vector<DeviceFailure>& failures, bool with_address) {
  for (const DeviceFailure& f : failures)
    ShowConsoleError(with_address ? Address() : std::nullopt, f.prefix, f.code);
}

// Also called when a login or a start fails: the AP then counts as stopped, which closes the
// channel and enables Start again.
void TFTracedesk::ApStoppedByCommand() {
  state_ = uint8_t((state_ & ~ApRunning) | ApStopped);
  if (state_ & Connected) CloseDebugChannel();
  RefreshCommands();
}

// The debug port is connected before the AP runs, with its reader held back, and resumed only
// after the run command has succeeded. Login, run and logout follow on the command worker, and a
// failure or a cancelled prompt closes the channel again.
void TFTracedesk::MManualStartClick() {
  if (!MManualStart->isEnabled()) return;
  ConnectDebugPort(false, [this](bool connected) {
    if (!connected) return;
    if (!GetPassword()) {
      CloseDebugChannel();
      return RefreshCommands();
    }
    const DeviceHandle h = device_.handle;
    const std::string password = password_;
    command_.Start(ui_, [this, h, password]() -> Worker::Completion {
      int r = dsc_Login(h, password.c_str());
      // A refused login is tried once more after a logout, which can clear a session that is still
      // open.
      if (r != DSC_OK) {
        dsc_Logout(h);
        r = dsc_Login(h, password.c_str());
      }
      if (r != DSC_OK)
        return [this, r] {
          ShowConsoleError(Address(), "Login fail! Error code: ", r);
          std::memset(password_, 0, sizeof password_);
          ApStoppedByCommand();
        };
      std::vector<DeviceFailure> failures;
      const int run = dsc_RunOrStopUserAp(h, 1);
      if (run != DSC_OK) failures.push_back({"Run or stop user AP fail! Error code: ", run});
      if (int out = dsc_Logout(h); out != DSC_OK)
        failures.push_back({"Logout fail! Error code: ", out});
      return [this, failures, run] {
        ShowFailures(failures, true);
        // Only the run command decides the outcome: a failed logout is reported, but the AP still
        // counts as running.
        if (run != DSC_OK) return ApStoppedByCommand();
        state_ = uint8_t((state_ & ~ApStopped) | ApRunning);
        ap_status_ = 1;
        if (channel_) channel_->Resume();
        RefreshCommands();
      };
    });
    RefreshCommands();
  });
}

// Closing the window uses this too, when the action may be disabled. Both completions then call
// close again, since closeEvent has put the close off until the stop is over.
void TFTracedesk::MManualStopClick() {
  if (!MManualStop->isEnabled() && !closing_) return;
  if (!GetPassword()) return;
  const DeviceHandle h = device_.handle;
  const std::string password = password_;
  command_.Start(ui_, [this, h, password]() -> Worker::Completion {
    const int r = dsc_Login(h, password.c_str());
    if (r != DSC_OK)
      return [this, r] {
        ShowConsoleError(Address(), "Login fail! Error code: ", r);
        std::memset(password_, 0, sizeof password_);
        ApStoppedByCommand();
        if (closing_) close();
      };
    std::vector<DeviceFailure> failures;
    if (int run = dsc_RunOrStopUserAp(h, 0); run != DSC_OK)
      failures.push_back({"Run or stop user AP fail! Error code: ", run});
    if (int out = dsc_Logout(h); out != DSC_OK)
      failures.push_back({"Logout fail! Error code: ", out});
    return [this, failures] {
      ShowFailures(failures, true);
      ApStoppedByCommand();
      if (closing_) close();
    };
  });
  RefreshCommands();
}

void TFTracedesk::MFlushMonitorClick() {
  // Text waiting for the memo timer must go too, or it would appear just after the clear.
  memo_pending_.clear();
  memo_clear_ = false;
  DebugMemo->clear();
  memo_length_ = 0;
}

void TFTracedesk::Exit2Click() { close(); }

void TFTracedesk::MSetupClick() {
  if (!MSetup->isEnabled()) return;
  SetupCfgDlg->logname->setText(log_base_name_);
  SetupCfgDlg->Flashtime->setText(QString::number(refresh_period_));
  SetupCfgDlg->Bind(&log_base_name_, &refresh_period_);
  if (SetupCfgDlg->exec() != QDialog::Accepted) return;
  // The dialog was given pointers to both fields by Bind, so the period is read after it has
  // closed. A period of 5 gives a tick every 5000 ms.
  StatTime->stop();
  StatTime->start(refresh_period_ * 1000);
}

// ---- Debug channel ----

QString TFTracedesk::ChannelState() const { return panel2_->text(); }
QString TFTracedesk::PanelText() const { return panel1_->text(); }

void TFTracedesk::SetChannelState(const QString& text) { panel2_->setText(text); }

// Opens the debug socket on its own worker and calls then on the UI side with the outcome. With
// resume false the reader stays held until the caller resumes it.
void TFTracedesk::ConnectDebugPort(bool resume, std::function<void(bool)> then) {
  const DeviceEntry entry = device_;
  connect_cancel_ = false;
  StatusForm->StatusStatic->clear();
  StatusForm->show();
  SetChannelState("Connecting");
  connect_.Start(ui_, [this, entry, resume, then]() -> Worker::Completion {
    const DSINFO& d = entry.info;
    if (entry.FoundByBroadcast()) {
      // A module found by broadcast may lie outside the local subnet. The fixed ARP entry and the
      // host route let the connection reach it, so they must exist before the connect. They are
      // removed on failure below, or later by CloseDebugChannel.
      AddStaticArp(d.reply_address, d.mac, d.local_address);
      AddHostRoute(d.reply_address, 0xFFFFFFFFu, d.local_address, d.local_address, 1);
    }
    // The completion is a const closure, so it could not move the socket out of a plain copy;
    // through the shared pointer it can.
    auto result = std::make_shared<ConnectResult>(ConnectDebugSocket(
        d.reply_address,
        [this](int i) {
          // The retry callback comes from the worker, and the label may be touched only on the UI
          // thread.
          ui_.Post([this, i] {
            StatusForm->StatusStatic->setText(QString("Connecting to device. Retry = %1").arg(i));
          });
        },
        connect_cancel_));
    if (!result->fd.valid() && entry.FoundByBroadcast()) {
      DeleteHostRoute(d.reply_address);
      DeleteStaticArp(d.reply_address, d.local_address, d.mac);
    }
    return [this, result, resume, then] {
      StatusForm->hide();
      if (!result->fd.valid()) {
        SetChannelState("Failed");
        if (!result->error.isEmpty()) ShowConsoleMessage(result->error);
        RefreshCommands();
        return then(false);
      }
      // The reader's notices carry this number, so one that is still queued when the channel is
      // replaced is dropped by ChannelNotified.
      const int id = ++channel_id_;
      channel_ended_ = false;
      channel_ = std::make_unique<DebugThrd>(std::move(result->fd), [this, id] {
        ui_.Post([this, id] { ChannelNotified(id); });
      });
      state_ |= Connected;
      SetChannelState("Open");
      if (resume) channel_->Resume();
      RefreshCommands();
      then(true);
    };
  });
  RefreshCommands();
}

void TFTracedesk::CloseDebugChannel() {
  if (!channel_) return;
  // The reader ends before its socket closes; what it handed over still goes to the memo and log.
  channel_->Stop();
  DrainChannel();
  channel_.reset();
  // Notices and delayed closes that still hold the old number are void from here on.
  ++channel_id_;
  if (device_.FoundByBroadcast()) {
    const DSINFO& d = device_.info;
    DeleteHostRoute(d.reply_address);
    DeleteStaticArp(d.reply_address, d.local_address, d.mac);
  }
  state_ &= uint8_t(~Connected);
  // Only an open state turns into "Closed", so "Failed" or another text already shown is kept.
  if (ChannelState() == "Open") SetChannelState("Closed");
}

void TFTracedesk::ChannelNotified(int id) {
  if (id != channel_id_ || !channel_) return;
  // A batch at a time, so that the window stays responsive under a flood.
  bool more = false;
  std::vector<std::vector<uint8_t>> pieces = channel_->Take(kDrainBatch, &more);
  if (!pieces.empty()) AppendDebugText(pieces);
  if (more) {
    // Posting the rest, instead of looping, lets input and timers have their turn between batches.
    ui_.Post([this, id] { ChannelNotified(id); });
    return;
  }
  // The end is handled only when no text is left to take, and once per channel even if more
  // notices arrive.
  if (channel_->Ended() && !channel_ended_) {
    channel_ended_ = true;
    ChannelEnded(id);
  }
}

// The module closed the channel (or a read failed): a stopped AP is the normal end; otherwise the
// channel is made again, once.
void TFTracedesk::ChannelEnded(int id) {
  if (id != channel_id_ || closing_) return;
  const DeviceHandle h = device_.handle;
  // While a reattach is pending the poll is not started at all, and a busy worker refuses it. Both
  // leave asked false, which leads to the retry below.
  const bool asked = !reattach_pending_ && poll_.Start(ui_, [this, h, id]() -> Worker::Completion {
    int status = 0;
    const int r = dsc_GetAPStatus(h, &status);
    return [this, r, status, id] {
      if (id != channel_id_ || closing_) return;
      if (r == DSC_OK) ap_status_ = status;
      if (r == DSC_OK && status == 0) return;  // MonitorTime handles the stop
      CloseDebugChannel();
      SetChannelState("Closed by the module");
      // The channel is made again only for an AP that should be running. The reconnect gets a new
      // number, so this end cannot be handled twice.
      if (!(state_ & ApRunning)) return;
      ConnectDebugPort(true, [](bool) {});
    };
  });
  // The periodic poll is out (or the handle is being renewed): ask once it is back.
  if (!asked) QTimer::singleShot(20, this, [this, id] { ChannelEnded(id); });
}

// Takes all the remaining text in one go, unlike ChannelNotified. Callers use it just before the
// channel or the log closes, when no later turn would collect the rest.
void TFTracedesk::DrainChannel() {
  if (!channel_) return;
  std::vector<std::vector<uint8_t>> pieces = channel_->Take();
  if (!pieces.empty()) AppendDebugText(pieces);
}

void TFTracedesk::AppendDebugText(const std::vector<std::vector<uint8_t>>& pieces) {
  // A piece that would bring the memo to its limit clears the memo first; only what follows the
  // batch's last clear is ever shown, so only that is turned into text.
  size_t first_shown = 0;
  int length = memo_length_;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::vector<uint8_t>& piece = pieces[i];
    // Suppose the limit were 100 and the memo held 90, with pieces of 5, 8 and 4 characters. The
    // first brings it to 95, the second would reach 103 and so clears the memo, and the length
    // ends at 12. Only the last two pieces become text.
    if (length + int(piece.size()) >= kMemoLimit) {
      first_shown = i;
      length = 0;
      memo_clear_ = true;
      memo_pending_.clear();
    }
    // NUL and CR are not shown by MemoTextOf, so they do not count towards the memo's length.
    length += int(std::count_if(piece.begin(), piece.end(),
                                [](uint8_t b) { return b != 0 && b != '\r'; }));
  }
  memo_length_ = length;
  for (size_t i = first_shown; i < pieces.size(); ++i)
    memo_pending_ += MemoTextOf(pieces[i].data(), pieces[i].size());
  // The memo itself is updated a few times a second at most, however fast the text comes.
  if (!memo_timer_->isActive()) memo_timer_->start();

  // The log gets every piece, including those that the memo skipped because of a clear.
  if (!(state_ & Logging)) return;
  std::string log;
  for (const std::vector<uint8_t>& piece : pieces) log += LogBytesOf(piece.data(), piece.size());
  WriteLog(log);
}

void TFTracedesk::ShowMemoText() {
  // The clear comes first, because the pending text was gathered after it.
  if (memo_clear_) DebugMemo->clear();
  memo_clear_ = false;
  if (!memo_pending_.isEmpty()) {
    // A separate cursor adds the text without moving the user's own cursor or selection.
    QTextCursor cursor(DebugMemo->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(memo_pending_);
    memo_pending_.clear();
    DebugMemo->verticalScrollBar()->setValue(DebugMemo->verticalScrollBar()->maximum());
  }
}

QString TFTracedesk::MemoText() const {
  // Text still waiting for the timer is put in first, so the caller sees everything received so
  // far.
  const_cast<TFTracedesk*>(this)->ShowMemoText();
  return DebugMemo->toPlainText();
}

// ---- Log ----

void TFTracedesk::WriteLog(const std::string& bytes) {
  if (!log_fd_.valid() || WriteAll(log_fd_.get(), bytes.data(), bytes.size())) return;
  // A failed write ends the logging; the file keeps what was written.
  const QString path = log_path_;
  StopLogging();
  ShowConsoleMessage("Can't write file : " + path);
}

// Closes the file and goes back to LogReady, so a new log can start. The file and log_path_ are
// left as they are, because MStopLogClick still has to save or remove it.
void TFTracedesk::StopLogging() {
  log_fd_.Reset();
  state_ = uint8_t((state_ & ~Logging) | LogReady);
  LogTimer->stop();
  Logbut->setVisible(false);
  panel1_->setText("Status");
  RefreshCommands();
}

void TFTracedesk::MStartLogClick() {
  if (!MStartLog->isEnabled()) return;
  LogFile log = CreateLogFile(log_dir_, log_base_name_);
  if (!log.fd.valid()) {
    ShowConsoleMessage("Can't open file : " + log.path);
    return;
  }
  log_fd_ = std::move(log.fd);
  log_path_ = log.path;
  state_ = uint8_t((state_ & ~LogReady) | Logging);
  LogTimer->start();
  Logbut->setVisible(true);
  RefreshCommands();
}

void TFTracedesk::LogTimerTimer() {
  panel1_->setText("Logging now....");
  // Alternates between images 7 and 8, which makes the indicator blink.
  logbut_image_ = logbut_image_ == 7 ? 8 : 7;
  Logbut->setIcon(ToolImage(logbut_image_));
}

void TFTracedesk::MStopLogClick() {
  if (!MStopLog->isEnabled()) return;
  // This must come while Logging is still set: text already received but not yet taken then goes
  // into the file before it closes.
  DrainChannel();
  const QString log_path = log_path_;
  StopLogging();
  SaveDialog->setDirectory(log_dir_);
  SaveDialog->selectFile(log_path);
  if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty()) {
    // Leaving the dialog without a choice discards the log.
    QFile::remove(log_path);
    return;
  }
  const QString chosen = SaveDialog->selectedFiles().first();
  // The files are compared, not the texts of their paths. Otherwise another spelling of the log's
  // own path would lead to the removal below and lose the only copy.
  if (SameFile(chosen, log_path)) return;  // saved over itself: it stays
  if (!SaveLogCopy(log_path, chosen)) {
    ShowConsoleMessage("Can't open file : " + chosen);
    return;  // the log stays where it is
  }
  QFile::remove(log_path);
}

// ---- Status ----

void TFTracedesk::FillStatusTree() { RunStatus(true); }

void TFTracedesk::StatTimeTimer() {
  if (!has_module_ || download_.in_progress || reattach_pending_) return;
  // A failed fill left nodes out: the refresh rebuilds.
  RunStatus(!status_complete_);
}

void TFTracedesk::RunStatus(bool rebuild) {
  // A tick during a slow run is dropped, not queued, so runs cannot pile up.
  if (status_.Busy()) return;
  const DeviceEntry entry = device_;
  const int sockets = socket_count_, routes = route_count_;
  status_.Start(ui_, [this, entry, rebuild, sockets, routes]() -> Worker::Completion {
    auto report = [this](const StatusFailure& f) {
      // The run goes on only when the message has been dismissed.
      ui_.RunBlocking([this, f] {
        // Stopped before the message opens, so that no further tick falls due while it waits to be
        // dismissed.
        if (f.stops_timer) StatTime->stop();
        ShowConsoleError(f.with_address ? Address() : std::nullopt, f.failure.prefix,
                         f.failure.code);
      });
    };
    auto run = std::make_shared<StatusRun>(ReadStatus(entry, rebuild, sockets, routes, report));
    return [this, run] { StatusDone(*run); };
  });
}

void TFTracedesk::StatusDone(const StatusRun& run) {
  // A run that ends during a reattach was read through the handle being given up, so its result is
  // dropped.
  if (reattach_pending_) return;
  ShowStatus(StatTreeView, run, device_);
  if (run.rebuild) {
    // A count of -1 matches no real number of entries, so a list that could not be read is not
    // taken for an empty one.
    socket_count_ = run.sockets_read ? int(run.sockets.size()) : -1;
    route_count_ = run.route_count.value_or(-1);
    // Only a rebuild changes this. After an incomplete one, each tick of StatTimeTimer rebuilds
    // again until one gets through.
    status_complete_ = run.complete;
  } else if (!run.complete) {
    // A refresh that stopped part-way leaves the nodes it reached rewritten.
  }
}

// ---- AP download ----

int TFTracedesk::ApDownloadProgressProc(int, int phase, int percent, int) {
  std::lock_guard lock(g_download_lock);
  // Only the transfer's own calls count: a query of another thread neither aborts nor takes the
  // stop.
  if (g_download.stop == nullptr || std::this_thread::get_id() != g_download.thread) return 1;
  if (phase == 20 || phase == 40) {
    // Phase 20 fills the first half of the bar and phase 40 the second. At 50 percent, phase 20
    // gives 5 of 20 and phase 40 gives 10 + 5 = 15.
    const int half = kApFileScale / 2;
    const int position = (phase == 40 ? half : 0) + std::clamp(percent, 0, 100) * half / 100;
    int old = g_download.position->load();
    // The position can only rise; if another value got in first, old is reloaded and compared
    // again.
    while (position > old && !g_download.position->compare_exchange_weak(old, position)) {
    }
  }
  // Returning 0 asks the transfer to abort. The exchange uses up the request, so one stop aborts
  // once.
  return g_download.stop->exchange(false) ? 0 : 1;
}

void TFTracedesk::MDownloadAPClick() {
  if (!MDownloadAP->isEnabled()) return;
  // The status refresh rests while the user chooses a file. Each early return has to start it
  // again; after a real download ProgressCancel does.
  StatTime->stop();
  OpenDlg->selectNameFilter("AP file(*.ap)");
  if (OpenDlg->exec() != QDialog::Accepted || OpenDlg->selectedFiles().isEmpty()) {
    StatTime->start(refresh_period_ * 1000);
    return;
  }
  const QString path = OpenDlg->selectedFiles().first();
  if (!CheckFileType(1, path.toLocal8Bit().constData())) {
    ShowConsoleMessage("File type error!");
    StatTime->start(refresh_period_ * 1000);
    return;
  }
  ProgressDlg->setWindowTitle("Upgrade AP");
  ProgressDlg->ProgressBar->setRange(0, kApFileScale);
  ProgressDlg->ProgressBar->setValue(0);
  ProgressDlg->CancelBtn->setText("Stop");
  ProgressDlg->Status->clear();
  ProgressDlg->IPAddr->setText(DottedText(device_.info.reply_address));
  ProgressDlg->ServName->setText(ModuleText(device_.module_name));
  // The flags are reset before the worker starts, since it writes to them from its own thread.
  download_.done = false;
  download_.stop = false;
  download_.failed = false;
  download_.position = 0;
  download_.in_progress = true;
  RunApDownload(path.toLocal8Bit().toStdString());
  RefreshCommands();
  QTimer::singleShot(300, this, [this] {
    // A download that is over by now, or a window that is closing, needs no progress dialog.
    if (download_.in_progress && !closing_) ProgressDlg->open();
  });
}

void TFTracedesk::RunApDownload(const std::string& path) {
  const DeviceEntry entry = device_;
  const bool ask = entry.HasPassword() && password_[0] == '\0';
  if (!entry.HasPassword()) std::memset(password_, 0, sizeof password_);
  const std::string cached = password_;
  // The worker returns no completion. It reports through the flags in download_, setting done last
  // on each path, and BrdTimerTimer watches for that.
  upgrade_.Start(ui_, [this, entry, ask, cached, path]() -> Worker::Completion {
    std::string password = cached;
    if (ask) {
      bool given = false;
      // AskApDownloadPassword, on the UI thread; a closing window counts as a cancel.
      ui_.RunBlocking([this, &given, &password] {
        given = GetPassword();
        password = password_;
      });
      if (!given) {
        download_.failed = true;
        download_.done = true;
        return nullptr;
      }
    }
    const DeviceHandle h = entry.handle;
    std::vector<std::pair<DeviceFailure, bool>> failures;  // with address
    int r = dsc_Login(h, password.c_str());
    if (r != DSC_OK) {
      download_.failed = true;
      failures.push_back({{"Login fail! Error code: ", r}, true});
      ui_.RunBlocking([this, failures] {
        for (const auto& [f, with] : failures) ShowConsoleError(Address(), f.prefix, f.code);
        std::memset(password_, 0, sizeof password_);
      });
      download_.done = true;
      return nullptr;
    }
    {
      std::lock_guard lock(g_download_lock);
      // The hook must be in place before the library gets the callback, and is emptied only after
      // the callback is removed. The thread number is what tells the transfer's calls from other
      // queries.
      g_download = {&download_.stop, &download_.position, std::this_thread::get_id()};
    }
    dsc_LibSetProc(h, &TFTracedesk::ApDownloadProgressProc, 0);
    dsc_RunOrStopUserAp(h, 0);
    r = dsc_UpgradeAP(h, path.c_str());
    dsc_LibSetProc(h, nullptr, 0);
    {
      std::lock_guard lock(g_download_lock);
      g_download = {};
    }
    if (r != DSC_OK) download_.failed = true;
    // A stop asked for by the user counts as a failed download but needs no error message.
    if (r != DSC_OK && r != DSC_ERR_ABORTED)
      failures.push_back({{"Upgrade AP fail! Error code: ", r}, false});
    if (int out = dsc_Logout(h); out != DSC_OK) {
      failures.push_back({{"Logout fail! Error code: ", out}, true});
      download_.failed = true;
    }
    if (!failures.empty())
      ui_.RunBlocking([this, failures] {
        for (const auto& [f, with] : failures)
          ShowConsoleError(with ? Address() : std::nullopt, f.prefix, f.code);
      });
    download_.done = true;
    return nullptr;
  });
}

void TFTracedesk::BrdTimerTimer() {
  if (!download_.in_progress) return;
  ProgressDlg->Status->setText("Upgrading");
  const int position = download_.position;
  if (position > ProgressDlg->ProgressBar->value()) ProgressDlg->ProgressBar->setValue(position);
  // The flag is set just before the worker returns, so this also waits for the worker itself to be
  // free.
  if (!download_.done || upgrade_.Busy()) return;
  DownloadDone();
}

void TFTracedesk::DownloadDone() {
  ProgressDlg->ProgressBar->setValue(kApFileScale);
  // Cleared before a dialog can close, so that ProgressCancel does not ask a finished transfer to
  // stop.
  download_.in_progress = false;
  ProgressDlg->CancelBtn->setText("Close");
  ProgressDlg->Status->setText("Finish");
  UpgRepDlg->RepListView->clear();
  auto* row = new QTreeWidgetItem(UpgRepDlg->RepListView);
  row->setText(0, ModuleText(device_.module_name));
  row->setText(1, DottedText(device_.info.reply_address));
  if (download_.failed) {
    row->setText(2, "Fail");
    download_.failed = false;
    // A failed or stopped download ends the console, once every worker has ended.
    MonitorTime->stop();
    StatTime->stop();
    BrdTimer->stop();
    LogTimer->stop();
    ProgressDlg->hide();
    // Tells closeEvent to skip stopping the AP.
    end_after_download_ = true;
    close();
    return;
  }
  row->setText(2, "Ok");
  UpgRepDlg->open();
}

// Reached from the progress dialog and from the report. During a transfer it asks for a stop. Only
// the first call arms the reattach, which then waits for the transfer to end.
void TFTracedesk::ProgressCancel() {
  if (download_.in_progress) download_.stop = true;
  ProgressDlg->hide();
  if (UpgRepDlg->isVisible()) UpgRepDlg->hide();
  if (!reattach_pending_) {
    reattach_pending_ = true;
    StatTime->start(refresh_period_ * 1000);
    Reattach();
  }
}

// After the download: the handle is released and the module read again, once neither the
// transfer nor a status run uses it.
void TFTracedesk::Reattach() {
  if (closing_) return;
  if (upgrade_.Busy() || status_.Busy() || poll_.Busy() || command_.Busy() ||
      download_.in_progress) {
    QTimer::singleShot(50, this, [this] { Reattach(); });
    return;
  }
  // device_ keeps the old handle number until the new attach completes. Until then
  // reattach_pending_ keeps the poll, the status timer and the commands from using it.
  dsc_Detach(device_.handle);
  DeviceEntry entry = device_;
  entry.handle = -1;
  AttachDevice(entry, [this](bool) {
    reattach_pending_ = false;
    FillDeviceTree(DeviceTreeView, device_);
    RefreshCommands();
  });
}

// ---- Closing ----

void TFTracedesk::closeEvent(QCloseEvent* event) {
  if (ui_.Running()) {
    // Inside a worker's request (its prompt's loop): that worker cannot be joined before the
    // request has returned, so the close comes again after it.
    event->ignore();
    QTimer::singleShot(20, this, [this] { close(); });
    return;
  }
  if (!closing_) {
    closing_ = true;
    connect_cancel_ = true;
    download_.stop = true;
    // A Developing-mode AP that this console started is stopped before it goes.
    if (has_module_ && device_.environment_mode == 1 && (state_ & Connected) &&
        !stop_on_close_done_ && !end_after_download_) {
      // Set before the stop begins, so the close that follows it goes straight on to ShutDown.
      stop_on_close_done_ = true;
      event->ignore();
      StopApThenClose();
      return;
    }
  } else if (command_.Busy()) {
    event->ignore();  // the AP's stop is under way; it closes the window when done
    return;
  }
  ShutDown();
  event->accept();
  End();
}

// Another command may hold the worker, so the stop waits for its turn.
void TFTracedesk::StopApThenClose() {
  if (command_.Busy()) {
    QTimer::singleShot(50, this, [this] { StopApThenClose(); });
    return;
  }
  MManualStopClick();
  // If the password prompt was cancelled, no stop is under way that would close the window later,
  // so it is closed here.
  if (!command_.Busy()) close();
}

void TFTracedesk::ShutDown() {
  // Both closeEvent and the destructor come here; the second call must not detach or join again.
  if (shut_down_) return;
  shut_down_ = true;
  closing_ = true;
  connect_cancel_ = true;
  download_.stop = true;
  MonitorTime->stop();
  StatTime->stop();
  LogTimer->stop();
  BrdTimer->stop();
  if (SListDlg != nullptr) {
    SListDlg->disconnect(this);  // its Cancel must not close this window again
    SListDlg->close();
  }
  // Workers waiting on this thread are released, then each is joined.
  ui_.Shutdown();
  command_.Abandon();
  connect_.Abandon();
  poll_.Abandon();
  status_.Abandon();
  upgrade_.Abandon();
  // The workers have been joined by now, so no connect can bring in another channel after this one
  // is closed.
  CloseDebugChannel();
  log_fd_.Reset();  // a running log stays under its name
  Logbut->setVisible(false);
  StatusForm->hide();
  // A connect cut short may have left its entries; removing is harmless when there are none.
  if (has_module_ && device_.FoundByBroadcast()) {
    DeleteHostRoute(device_.info.reply_address);
    DeleteStaticArp(device_.info.reply_address, device_.info.local_address, device_.info.mac);
  }
  // An attach cut short may have left its handle in attaching_ alone. When both records hold the
  // same handle, it is detached only once.
  if (attaching_.handle >= 0 && attaching_.handle != device_.handle) dsc_Detach(attaching_.handle);
  if (device_.handle >= 0) dsc_Detach(device_.handle);
  device_.handle = attaching_.handle = -1;
  IphelpDone();
}

void TFTracedesk::End() {
  if (on_ended_) {
    // The callback is taken out before it runs, so it is called at most once even if it leads back
    // here.
    auto ended = std::move(on_ended_);
    on_ended_ = nullptr;
    ended();
  }
}
