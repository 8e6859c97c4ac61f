// The device manager: one window with the modules found on the network. SIGTERM, SIGINT and
// SIGHUP close it as Exit does.
#include <QApplication>
#include <exception>

#include "manager.h"
#include "ui/close_signals.h"
#include "ui/message.h"

int main(int argc, char** argv) {
  ui::HoldCloseSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName("TQVUR Ovazizo");
  ui::HandleCloseSignals();
  try {
    TFManager manager;
    ui::CloseOnSignals(&manager);
    manager.show();
    return QApplication::exec();
  } catch (const std::exception& e) {
    ui::ShowMessage(nullptr, QString::fromLocal8Bit(e.what()), "TQVUR Ovazizo", ui::Icon::Error);
    return 1;
  }
}
