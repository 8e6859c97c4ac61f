// The window of one port: its toolbar, the terminal view and a status bar with the port state,
// the modem-input LEDs and a message pane. It keeps within the terminal's size, zooms on its own
// (over the whole MDI area, never really maximized) and closes only after its view's receive
// thread has ended.
#pragma once

#include <QMdiSubWindow>
#include <QSize>
#include <memory>

#include "settings_records.h"

class QAction;
class QMenu;
class CLedStatusBar;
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

  // The LEDs from the port's line status (all off when it cannot be read).
  void RefreshLeds(int port);
  // A modem-line change, relayed: the LEDs follow while the port is open.
  void OnFrameModemChanged(int port);
  CLedStatusBar* StatusBar() const { return status_; }

  // Menu 155, the context menu of the port window, at a global position.
  QMenu* ContextMenu() const { return context_menu_; }
  void ShowContextMenu(const QPoint& global);

  // The system Maximize: zooms over the whole MDI area, or back to where the window was.
  void ToggleZoom();
  bool Zoomed() const { return zoomed_ != 0; }
  // The largest size that still shows the terminal (its frame, bars and scroll bars included).
  QSize SizeLimit() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnCloseTimer();
  void ToggleToolBar();
  void BuildContextMenu();
  void RunViewCommand(int id);
  void ApplySizeLimit();

  std::unique_ptr<CVxTermDoc> doc_;
  CVxTermView* view_ = nullptr;
  QToolBar* toolbar_;
  QToolButton* port_button_;
  QAction* toolbar_check_;
  CLedStatusBar* status_;
  QMenu* context_menu_ = nullptr;
  QTimer* timer202_;
  QTimer* timer205_;
  int break_step_ = 0;
  bool close_timer_ = false;
  bool zooming_ = false;
  bool limiting_ = false;
  bool zoom_pending_ = false;
  QSize wanted_;
  int zoomed_ = 0;
  vxterm::Rect restore_;
};
