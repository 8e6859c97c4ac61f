/*
 * Takes one port from its settings to a running line with a screen, and back. The settings come
 * from an option file record or the settings sheet; then the port is opened and configured, the
 * terminal description acquired, the screen sized from it, and last the port is marked as used.
 * open_ ties port and description together: both are held while it is true, and ClosePort gives up
 * both. A port that opens but refuses its configuration still counts as success with open_ false.
 * Modem and break events come from another thread and reach the UI thread by port number.
 */
#include "vxterm_doc.h"

#include <QFile>

#include "child_frame.h"
#include "main_frame.h"
#include "messages.h"
#include "serline/serline.h"
#include "setup_sheet.h"
#include "vxterm_app.h"
#include "vxterm_view.h"

namespace {

// The callbacks run on serline's watch thread and only post the relay to the main window.
void PostToMainFrame(int port, void (CMainFrame::*relay)(int)) {
  if (CVxTermApp* app = CVxTermApp::Instance())
    app->Invoker().Post([app, port, relay] {
      // Tested on the UI thread, when the posted call runs: the main window can be gone by then.
      if (app->MainFrame()) (app->MainFrame()->*relay)(port);
    });
}

void OnModemChangeCallback(int port) { PostToMainFrame(port, &CMainFrame::OnPortModemChanged); }
void OnBreakCallback(int port) { PostToMainFrame(port, &CMainFrame::OnPortBreak); }

}  // namespace

CVxTermDoc::CVxTermDoc() = default;

CVxTermDoc::~CVxTermDoc() {
  ClosePort();
  screen_.FreeScreen();
  // in_use_ is set only after SetupPort has succeeded, so a document whose start failed does not
  // take away a mark it never made.
  if (in_use_)
    if (CVxTermApp* app = CVxTermApp::Instance()) app->UnmarkPortUsed(port_);
}

CVxTermView* CVxTermDoc::View() const { return frame_ ? frame_->View() : nullptr; }

bool CVxTermDoc::IsPortInUse(int port) {
  CVxTermApp* app = CVxTermApp::Instance();
  return app && app->IsPortUsed(port);
}

bool CVxTermDoc::OnNewDocument() {
  CVxTermApp* app = CVxTermApp::Instance();
  // The default folders go in before SetupPort, because a record from an option file replaces
  // path_param whole; set afterwards, they would overwrite the record's folders.
  QByteArray folder = app->ReceiveFolder().toLocal8Bit();
  path_param.receive_dir.assign(folder.toStdString());
  path_param.transmit_dir.assign(app->TransmitFolder().toLocal8Bit().toStdString());
  return SetupPort();
}

bool CVxTermDoc::SetupPort() {
  CVxTermApp* app = CVxTermApp::Instance();
  if (app->IsLoadingProfile() && app->HasRecordLeft()) {
    vxterm::PortRecord r;
    if (!app->ReadPortRecord(r)) return false;
    port_param = r.port;
    term_param = r.term;
    path_param = r.path;
    child_place = r.place;
    option_file_ = true;
  } else if (!RunSettingsSheet(false)) {
    return false;
  }
  // The serline calls and the in-use mark go by port_, not by port_param.port, so the number that
  // is marked is also the one the destructor unmarks.
  port_ = port_param.port;
  screen_.SetTranslation(term_param.cr_trans, term_param.lf_trans);
  if (!OpenComPortAndScreen()) return false;
  // Reached with a closed port too, when its configuration failed: the window exists, so the port
  // counts as used.
  in_use_ = true;
  app->MarkPortUsed(port_);
  return true;
}

bool CVxTermDoc::RunSettingsSheet(bool editing) {
  CVxTermApp* app = CVxTermApp::Instance();
  // One sheet for every round, so that message 54 shows it again as the user left it.
  CSetup sheet(app->MainFrame());
  if (editing) sheet.LoadSettings(port_param, term_param, path_param, true);
  for (;;) {
    if (sheet.exec() != QDialog::Accepted || sheet.Closed()) return false;
    sheet.StoreSettings(port_param, term_param, path_param);
    screen_.SetTranslation(term_param.cr_trans, term_param.lf_trans);
    // Only a new port is checked. In Properties the document's own port is already marked and
    // would be refused as a duplicate.
    if (!editing && IsPortInUse(port_param.port)) {
      vxterm::ShowStringMessage(54, DeviceName());
      continue;
    }
    return true;
  }
}

