// The window of one port: its toolbar, the terminal view and a status bar with the port state and
// a message pane. It closes only after its view's receive thread has ended.
#pragma once

#include <QMdiSubWindow>
#include <QSize>
#include <memory>

#include "settings_records.h"

class QAction;
class QLabel;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class CVxTermDoc;
class CVxTermView;

class CChildFrame : public QMdiSubWindow {
 public:
  // Takes the document; the view is made inside the frame.
  explicit CChildFrame(std::unique_ptr<CVxTermDoc> doc);
  ~CChildFrame() override;

  CVxTermDoc* Document() const { return doc_.get(); }
  CVxTermView* View() const { return view_; }
  QToolBar* PortToolBar() const { return toolbar_; }
  QToolButton* PortButton() const { return port_button_; }

  // The view's wanted client size in pixels; the frame grows to it where the MDI area allows.
  void SetViewSize(int width, int height);
  QSize WantedViewSize() const { return wanted_; }
  vxterm::ChildPlace GetChildPlace() const;
  void SetChildPlace(const vxterm::ChildPlace& place);

  // Port toolbar button 0: Port Disable (pressed) while open, Port Enable while closed.
  void SetPortButton(bool open);
  // The port state pane and the highlighted notice in the message pane.
  void RefreshStatus();
  void ShowNotice(const QString& text);
  void ClearNotice();
  QString NoticeText() const;
  QString PortStateText() const;
  // A received break, relayed: shows "Got Break Signal" in steps of timer 205.
  void OnFrameBreak(int port);

  // The title of the port (also the toolbar's caption).
  void SetPortTitle(const QString& title);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnCloseTimer();
  void ToggleToolBar();

  std::unique_ptr<CVxTermDoc> doc_;
  CVxTermView* view_;
  QToolBar* toolbar_;
  QToolButton* port_button_;
  QAction* toolbar_check_;
  QStatusBar* status_;
  QLabel* state_pane_;
  QLabel* message_pane_;
  QTimer* timer202_;
  QTimer* timer205_;
  int break_step_ = 0;
  bool close_timer_ = false;
  bool notice_ = false;
  QSize wanted_;
  int zoomed_ = 0;
  vxterm::Rect restore_;
};
