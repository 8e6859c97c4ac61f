// The document of one open COM port: its settings records, the port itself, the reference to its
// terminal description and its screen.
#pragma once

#include <QString>
#include <memory>

#include "settings_records.h"
#include "core/term_screen.h"
#include "core/termcap.h"

class CChildFrame;
class CVxTermView;

class CVxTermDoc {
 public:
  CVxTermDoc();
  ~CVxTermDoc();  // unmarks the port when the document counted it
  CVxTermDoc(const CVxTermDoc&) = delete;
  CVxTermDoc& operator=(const CVxTermDoc&) = delete;

  // Records (from the option file being loaded, or the settings dialog), open, configure and
  // screen. False when no window is to be made; the failure was shown.
  bool OnNewDocument();
  bool SetupPort();
  // The settings dialog for a new port (editing false) or the Properties of this one. True when
  // the records changed.
  bool RunSettingsSheet(bool editing);
  bool OpenComPort();
  bool ConfigurePort();
  bool OpenComPortAndScreen();
  void ClosePort();
  void KeepFallback();
  void RestoreFallback();
  bool IsPortOpen() const { return open_; }
  static bool IsPortInUse(int port);
  // ClosePort; the frame then deletes the document with itself.
  void OnCloseDocument();

  int Port() const { return port_; }
  QString DeviceName() const { return QString::fromLocal8Bit(port_param.device.str()); }
  QString Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  bool FromOptionFile() const { return option_file_; }

  void SetFrame(CChildFrame* frame) { frame_ = frame; }
  CChildFrame* Frame() const { return frame_; }
  CVxTermView* View() const;

  // The terminal: the type's description and the screen (whose lock the receive thread and the
  // UI thread share).
  const TermCapRef& TermCap() const { return termcap_; }
  CTermScreen& Screen() { return screen_; }

  vxterm::PortParam port_param;
  vxterm::TermParam term_param;
  vxterm::PathParam path_param;
  vxterm::ChildPlace child_place;

 private:
  bool in_use_ = false;
  bool open_ = false;
  bool option_file_ = false;
  bool fallback_ = true;
  vxterm::PortParam fallback_port_;
  vxterm::TermParam fallback_term_;
  vxterm::PathParam fallback_path_;
  int port_ = 0;
  QString title_;
  CChildFrame* frame_ = nullptr;
  TermCapRef termcap_;
  CTermScreen screen_;
};
