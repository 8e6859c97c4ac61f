// The serial terminal: one window per open port; `vxterm file.vxt` reopens a saved set of ports.
// SIGTERM, SIGINT and SIGHUP close it as Exit does.
#include <QApplication>

#include "ui/close_signals.h"
#include "vxterm_app.h"

int main(int argc, char** argv) {
  ui::HoldCloseSignals();
  QApplication qt(argc, argv);
  QApplication::setApplicationName("vxterm");
  ui::HandleCloseSignals();
  CVxTermApp app;
  if (!app.InitInstance(QApplication::arguments(), /*close_on_signals=*/true)) return 1;
  int result = QApplication::exec();
  app.ExitInstance();
  return result;
}
