/*
 * Builds the main window's menus and toolbar, keeps command states in step with the application
 * and the active port window, and runs the close in stages. Actions live in one map by command id;
 * the port commands share a handler that passes the id to the active view, while the others go to
 * the application object or the frame. A 200 ms timer, a change of active window and the opening
 * of a menu refresh the states. Closing may take several attempts: closeEvent refuses until
 * nothing runs, the save question is settled and the receive threads have ended, and a polling
 * timer then calls close() again.
 */
#include "main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <cmath>
#include <functional>

#include "child_frame.h"
#include "command_ids.h"
#include "messages.h"
#include "string_table.h"
#include "registry.h"
#include "ui/close_signals.h"
#include "ui/scale.h"
#include "vxterm_app.h"
#include "vxterm_doc.h"
#include "vxterm_view.h"

using namespace vxterm::cmd;

namespace {


// The port commands, which act on the active port window.
constexpr int kViewCommands[] = {kPortEnable, kPortDisable, kProperties, kDtr,  kRts,
                                 kSendBreak,  kCapture,     kCopy,       kClearScreenCommand,
                                 kDoubleByte, kClosePort, kFileTransfer, kSendPattern};

}  // namespace

CMainFrame::CMainFrame() {
  setWindowTitle(vxterm::AppCaption());
  mdi_ = new QMdiArea(this);
  mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(mdi_);
  toolbar_ = addToolBar("Main");
  toolbar_->setObjectName("145");
  // The toolbar must exist by now, since BuildMenus adds actions to it and ties the Toolbar
  // command to its visibility.
  BuildMenus();
  ReadFontSettings();

  // Timers 201, 203 and 204 each wait until every receive thread has ended.
  auto wait_timer = [this](std::function<void()> then) {
    auto* timer = new QTimer(this);
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, [this, timer, then] {
      if (!AllViewsStopped()) return;
      // Stopped before the continuation runs, so one start gives one call and the continuation is
      // free to start the timer again.
      timer->stop();
      then();
    });
    return timer;
  };
  timer201_ = wait_timer([this] {
    // Cleared first, so that closeEvent can start this timer again if it finds a thread still
    // running. The close is queued to run from the event loop, after the timer's own handler has
    // returned.
    close_timer_ = false;
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  });
  timer203_ = wait_timer([] { CVxTermApp::Instance()->ContinueCloseAll(); });
  timer204_ = wait_timer([] { CVxTermApp::Instance()->ContinueProfileOpen(); });
  // The commands' states follow the program's state, as idle-time updates keep them.
  idle_ = new QTimer(this);
  idle_->setInterval(200);
  connect(idle_, &QTimer::timeout, this, &CMainFrame::UpdateCommandUI);
  idle_->start();
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this] { UpdateCommandUI(); });
  resize(ui::ScaleSize(700, 500));
  UpdateCommandUI();
}

// The port windows go while the frame is whole: their destruction updates its commands.
CMainFrame::~CMainFrame() {
  // subWindowList() returns a list of its own, so deleting the windows does not disturb the loop.
  for (QMdiSubWindow* w : mdi_->subWindowList()) delete w;
}

// Creates the action and files it under its id, which must be used only once, as a second use
// would replace the first entry. The id also becomes the object name, in decimal.
QAction* CMainFrame::AddCommand(QMenu* menu, int id, const QString& text, const QString& key) {
  auto* action = menu->addAction(text);
  action->setObjectName(QString::number(id));
  if (!key.isEmpty()) action->setShortcut(QKeySequence(key));
  commands_[id] = action;
  return action;
}

