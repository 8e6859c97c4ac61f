// Not a test itself: the device manager as its program runs it (closed by signals as main() sets
// up), driven into an AP download of every module found and left in it, for a test that signals
// this process. Argument: the AP file, or "-" to leave the file dialog open. Prints "file",
// "prompt", "progress" or "report" when such a dialog opens (once per dialog). It runs only inside
// the test network (started by a test), never where its search would reach the machine's own
// network.
#include <ifaddrs.h>
#include <netinet/in.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "gui_support.h"
#include "manager.h"
#include "password_dlg.h"
#include "progress_dlg.h"
#include "testing/testnet.h"
#include "ui/close_signals.h"
#include "upg_rep_dlg.h"

namespace {

// The test network's PC side: its link with its address.
bool InTestNetwork() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next)
    found = found || (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
                      std::strcmp(a->ifa_name, testnet::kPcLink) == 0 &&
                      reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr ==
                          testnet::kPcAddress);
  ::freeifaddrs(list);
  return found;
}

const char* NameOf(QWidget* dialog) {
  if (dynamic_cast<QFileDialog*>(dialog) != nullptr) return "file";
  if (dynamic_cast<TPasswordDlg*>(dialog) != nullptr) return "prompt";
  if (dynamic_cast<TProgressDlg*>(dialog) != nullptr) return "progress";
  if (dynamic_cast<TUpgRepDlg*>(dialog) != nullptr) return "report";
  return nullptr;
}

// Reports every dialog of a download that opens (each one once), for as long as the program runs.
void WatchDialogs() {
  QTimer::singleShot(5, [] {
    static QList<QPointer<QWidget>> seen;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && NameOf(modal) != nullptr && !seen.contains(modal)) {
      seen.append(modal);
      std::printf("%s\n", NameOf(modal));
      std::fflush(stdout);
    }
    WatchDialogs();
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2 || !InTestNetwork()) return 2;
  const QString file = QString::fromLocal8Bit(argv[1]);

  // As main() does.
  TFManager manager;
  ui::CloseOnSignals(&manager);
  manager.show();

  WatchDialogs();
  QTimer::singleShot(0, &manager, [&manager, file] {
    manager.MBroadcastClick();
    manager.MSelectAllClick();
    if (file != "-") {
      WhenModal<QFileDialog>([file](QFileDialog* d) {
        // Typed in as a user does, once the dialog has read its folder.
        QTimer::singleShot(300, d, [d, file] {
          if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit")) edit->setText(file);
          static_cast<QDialog*>(d)->accept();
        });
      });
    }
    manager.MAPDownloadClick();
  });
  return QApplication::exec();
}
