// zemtor: SNMP monitor of a radio transceiver unit.
#include <QApplication>

#include "monitor_settings.h"
#include "zemtor_dlg.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The window hides in the tray when minimised; only leaving the dialog ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  CZemtorDlg dialog(zemtor::DefaultIniPath());
  QObject::connect(&dialog, &QDialog::finished, &app, &QApplication::quit);
  dialog.show();
  return app.exec();
}