void CMainFrame::BuildMenus() {
  CVxTermApp* app = CVxTermApp::Instance();
  QMenu* profile = menuBar()->addMenu("&Profile");
  connect(AddCommand(profile, kProfileOpen, "&Open..."), &QAction::triggered, this,
          [app] { app->OnProfileOpen(); });
  connect(AddCommand(profile, kProfileSave, "&Save", "Ctrl+Alt+S"), &QAction::triggered, this,
          [app] { app->OnProfileSave(); });
  connect(AddCommand(profile, kProfileSaveAs, "Save &As..."), &QAction::triggered, this,
          [app] { app->OnProfileSaveAs(); });
  connect(AddCommand(profile, kCloseAll, "&Close All", "Ctrl+Alt+A"), &QAction::triggered, this,
          [app] { app->OnCloseAll(); });
  profile->addSeparator();
  connect(AddCommand(profile, kAppExit, "E&xit"), &QAction::triggered, this,
          [app] { app->OnAppExit(); });

  QMenu* port = menuBar()->addMenu("&Port Manager");
  connect(AddCommand(port, kFileNew, "&Open", "Ctrl+Alt+O"), &QAction::triggered, this,
          [app] { app->OnFileNew(); });
  port->addSeparator();
  AddCommand(port, kPortEnable, "Port &Enalbe", "Ctrl+Alt+E");
  AddCommand(port, kPortDisable, "Port &Disable", "Ctrl+Alt+Q");
  AddCommand(port, kProperties, "P&roperties");
  port->addSeparator();
  AddCommand(port, kDtr, "&DTR", "Ctrl+Alt+D")->setCheckable(true);
  AddCommand(port, kRts, "&RTS", "Ctrl+Alt+R")->setCheckable(true);
  AddCommand(port, kSendBreak, "Send &Break", "Ctrl+Alt+Pause");
  AddCommand(port, kCapture, "Capt&ure")->setCheckable(true);
  port->addSeparator();
  AddCommand(port, kCopy, "&Copy", "Ctrl+Alt+C");
  AddCommand(port, kClearScreenCommand, "Clear &Screen");
  AddCommand(port, kDoubleByte, "Double Byte C&haracter")->setCheckable(true);
  AddCommand(port, kFont, "&Font...");
  AddCommand(port, kFileTransfer, "File &Transfer");
  AddCommand(port, kSendPattern, "Send &Pattern");
  port->addSeparator();
  AddCommand(port, kClosePort, "Close &Port");
  connect(commands_[kFont], &QAction::triggered, this, &CMainFrame::OnFont);
  // Each id in kViewCommands needs its AddCommand above: operator[] on a missing id would put a
  // null action into the map, and UpdateCommandUI would then call through it.
  for (int id : kViewCommands)
    connect(commands_[id], &QAction::triggered, this, [this, id] { OnViewCommand(id); });

  QMenu* view = menuBar()->addMenu("&View");
  QAction* bar = AddCommand(view, kMainToolBar, "&Toolbar");
  bar->setCheckable(true);
  bar->setChecked(true);
  connect(bar, &QAction::toggled, toolbar_, &QToolBar::setVisible);

  QMenu* help = menuBar()->addMenu("&Help");
  // The help file is not shipped: its command stays hidden.
  AddCommand(help, kHelp, "&Help Topics")->setVisible(false);
  connect(AddCommand(help, kAppAbout, "&About vxterm..."), &QAction::triggered, this,
          [app] { app->OnAppAbout(); });

  for (QMenu* menu : {profile, port, view, help})
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);

  toolbar_->addAction(commands_[kFileNew]);
  toolbar_->addAction(commands_[kProfileOpen]);
  toolbar_->addAction(commands_[kProfileSave]);
  toolbar_->addSeparator();
  toolbar_->addAction(commands_[kAppAbout]);
  commands_[kFileNew]->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
  commands_[kProfileOpen]->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  commands_[kProfileSave]->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  commands_[kAppAbout]->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
}

// Uses find() rather than operator[], so an unknown id gives null and leaves no empty entry
// behind.
QAction* CMainFrame::Command(int id) const {
  auto it = commands_.find(id);
  return it == commands_.end() ? nullptr : it->second;
}

// Compares the key as a whole one-key sequence, so Ctrl+Alt+D finds kDtr but D alone finds
// nothing. If two commands shared a key, the one with the lower id would win, as the map is
// ordered. A disabled command is returned too.
QAction* CMainFrame::CommandOfKey(QKeyCombination key) const {
  const QKeySequence typed(key);
  for (const auto& [id, action] : commands_)
    if (action->shortcuts().contains(typed)) return action;
  return nullptr;
}

void CMainFrame::OnViewCommand(int id) {
  CChildFrame* child = ActiveChild();
  if (!child) return;
  if (id == kClosePort) {
    // Closing is the window's job, not the view's. The child may be gone after this, so the
    // function returns without touching it again.
    child->close();
    return;
  }
  bool enabled = false, checked = false;
  // The view is asked again because the state shown in the menu can be up to one idle interval
  // old, for instance when a shortcut follows a change at once.
  child->View()->UpdateCmdUI(id, enabled, checked);
  if (enabled) child->View()->OnCommand(id);
  // A click on a checkable action flips its check mark by itself; this sets the mark back to what
  // the view reports, whether or not the command ran.
  UpdateCommandUI();
}

CChildFrame* CMainFrame::ActiveChild() const {
  // The cast gives null both when no window is active and when the active one is not a port
  // window.
  return dynamic_cast<CChildFrame*>(mdi_->activeSubWindow());
}

CVxTermView* CMainFrame::ActiveView() const {
  CChildFrame* child = ActiveChild();
  return child ? child->View() : nullptr;
}

