// Not a test itself: the console as its program runs it (closed by signals as main() sets up),
// driven to a password prompt and left there, for a test that signals this process.
// Arguments: the module's address, then "start" or "download <AP file>". Prints "prompt" each time
// a password prompt opens.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

#include "command_line.h"
#include "console_dialogs.h"
#include "gui_support.h"
#include "startup_search.h"
#include "tracedesk.h"
#include "ui/close_signals.h"

namespace {

// Reports every password prompt that opens, for as long as the program runs.
void WatchPrompts(QWidget* last) {
  QTimer::singleShot(5, [last] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != last && dynamic_cast<TPasswordDlg*>(modal) != nullptr) {
      std::printf("prompt\n");
      std::fflush(stdout);
    }
    WatchPrompts(modal);
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc < 3) return 2;
  const std::string args = std::string("-I") + argv[1] + " -P8000 -F1";
  ConsoleCommandLine line;
  if (ParseCommandLine(args.c_str(), &line) != 0) return 2;
  std::optional<DeviceEntry> found = StartupSearch(line);
  if (!found) return 3;
  const QString command = argv[2];
  const QString file = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

  // As main() does.
  TFTracedesk form(&line);
  form.SetOnEnded([] { QApplication::exit(0); });
  ui::CloseOnSignals(&form);
  form.StartWithModule(*found);

  WatchPrompts(nullptr);
  auto* drive = new QTimer(&form);
  QObject::connect(drive, &QTimer::timeout, &form, [&form, drive, command, file] {
    if (!form.isVisible() || !form.Idle()) return;
    drive->stop();
    if (command == "start") {
      form.MManualStartClick();
    } else {
      WhenModal<QFileDialog>([file](QFileDialog* d) {
        // Typed in as a user does, once the dialog has read its folder.
        QTimer::singleShot(300, d, [d, file] {
          if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit")) edit->setText(file);
          static_cast<QDialog*>(d)->accept();
        });
      });
      form.MDownloadAPClick();
    }
  });
  drive->start(20);
  return QApplication::exec();
}
