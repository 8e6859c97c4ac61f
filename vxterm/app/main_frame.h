// The main window: the MDI area with one child frame per port, the menus and the main toolbar,
// the terminal font, and a close that waits (by timers, never blocking) until every port's
// receive thread has ended.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QString>
#include <map>

#include "settings_records.h"

class QAction;
class QMdiArea;
class QTimer;
class QToolBar;
class CChildFrame;
class CVxTermView;

// The terminal font as the registry keeps it, field by field.
struct LogFont {
  int lfHeight = -11;
  int lfWidth = 0;
  int lfEscapement = 0;
  int lfOrientation = 0;
  int lfWeight = 400;
  int lfItalic = 0;
  int lfUnderline = 0;
  int lfStrikeOut = 0;
  int lfCharSet = 1;
  int lfOutPrecision = 3;
  int lfClipPrecision = 2;
  int lfQuality = 1;
  int lfPitchAndFamily = 49;
  QString lfFaceName = "Courier New";
};

// The font a view draws with, built from the record.
QFont FontOf(const LogFont& lf);
// The record of a font the font dialog chose, its size held to 8..14 points at `dpi`.
LogFont LogFontOf(const QFont& font, double dpi);

class CMainFrame : public QMainWindow {
 public:
  CMainFrame();
  ~CMainFrame() override;

  QMdiArea* MdiArea() const { return mdi_; }
  LogFont GetLogFont() const { return font_; }
  void SaveFontSettings() const;
  // Asks every view to stop its receive thread; true once all have ended.
  bool AllViewsStopped() const;
  // Stops every running transfer and pattern as their Stop buttons do.
  void StopRunningViews() const;

  // The child frame and view that the port commands act on (the active one).
  CChildFrame* ActiveChild() const;
  CVxTermView* ActiveView() const;

  // Enables and checks every command by the state of the application and the active view.
  void UpdateCommandUI();

  // Timers 203 and 204: Close All and Profile Open once every receive thread has ended.
  void StartCloseAllTimer();
  void StartProfileOpenTimer();
  // WM_REOPEN_PROFILE, posted.
  void PostReopenProfile();

  // The window's place as option files keep it.
  vxterm::WindowPlacement Placement() const;
  void ApplyPlacement(const vxterm::WindowPlacement& placement);

  // Relays of a received break and of a modem-line change to the window of the port.
  void OnPortBreak(int port);
  void OnPortModemChanged(int port);

  // Font (32778): the font dialog on the terminal font; ApplyFont takes a font record and
  // rebuilds every view's font from it.
  void OnFont();
  void ApplyFont(const LogFont& font);

  // The commands by their ids, for the child frames' menus and the tests.
  QAction* Command(int id) const;
  // The command whose shortcut the key is, or null.
  QAction* CommandOfKey(QKeyCombination key) const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  QAction* AddCommand(QMenu* menu, int id, const QString& text, const QString& key = QString());
  void OnViewCommand(int id);
  void ReadFontSettings();

  QMdiArea* mdi_;
  QToolBar* toolbar_;
  LogFont font_;
  std::map<int, QAction*> commands_;
  QTimer* timer201_;
  QTimer* timer203_;
  QTimer* timer204_;
  QTimer* idle_;
  bool close_timer_ = false;
  bool save_on_close_ = false;
  bool asked_ = false;
};