void CMainFrame::UpdateCommandUI() {
  CVxTermApp* app = CVxTermApp::Instance();
  if (!app) return;
  commands_[kProfileOpen]->setEnabled(app->CanOpenOrCloseAll());
  commands_[kCloseAll]->setEnabled(app->CanOpenOrCloseAll());
  commands_[kProfileSave]->setEnabled(app->CanSave());
  commands_[kProfileSaveAs]->setEnabled(app->CanSave());
  CVxTermView* view = ActiveView();
  // Without an active view both flags stay false, so the port commands are greyed out and
  // unchecked.
  for (int id : kViewCommands) {
    bool enabled = false, checked = false;
    if (view) view->UpdateCmdUI(id, enabled, checked);
    commands_[id]->setEnabled(enabled);
    // setChecked emits toggled but not triggered, and the port commands are connected to
    // triggered, so refreshing a mark does not run its command.
    if (commands_[id]->isCheckable()) commands_[id]->setChecked(checked);
  }
  bool font_enabled = false, unused = false;
  if (view) view->UpdateCmdUI(kFont, font_enabled, unused);
  commands_[kFont]->setEnabled(font_enabled);
  // The status is refreshed in every port window, not just the active one.
  for (QMdiSubWindow* w : mdi_->subWindowList())
    if (auto* child = dynamic_cast<CChildFrame*>(w)) child->RefreshStatus();
}

void CMainFrame::ReadFontSettings() {
  std::unique_ptr<QSettings> reg = vxterm::OpenRegistry();
  double dpi = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->logicalDotsPerInchY()
                                               : 96.0;
  LogFont f;
  // The default is 8 points turned into pixels, negative as in a Windows LOGFONT, where that means
  // character height rather than cell height. At 96 dpi, 8 * 96 / 72 = 10.67 rounds to 11 and
  // gives -11; at 120 dpi it gives -13.
  f.lfHeight = reg->value("lfHeight", -static_cast<int>(std::lround(8.0 * dpi / 72.0))).toInt();
  f.lfWidth = reg->value("lfWidth", 0).toInt();
  f.lfEscapement = reg->value("lfEscapement", 0).toInt();
  f.lfOrientation = reg->value("lfOrientation", 0).toInt();
  f.lfWeight = reg->value("lfWeight", 400).toInt();
  f.lfItalic = reg->value("lfItalic", 0).toInt();
  f.lfUnderline = reg->value("lfUnderline", 0).toInt();
  f.lfStrikeOut = reg->value("lfStrikeOut", 0).toInt();
  f.lfCharSet = reg->value("lfCharSet", 1).toInt();
  f.lfOutPrecision = reg->value("lfOutPrecision", 3).toInt();
  f.lfClipPrecision = reg->value("lfClipPrecision", 2).toInt();
  f.lfQuality = reg->value("lfQuality", 1).toInt();
  f.lfPitchAndFamily = reg->value("lfPitchAndFamily", 49).toInt();
  f.lfFaceName = reg->value("lfFaceName", "Courier New").toString();
  font_ = f;
}

// The keys must match those in ReadFontSettings; a value stored under another name would come back
// as its default.
void CMainFrame::SaveFontSettings() const {
  std::unique_ptr<QSettings> reg = vxterm::OpenRegistry();
  reg->setValue("lfHeight", font_.lfHeight);
  reg->setValue("lfWidth", font_.lfWidth);
  reg->setValue("lfEscapement", font_.lfEscapement);
  reg->setValue("lfOrientation", font_.lfOrientation);
  reg->setValue("lfWeight", font_.lfWeight);
  reg->setValue("lfItalic", font_.lfItalic);
  reg->setValue("lfUnderline", font_.lfUnderline);
  reg->setValue("lfStrikeOut", font_.lfStrikeOut);
  reg->setValue("lfCharSet", font_.lfCharSet);
  reg->setValue("lfOutPrecision", font_.lfOutPrecision);
  reg->setValue("lfClipPrecision", font_.lfClipPrecision);
  reg->setValue("lfQuality", font_.lfQuality);
  reg->setValue("lfPitchAndFamily", font_.lfPitchAndFamily);
  reg->setValue("lfFaceName", font_.lfFaceName);
}

// This is a request as well as a query, because StopReceiveThread is called on the views. The loop
// ends at the first thread still running, so views after it are not asked until a later call.
// Callers therefore repeat it until it returns true, as the wait timers do every 100 ms.
bool CMainFrame::AllViewsStopped() const {
  CVxTermApp* app = CVxTermApp::Instance();
  for (CVxTermDoc* doc : app->Documents())
    if (doc->View() && !doc->View()->StopReceiveThread()) return false;
  return true;
}