// True means that the window may stay, not that the port is open: after a failed configuration the
// result is true with open_ false. A failed open or a missing terminal description gives false.
bool CVxTermDoc::OpenComPort() {
  open_ = false;
  int result = serline_open(port_);
  if (result != 0) {
    vxterm::ShowSerlineError(DeviceName(), result);
    return false;
  }
  if (!ConfigurePort()) {
    // The window stays with its port closed; Port Enable tries again.
    serline_close(port_);
    return true;
  }
  TermcapError error;
  CVxTermApp* app = CVxTermApp::Instance();
  if (!AcquireTermcap(termcap_, term_param.type,
                      app->TermcapFolder(term_param.type).toLocal8Bit().toStdString(), error)) {
    serline_close(port_);
    ui::ShowMessage(nullptr, QString::fromStdString(TermcapMessageText(error)),
                    QString::fromStdString(error.path), ui::Icon::Warning);
    return false;
  }
  open_ = true;
  return true;
}

// The first call that fails ends the chain, and its code is the one shown. Needs an open port, and
// is also used to apply changed Properties to a port that is already running.
bool CVxTermDoc::ConfigurePort() {
  serline_set_write_timeout(port_, 100);
  int result = serline_set_line(port_, port_param.baud_code, port_param.mode);
  if (result == 0) result = serline_set_flow(port_, port_param.flow);
  if (result == 0) result = serline_set_modem_callback(port_, OnModemChangeCallback);
  if (result == 0) result = serline_set_break_callback(port_, OnBreakCallback);
  if (result == 0) result = serline_set_dtr(port_, port_param.dtr == 1 ? 1 : 0);
  // Under RTS/CTS flow control RTS is the flow control's own.
  if (result == 0 && (port_param.flow & vxterm::kFlowRtsCts) == 0)
    result = serline_set_rts(port_, port_param.rts == 1 ? 1 : 0);
  if (result != 0) {
    vxterm::ShowSerlineError(DeviceName(), result);
    return false;
  }
  return true;
}

bool CVxTermDoc::OpenComPortAndScreen() {
  if (!OpenComPort()) return false;
  // A port left closed by its configuration still gets its (empty) screen.
  if (!screen_.InitScreen(termcap_.columns, termcap_.lines, 25, term_param.type)) {
    if (open_) {
      ReleaseTermcap(termcap_);
      serline_close(port_);
      open_ = false;
    }
    return false;
  }
  int port = port_;
  // The writer holds the port number by value and so does not depend on the document's address.
  screen_.SetPeerWriter([port](const uint8_t* bytes, int length) {
    serline_write(port, bytes, length);
  });
  return true;
}

// The receive thread must have ended first: it reads this port, and its recogniser works from the
// description released here. The test of open_ makes a second call harmless, as when the
// destructor follows OnCloseDocument.
void CVxTermDoc::ClosePort() {
  if (!open_) return;
  serline_flush(port_, SERLINE_FLUSH_BOTH);
  serline_close(port_);
  ReleaseTermcap(termcap_);
  open_ = false;
}

void CVxTermDoc::KeepFallback() {
  if (!fallback_) return;
  fallback_port_ = port_param;
  fallback_term_ = term_param;
  fallback_path_ = path_param;
  screen_.SetTranslation(term_param.cr_trans, term_param.lf_trans);
  fallback_ = false;
}

void CVxTermDoc::RestoreFallback() {
  port_param = fallback_port_;
  term_param = fallback_term_;
  path_param = fallback_path_;
  fallback_ = true;
}

void CVxTermDoc::OnCloseDocument() {
  ClosePort();
  screen_.FreeScreen();
}
