// The debug console: one window for one module, found from the command line or picked from the
// search list. SIGTERM, SIGINT and SIGHUP close it as Exit does.
#include <QApplication>
#include <QSocketNotifier>
#include <fcntl.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <unistd.h>

#include "command_line.h"
#include "console_tables.h"
#include "startup_search.h"
#include "tracedesk.h"
#include "ui/message.h"

namespace {

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  (void)!::write(g_signal_pipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("TQSDK Debugger");
  QApplication::setQuitOnLastWindowClosed(false);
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
    if (::pipe2(g_signal_pipe, O_CLOEXEC) == 0) {
      auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &form);
      QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
        char byte;
        (void)!::read(g_signal_pipe[0], &byte, 1);
        form.close();
      });
      struct sigaction action {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    }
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