void CMainFrame::StopRunningViews() const {
  for (CVxTermDoc* doc : CVxTermApp::Instance()->Documents()) {
    if (!doc->View()) continue;
    doc->View()->StopTransfer();
    doc->View()->StopPattern();
  }
}

void CMainFrame::OnPortBreak(int port) {
  // Documents are matched by port number, and one whose frame is null is passed over.
  for (CVxTermDoc* doc : CVxTermApp::Instance()->Documents())
    if (doc->Port() == port && doc->Frame()) doc->Frame()->OnFrameBreak(port);
}

void CMainFrame::OnPortModemChanged(int port) {
  for (CVxTermDoc* doc : CVxTermApp::Instance()->Documents())
    if (doc->Port() == port && doc->Frame()) doc->Frame()->OnFrameModemChanged(port);
}

// Starting a timer that already runs only restarts its 100 ms interval, so requests made during
// the wait still lead to one continuation.
void CMainFrame::StartCloseAllTimer() { timer203_->start(); }
void CMainFrame::StartProfileOpenTimer() { timer204_->start(); }

void CMainFrame::PostReopenProfile() {
  // The queued call runs from the event loop once the caller has returned, and is dropped if the
  // frame is destroyed first.
  QMetaObject::invokeMethod(
      this, [] { CVxTermApp::Instance()->ReopenProfile(); }, Qt::QueuedConnection);
}

// Each attempt starts out refused and is accepted only at the end. asked_ and save_on_close_ carry
// progress between attempts. Suppose the set has changed, a receive thread runs and the user
// answers Yes: the first attempt sets both flags and starts timer201_; when the timer calls
// close(), the second skips the question, saves and accepts.
void CMainFrame::closeEvent(QCloseEvent* event) {
  CVxTermApp* app = CVxTermApp::Instance();
  // A signal has no user to answer: running work stops as its Stop does, and the save question
  // counts as No.
  const bool signalled = ui::SignalledToClose();
  event->ignore();
  // A message of the start runs its loop where the program's own would: the close waits for that.
  if (app->Starting()) return;
  if (app->AnyViewRunning()) {
    // This attempt is refused even after the stop; a later close has to find nothing running.
    if (signalled) StopRunningViews();
    return;
  }
  if (!asked_) {
    save_on_close_ = false;
    if (app->IsSetChanged() && !signalled) {
      ui::Answer a =
          vxterm::ShowStringMessage(74, {}, ui::Buttons::YesNoCancel, ui::Icon::Question);
      // Cancel leaves asked_ false, so the next close puts the question again.
      if (a == ui::Answer::Cancel) return;
      save_on_close_ = a == ui::Answer::Yes;
    }
    asked_ = true;
  }
  if (!AllViewsStopped()) {
    // While the timer is waiting, further close attempts must not restart it, or each one would
    // push the next poll back by 100 ms.
    if (!close_timer_) timer201_->start();
    close_timer_ = true;
    return;
  }
  // A failed save keeps the program open, so that the ports the user meant to keep are not lost.
  if (save_on_close_ && !app->SaveOptionFile(false)) {
    // The question comes back at the next close, so the user can choose again.
    asked_ = false;
    return;
  }
  SaveFontSettings();
  // No idle tick should refresh commands while the port windows are being closed.
  idle_->stop();
  mdi_->closeAllSubWindows();
  event->accept();
  // Ends exec() in main, which then goes on to ExitInstance.
  QApplication::quit();
}


vxterm::WindowPlacement CMainFrame::Placement() const {
  vxterm::WindowPlacement p;
  // The codes are 1 for normal, 2 for minimized and 3 for maximized; ApplyPlacement reads them
  // back the same way.
  p.show_cmd = isMaximized() ? 3 : isMinimized() ? 2 : 1;
  // The normal geometry is kept even when the window is maximized, so that restoring it later
  // returns to the right size.
  QRect r = normalGeometry().isValid() ? normalGeometry() : geometry();
  // QRect::right() is left + width - 1, so 1 is added to store exclusive edges: left 100 and width
  // 700 give right() 799, stored as 800, and ApplyPlacement gets 800 - 100 = 700 back.
  p.normal = {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  return p;
}

void CMainFrame::ApplyPlacement(const vxterm::WindowPlacement& p) {
  const vxterm::Rect& r = p.normal;
  // An empty or inverted rectangle is skipped and the window keeps its present geometry. The
  // geometry is set before showing, so that a maximized window has it to return to.
  if (r.right > r.left && r.bottom > r.top)
    setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
  if (p.show_cmd == 3) showMaximized();
  else if (p.show_cmd == 2) showMinimized();
  else show();
}
