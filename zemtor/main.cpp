// zemtor: SNMP monitor of a radio transceiver unit.
#include <QApplication>

#include "monitor_settings.h"
#include "ui/close_signals.h"
#include "zemtor_dlg.h"

int main(int argc, char* argv[]) {
  ui::HoldCloseSignals();
  QApplication app(argc, argv);
  // The window hides in the tray when minimised; only leaving the dialog ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  ui::HandleCloseSignals();  // the dialog's start may show a message
  CZemtorDlg dialog(zemtor::DefaultIniPath());
  QObject::connect(&dialog, &QDialog::finished, &app, &QApplication::quit);
  ui::CloseOnSignals(&dialog);  // SIGTERM, SIGINT and SIGHUP end it as Exit does, tray or not
  dialog.show();
  return app.exec();
}
