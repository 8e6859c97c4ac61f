// Not a test itself: the terminal as its main() runs it (closed by signals), driven into one state
// and left there, for a test that signals this process. Argument: the state, and for "transfer"
// the file to send; port windows use COM5. Prints "ready" once the state is reached, then the
// class of every modal window that shows after it.
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>

#include "about_box.h"
#include "command_ids.h"
#include "gui_support.h"
#include "pattern_dlg.h"
#include "setup_sheet.h"
#include "transfer_dlg.h"
#include "vxterm_app.h"
#include "vxterm_doc.h"
#include "vxterm_view.h"

namespace {

bool g_ready = false;

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void Ready() {
  g_ready = true;
  Say("ready");
}

// Names every modal window that shows once the state is reached: none may open on a signal.
class ModalWatch : public QObject {
 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (g_ready && event->type() == QEvent::Show && object->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(object);
      if (widget->isWindow() && widget->isModal()) Say(widget->metaObject()->className());
    }
    return false;
  }
};

// A port window on COM5 through the settings sheet, as a user opens one; null when none opened.
CVxTermView* OpenPort(CVxTermApp& app) {
  const size_t before = app.Documents().size();
  WhenModal<CSetup>([](CSetup* sheet) {
    sheet->pset->port->setCurrentIndex(4);
    sheet->accept();
  });
  app.OnFileNew();
  return app.Documents().size() == before ? nullptr : app.Documents().back()->View();
}

// Runs the state's steps; false when it could not be reached.
bool Drive(CVxTermApp& app, const QString& state, const QString& file) {
  if (state == "sheet") {
    WhenModal<CSetup>([](CSetup*) { Ready(); });
    app.OnFileNew();
    return true;
  }
  if (state == "about") {
    WhenModal<CAboutBox>([](CAboutBox*) { Ready(); });
    app.OnAppAbout();
    return true;
  }
  if (state == "open") {
    WhenModal<QFileDialog>([](QFileDialog*) { Ready(); });
    app.OnProfileOpen();
    return true;
  }
  CVxTermView* view = OpenPort(app);
  if (view == nullptr) return false;
  if (state == "changed") {
    Ready();
  } else if (state == "question") {
    WhenModal<QMessageBox>([](QMessageBox*) { Ready(); });
    app.OnAppExit();
  } else if (state == "save") {
    // Exit, Yes to the question, and the signal comes while the save dialog asks for a name.
    WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    WhenModal<QFileDialog>([](QFileDialog*) { Ready(); });
    app.OnAppExit();
  } else if (state == "transfer") {
    WhenModal<CFileTransferDlg>([](CFileTransferDlg* d) {
      d->protocols[6]->setChecked(true);  // Zmodem, which waits for a receiver that never answers
      d->transmit->setChecked(true);
      d->accept();
    });
    WhenModal<QFileDialog>([file](QFileDialog* d) {
      d->selectFile(file);
      static_cast<QDialog*>(d)->accept();
    });
    view->OnCommand(vxterm::cmd::kFileTransfer);
    if (!view->IsRunning()) return false;
    Ready();
  } else if (state == "pattern") {
    WhenModal<CSendPatternDlg>([](CSendPatternDlg* d) {
      d->mode_range->click();
      d->start->setText("00");
      d->end->setText("FF");
      d->until_break->click();  // the far side never reads: the write blocks once the line is full
      d->accept();
    });
    view->OnCommand(vxterm::cmd::kSendPattern);
    if (!view->IsRunning()) return false;
    Ready();
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  QApplication::setApplicationName("vxterm");
  if (argc < 2) return 2;
  const QString state = argv[1];
  const QString file = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

  // As main() does.
  CVxTermApp app;
  if (!app.InitInstance({"vxterm"}, /*close_on_signals=*/true)) return 1;

  ModalWatch watch;
  qt.installEventFilter(&watch);
  QTimer::singleShot(0, &qt, [&app, state, file] {
    if (!Drive(app, state, file)) QApplication::exit(3);
  });
  int result = QApplication::exec();
  app.ExitInstance();
  return result;
}
