#include "child_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLayout>
#include <QScrollBar>
#include <QMdiArea>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "command_ids.h"
#include "led_status_bar.h"
#include "main_frame.h"
#include "serline/serline.h"
#include "string_table.h"
#include "vxterm_app.h"
#include "vxterm_doc.h"
#include "vxterm_view.h"

using namespace vxterm::cmd;

CChildFrame::CChildFrame(std::unique_ptr<CVxTermDoc> doc) : doc_(std::move(doc)) {
  setAttribute(Qt::WA_DeleteOnClose);
  doc_->SetFrame(this);
  CVxTermApp::Instance()->AddDocument(doc_.get());

  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Port toolbar: the port button (Disable while open, Enable while closed), DTR and RTS.
  toolbar_ = new QToolBar(body);
  toolbar_->setObjectName("144");
  port_button_ = new QToolButton(toolbar_);
  port_button_->setObjectName("port_button");
  port_button_->setCheckable(true);
  toolbar_->addWidget(port_button_);
  toolbar_->addSeparator();
  auto add_line = [this](int id, const char* text) {
    QAction* a = toolbar_->addAction(text);
    a->setObjectName(QString::number(id));
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, id] {
      bool enabled = false, checked = false;
      view_->UpdateCmdUI(id, enabled, checked);
      if (enabled) view_->OnCommand(id);
      RefreshStatus();
    });
  };
  add_line(kDtr, "DTR");
  add_line(kRts, "RTS");
  toolbar_->addSeparator();
  connect(port_button_, &QToolButton::clicked, this, [this] {
    int id = doc_->IsPortOpen() ? kPortDisable : kPortEnable;
    bool enabled = false, checked = false;
    view_->UpdateCmdUI(id, enabled, checked);
    if (enabled) view_->OnCommand(id);
    RefreshStatus();
  });

  view_ = new CVxTermView(doc_.get(), body);
  status_ = new CLedStatusBar(body);

  layout->addWidget(toolbar_);
  layout->addWidget(view_, 1);
  layout->addWidget(status_);
  setWidget(body);
  // Keys go to the terminal whenever its window is active.
  body->setFocusProxy(view_);

  // The window closes by its menu commands and its close box only: the desktop's Close keys
  // (Ctrl+W, Ctrl+F4) are the terminal's.
  for (QAction* action : systemMenu()->actions()) action->setShortcuts({});
  // The system menu's "ToolBar", checked while the port toolbar shows.
  systemMenu()->addSeparator();
  toolbar_check_ = systemMenu()->addAction("ToolBar");
  toolbar_check_->setCheckable(true);
  toolbar_check_->setChecked(true);
  connect(toolbar_check_, &QAction::triggered, this, &CChildFrame::ToggleToolBar);
  connect(systemMenu(), &QMenu::aboutToShow, this,
          [this] { toolbar_check_->setChecked(toolbar_->isVisible()); });
  BuildContextMenu();

  timer202_ = new QTimer(this);
  timer202_->setInterval(100);
  connect(timer202_, &QTimer::timeout, this, &CChildFrame::OnCloseTimer);
  timer205_ = new QTimer(this);
  timer205_->setInterval(100);
  connect(timer205_, &QTimer::timeout, this, [this] {
    if (break_step_ == 0) {
      ShowNotice(QString());
      break_step_ = 1;
    } else if (break_step_ == 1) {
      ShowNotice("Got Break Signal");
      break_step_ = 2;
    } else {
      timer205_->stop();
      break_step_ = 0;
    }
  });
  SetPortButton(doc_->IsPortOpen());
}

void CChildFrame::OnFrameBreak(int) {
  if (!doc_->IsPortOpen()) return;
  break_step_ = 0;
  timer205_->start();
}

CChildFrame::~CChildFrame() {
  CVxTermApp* app = CVxTermApp::Instance();
  // The view goes first (its thread has ended), then the document with its port.
  delete view_;
  view_ = nullptr;
  if (app) app->RemoveDocument(doc_.get());
  doc_.reset();
  if (app && app->MainFrame()) app->MainFrame()->UpdateCommandUI();
}

void CChildFrame::ToggleToolBar() {
  toolbar_->setVisible(!toolbar_->isVisible());
  toolbar_check_->setChecked(toolbar_->isVisible());
  ApplySizeLimit();
}

