#include "child_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMenu>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "command_ids.h"
#include "main_frame.h"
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
  status_ = new QStatusBar(body);
  status_->setSizeGripEnabled(false);
  state_pane_ = new QLabel("PSTAT:CLOSE", status_);
  state_pane_->setObjectName("59147");
  message_pane_ = new QLabel(status_);
  message_pane_->setObjectName("message_pane");
  message_pane_->setAutoFillBackground(true);
  status_->addWidget(state_pane_);
  status_->addWidget(message_pane_, 1);

  layout->addWidget(toolbar_);
  layout->addWidget(view_, 1);
  layout->addWidget(status_);
  setWidget(body);
  // Keys go to the terminal whenever its window is active.
  body->setFocusProxy(view_);

  // The system menu's "ToolBar", checked while the port toolbar shows.
  systemMenu()->addSeparator();
  toolbar_check_ = systemMenu()->addAction("ToolBar");
  toolbar_check_->setCheckable(true);
  toolbar_check_->setChecked(true);
  connect(toolbar_check_, &QAction::triggered, this, &CChildFrame::ToggleToolBar);
  connect(systemMenu(), &QMenu::aboutToShow, this,
          [this] { toolbar_check_->setChecked(toolbar_->isVisible()); });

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
}

void CChildFrame::SetViewSize(int width, int height) {
  wanted_ = QSize(width, height);
  // Size the window to show the whole terminal where the MDI area allows it. The frame's parts
  // take their sizes only once laid out, and the view's scroll bars come and go with its size, so
  // a few rounds settle it.
  for (int round = 0; round < 3 && view_->viewport()->size() != wanted_; ++round) {
    widget()->layout()->activate();
    QSize target = wanted_ + (size() - view_->viewport()->size());
    // At its full width the terminal needs no horizontal bar: it goes once the size is set.
    if (view_->horizontalScrollBar()->isVisible())
      target.rheight() -= view_->horizontalScrollBar()->height();
    if (mdiArea()) target = target.boundedTo(mdiArea()->viewport()->size());
    if (target == size()) break;
    resize(target);
  }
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
  zoomed_ = place.zoomed;
  restore_ = place.restore;
  const vxterm::Rect& r = place.rect;
  if (r.right > r.left && r.bottom > r.top)
    setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
  zoomed_ = place.zoomed;
}

void CChildFrame::SetPortButton(bool open) {
  port_button_->setText(open ? "Disable" : "Enable");
  port_button_->setToolTip(open ? "Port Disable" : "Port Enable");
  port_button_->setProperty("command", open ? kPortDisableButton : kPortEnableButton);
  port_button_->setIcon(style()->standardIcon(open ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
  port_button_->setChecked(open);
}

void CChildFrame::RefreshStatus() {
  state_pane_->setText(vxterm::StringOf(doc_->IsPortOpen() ? 50 : 49));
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

void CChildFrame::ShowNotice(const QString& text) {
  QPalette pal = message_pane_->palette();
  pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Highlight));
  pal.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::HighlightedText));
  message_pane_->setPalette(pal);
  message_pane_->setText(text);
  notice_ = true;
  message_pane_->repaint();
}

void CChildFrame::ClearNotice() {
  message_pane_->setPalette(QApplication::palette());
  message_pane_->clear();
  notice_ = false;
}

QString CChildFrame::NoticeText() const { return message_pane_->text(); }
QString CChildFrame::PortStateText() const { return state_pane_->text(); }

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
