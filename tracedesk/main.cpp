// The debug console: one window for one module, found from the command line or picked from the
// search list. SIGTERM, SIGINT and SIGHUP close it as Exit does.
#include <QApplication>
#include <exception>

#include "command_line.h"
#include "console_tables.h"
#include "startup_search.h"
#include "tracedesk.h"
#include "ui/close_signals.h"
#include "ui/message.h"

int main(int argc, char** argv) {
  ui::HoldCloseSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName("TQSDK Debugger");
  QApplication::setQuitOnLastWindowClosed(false);
  ui::HandleCloseSignals();  // also during the search and the messages of the start
  // One that came before (held back until now) ends the console as Exit does, before any search
  // and before the window and its search list are made.
  if (ui::SignalledToClose()) return 0;
  try {
    const std::string args = JoinArguments(argc, argv);
    ConsoleCommandLine line;
    std::optional<DeviceEntry> found;
    if (!args.empty()) {
      switch (ParseCommandLine(args.c_str(), &line)) {
        case -1: ShowConsoleMessage("Invalid IP Address."); return 0;
        case -2: ShowConsoleMessage("Invalid IP Port."); return 0;
        case -3: ShowConsoleMessage("Invalid Argument."); return 0;
        default: break;
      }
      found = StartupSearch(line);
      if (!found) {
        ShowConsoleMessage(QString::fromLatin1("Search Specified device fail! IP: ") +
                           QString::fromLatin1(line.address.c_str()));
        return 0;
      }
    }

    TFTracedesk form(found ? &line : nullptr);
    form.SetOnEnded([] { QApplication::exit(0); });
    ui::CloseOnSignals(&form);
    if (found)
      form.StartWithModule(*found);
    else
      form.show();
    return QApplication::exec();
  } catch (const std::exception& e) {
    ui::ShowMessage(nullptr, QString::fromLocal8Bit(e.what()), "TQSDK Debugger", ui::Icon::Error);
    return 0;
  }
}