void CChildFrame::SetViewSize(int width, int height) {
  wanted_ = QSize(width, height);
  if (!view_) return;  // the view's font came before the view was in place
  ApplySizeLimit();
  QMdiArea* area = mdiArea();
  if (zoomed_) {
    // A zoomed window keeps reaching the MDI area's right and bottom edges.
    if (view_->viewport()->size() != wanted_ && area) {
      QSize client = area->viewport()->size();
      zooming_ = true;
      resize(QSize(client.width() - x(), client.height() - y()));
      zooming_ = false;
      zoomed_ = 1;
    }
    return;
  }
  // Size the window to show the whole terminal where the MDI area allows it. The frame's parts
  // take their sizes only once laid out, and the view's scroll bars come and go with its size, so
  // a few rounds settle it.
  for (int round = 0; round < 3 && view_->viewport()->size() != wanted_; ++round) {
    widget()->layout()->activate();
    QSize target = wanted_ + (size() - view_->viewport()->size());
    // At its full width the terminal needs no horizontal bar: it goes once the size is set.
    if (view_->horizontalScrollBar()->isVisible())
      target.rheight() -= view_->horizontalScrollBar()->height();
    if (area) target = target.boundedTo(area->viewport()->size());
    target = target.boundedTo(SizeLimit());
    if (target == size()) break;
    resize(target);
  }
}

QSize CChildFrame::SizeLimit() const {
  QMdiArea* area = mdiArea();
  if (wanted_.isEmpty() || !area || !view_) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // Frame, title, toolbar and status bar around the view's client area, without scroll bars.
  QSize extra = size() - view_->viewport()->size();
  if (view_->verticalScrollBar()->isVisible()) extra.rwidth() -= view_->verticalScrollBar()->width();
  if (view_->horizontalScrollBar()->isVisible())
    extra.rheight() -= view_->horizontalScrollBar()->height();
  QSize client = area->viewport()->size();
  int w = client.width(), h = client.height();
  bool hbar = w - bar - extra.width() < wanted_.width();
  if (hbar) h -= bar;
  int max_w = wanted_.width() < w - bar ? wanted_.width() + extra.width() + bar : w;
  int max_h = wanted_.height() < h ? wanted_.height() + extra.height() + (hbar ? bar : 0)
                                   : client.height();
  return {max_w, max_h};
}

// A maximum size would take the system Maximize away, which zooms here: the limit is kept by
// resizing back instead, except while zoomed.
void CChildFrame::ApplySizeLimit() {
  if (zooming_ || zoomed_ || limiting_) return;
  QSize bounded = size().boundedTo(SizeLimit());
  if (bounded == size()) return;
  limiting_ = true;
  resize(bounded);
  limiting_ = false;
}

void CChildFrame::ToggleZoom() {
  zooming_ = true;
  if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized))
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
  zooming_ = false;
  if (zoomed_) {
    const vxterm::Rect& r = restore_;
    setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    zoomed_ = 0;
    status_->SetGrip(true);
    return;
  }
  QRect normal = geometry();
  restore_ = {normal.left(), normal.top(), normal.right() + 1, normal.bottom() + 1};
  QMdiArea* area = mdiArea();
  zooming_ = true;
  if (area) setGeometry(QRect(QPoint(0, 0), area->viewport()->size()));
  zooming_ = false;
  // The move cleared the flag: it is set after it.
  zoomed_ = 1;
  status_->SetGrip(false);
}

void CChildFrame::changeEvent(QEvent* event) {
  QMdiSubWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || zooming_) return;
  // Maximize never really maximizes: it toggles the own zoom once the state change is done.
  // One state change comes as several events: one toggle for them all.
  if ((windowState() & Qt::WindowMaximized) && !zoom_pending_) {
    zoom_pending_ = true;
    QMetaObject::invokeMethod(
        this, [this] {
          zoom_pending_ = false;
          ToggleZoom();
        },
        Qt::QueuedConnection);
  }
}

void CChildFrame::resizeEvent(QResizeEvent* event) {
  // Any other size change (dragging the border) ends the zoom.
  if (!zooming_ && !(windowState() & Qt::WindowMaximized) && zoomed_) {
    zoomed_ = 0;
    status_->SetGrip(true);
  }
  QMdiSubWindow::resizeEvent(event);
  if (!(windowState() & Qt::WindowMaximized)) ApplySizeLimit();
}

void CChildFrame::RefreshLeds(int port) {
  int status = serline_get_line_status(port);
  // A status that cannot be read shows every LED off.
  status_->SetLeds(status < 0 ? 0 : status);
}

void CChildFrame::OnFrameModemChanged(int port) {
  if (doc_->IsPortOpen()) RefreshLeds(port);
}

void CChildFrame::RunViewCommand(int id) {
  bool enabled = false, checked = false;
  view_->UpdateCmdUI(id, enabled, checked);
  if (enabled) view_->OnCommand(id);
  if (CMainFrame* main = CVxTermApp::Instance()->MainFrame()) main->UpdateCommandUI();
}

