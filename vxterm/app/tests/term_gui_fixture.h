// The program against socat pty pairs: a fresh application per test, ports opened through the
// settings sheet (answered by the test), messages captured, the far side read and written.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "child_frame.h"
#include "gui_support.h"
#include "main_frame.h"
#include "pty_pair.h"
#include "setup_sheet.h"
#include "vxterm_app.h"
#include "vxterm_doc.h"
#include "vxterm_view.h"

using serline::testing::ConfigHome;
using serline::testing::PtyPair;

// The first child of parent of class T. The dialog classes have no meta-object of their own, so
// findChild<T*> would take any dialog.
template <class T>
T* ChildOf(const QObject* parent) {
  for (QObject* child : parent->findChildren<QObject*>())
    if (auto* found = dynamic_cast<T*>(child)) return found;
  return nullptr;
}

// Runs the event loop until done holds or ms pass; done's last answer.
inline bool Until(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Windows closed with delete-on-close go as the program's event loop would let them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qSleep(2);
  }
  return true;
}

struct PortChoice {
  int port = 5;
  int type = 2;  // Dumb Terminal
  int enter = 0;
  bool echo = false;
};

class TermGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vxterm::SheetDefaults() = {};
    app_ = std::make_unique<CVxTermApp>();
    ASSERT_TRUE(app_->InitInstance({"vxterm"}));
  }
  void TearDown() override {
    // Windows close through the stop protocol as at exit, without the save question.
    app_->CloseAllDocuments();
    Until([this] { return app_->Documents().empty(); }, 5000);
    app_.reset();
  }

  // New, with the dialog answered; the document of the new window, or null.
  CVxTermDoc* Open(const PortChoice& c) {
    size_t before = app_->Documents().size();
    WhenModal<CSetup>([c](CSetup* d) {
      d->pset->port->setCurrentIndex(c.port - 1);
      d->Tabs()->setCurrentIndex(1);  // leaving a page takes its values
      d->option->type->setCurrentIndex(c.type);
      d->option->enter->setCurrentIndex(c.enter);
      d->option->local_echo->setChecked(c.echo);
      d->accept();
    });
    app_->OnFileNew();
    if (app_->Documents().size() == before) return nullptr;
    return app_->Documents().back();
  }

  // The text of screen row r (cells as bytes).
  static std::string Row(CVxTermDoc* doc, int r) {
    CTermScreen& s = doc->Screen();
    std::lock_guard lock(s.Mutex());
    const uint8_t* chars = s.LineChars(s.TopLineNumber() + r);
    return std::string(reinterpret_cast<const char*>(chars), s.Columns());
  }
  static bool RowStarts(CVxTermDoc* doc, int r, const std::string& text) {
    return Row(doc, r).compare(0, text.size(), text) == 0;
  }

  static void PeerSend(PtyPair& pair, const std::string& bytes) {
    ASSERT_TRUE(serline::testing::WriteAll(pair.peer(), bytes.data(), bytes.size()));
  }
  // What the port sent to the far side within ms.
  static std::string PeerRead(PtyPair& pair, size_t count, int ms = 2000) {
    std::string out(count, '\0');
    size_t n = serline::testing::ReadExactly(pair.peer(), out.data(), count,
                                             std::chrono::milliseconds(ms));
    out.resize(n);
    return out;
  }
  // What the port sent for a step that should send `expected`: that many bytes, however long a
  // loaded machine takes; when nothing is expected, whatever comes within a short while.
  static std::string PeerSent(PtyPair& pair, const std::string& expected) {
    return expected.empty() ? PeerDrain(pair, 100) : PeerRead(pair, expected.size());
  }
  // Everything the port sent within a short while.
  static std::string PeerDrain(PtyPair& pair, int ms = 200) {
    std::string out;
    char buf[256];
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents();
      ssize_t n = ::read(pair.peer(), buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      else QTest::qSleep(5);
    }
    return out;
  }

  // Saves a grab of the window for a person to look at, when VXTERM_GRAB_DIR names a folder.
  static void SaveGrab(QWidget* w, const QString& name) {
    QString dir = qEnvironmentVariable("VXTERM_GRAB_DIR");
    if (!dir.isEmpty()) w->grab().save(dir + "/" + name + ".png");
  }

  ConfigHome home_;
  MessageLog messages_;
  std::unique_ptr<CVxTermApp> app_;
};