void CChildFrame::BuildContextMenu() {
  context_menu_ = new QMenu("childmenu", this);
  auto add = [this](int id, const char* text) {
    QAction* a = context_menu_->addAction(text);
    a->setObjectName(QString::number(id));
    if (id != kPortToolBar)
      connect(a, &QAction::triggered, this, [this, id] { RunViewCommand(id); });
    return a;
  };
  add(kCopy, "&Copy\tCtrl+Alt+C");
  context_menu_->addSeparator();
  add(kPortEnable, "Port &Enalbe\tCtrl+Alt+E");
  add(kPortDisable, "Port &Disable\tCtrl+Alt+Q");
  add(kProperties, "P&roperties");
  context_menu_->addSeparator();
  add(kClearScreenCommand, "Clear &Screen");
  add(kFileTransfer, "File &Transfer");
  add(kSendPattern, "Send &Pattern");
  add(kSendBreak, "Send &Break");
  add(kCapture, "Capt&ure")->setCheckable(true);
  add(kDoubleByte, "Double Byte C&haracter")->setCheckable(true);
  context_menu_->addSeparator();
  QAction* bar = add(kPortToolBar, "Too&lBar");
  bar->setCheckable(true);
  connect(bar, &QAction::triggered, this, &CChildFrame::ToggleToolBar);
  connect(context_menu_, &QMenu::aboutToShow, this, [this] {
    for (QAction* a : context_menu_->actions()) {
      if (a->isSeparator()) continue;
      int id = a->objectName().toInt();
      if (id == kPortToolBar) {
        a->setChecked(toolbar_->isVisible());
        continue;
      }
      bool enabled = false, checked = false;
      view_->UpdateCmdUI(id, enabled, checked);
      a->setEnabled(enabled);
      if (a->isCheckable()) a->setChecked(checked);
    }
  });
}

void CChildFrame::ShowContextMenu(const QPoint& global) { context_menu_->popup(global); }

void CChildFrame::contextMenuEvent(QContextMenuEvent* event) {
  // Inside the client area (view, toolbar, status bar) menu 155; on the title the system menu.
  if (widget() && widget()->geometry().contains(event->pos())) {
    ShowContextMenu(event->globalPos());
    event->accept();
    return;
  }
  QMdiSubWindow::contextMenuEvent(event);
}

vxterm::ChildPlace CChildFrame::GetChildPlace() const {
  vxterm::ChildPlace p;
  QRect r = geometry();
  p.rect = {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  p.zoomed = zoomed_;
  p.restore = restore_;
  return p;
}

void CChildFrame::SetChildPlace(const vxterm::ChildPlace& place) {
  restore_ = place.restore;
  const vxterm::Rect& r = place.rect;
  // A zoomed window is placed as the zoom places it: the move neither ends the zoom nor meets
  // the size limit of a normal window.
  zooming_ = place.zoomed != 0;
  if (r.right > r.left && r.bottom > r.top)
    setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
  zooming_ = false;
  zoomed_ = place.zoomed;
  status_->SetGrip(zoomed_ == 0);
}

void CChildFrame::SetPortButton(bool open) {
  port_button_->setText(open ? "Disable" : "Enable");
  port_button_->setToolTip(open ? "Port Disable" : "Port Enable");
  port_button_->setProperty("command", open ? kPortDisableButton : kPortEnableButton);
  port_button_->setIcon(style()->standardIcon(open ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
  port_button_->setChecked(open);
}

void CChildFrame::RefreshStatus() {
  status_->SetPaneText(0, vxterm::StringOf(doc_->IsPortOpen() ? 50 : 49));
  // The LED panes show only while the port is open.
  for (int i = 1; i <= 4; ++i) {
    CStatusPane* pane = status_->GetPane(i);
    if (pane->disabled == doc_->IsPortOpen()) {
      pane->disabled = !doc_->IsPortOpen();
      status_->update();
    }
  }
  bool enabled = false, checked = false;
  for (QAction* a : toolbar_->actions()) {
    int id = a->objectName().toInt();
    if (id != kDtr && id != kRts) continue;
    view_->UpdateCmdUI(id, enabled, checked);
    a->setEnabled(enabled);
    a->setChecked(checked);
  }
  int id = doc_->IsPortOpen() ? kPortDisable : kPortEnable;
  view_->UpdateCmdUI(id, enabled, checked);
  port_button_->setEnabled(enabled);
}

void CChildFrame::ShowNotice(const QString& text) { status_->ShowNotice(text); }
void CChildFrame::ClearNotice() { status_->ClearNotice(); }
QString CChildFrame::NoticeText() const { return status_->PaneText(5); }
QString CChildFrame::PortStateText() const { return status_->PaneText(0); }

void CChildFrame::SetPortTitle(const QString& title) {
  setWindowTitle(title);
  toolbar_->setWindowTitle(title);
}

void CChildFrame::closeEvent(QCloseEvent* event) {
  if (view_ && view_->IsRunning()) {
    event->ignore();
    return;
  }
  if (view_ && !view_->StopReceiveThread()) {
    if (!close_timer_) timer202_->start();
    close_timer_ = true;
    event->ignore();
    return;
  }
  doc_->OnCloseDocument();
  QMdiSubWindow::closeEvent(event);
}

void CChildFrame::OnCloseTimer() {
  if (!view_->StopReceiveThread()) return;
  timer202_->stop();
  close_timer_ = false;
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}
