// The program with port windows on socat pty pairs: a fresh application per test, ports opened
// through the settings sheet (answered by the test), messages captured.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <map>
#include <memory>

#include "child_frame.h"
#include "gui_support.h"
#include "line_device.h"
#include "main_frame.h"
#include "pty_pair.h"
#include "setup_sheet.h"
#include "vxterm_app.h"
#include "vxterm_doc.h"
#include "vxterm_view.h"

// Runs the event loop until done holds or ms pass; done's last answer.
inline bool RunUntil(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Closed windows delete themselves later: no event loop runs here to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qSleep(2);
  }
  return true;
}

// Runs the event loop for ms.
inline void RunFor(int ms) {
  RunUntil([] { return false; }, ms);
}

class PortWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vxterm::SheetDefaults() = {};
    app_ = std::make_unique<CVxTermApp>();
    ASSERT_TRUE(app_->InitInstance({"vxterm"}));
    app_->MainFrame()->show();
  }
  void TearDown() override {
    app_->CloseAllDocuments();
    RunUntil([this] { return app_->Documents().empty(); }, 5000);
    app_.reset();
    pairs_.clear();
    serline::UseLineDevice(nullptr);
  }

  serline::testing::PtyPair& Pair(int port) {
    auto& pair = pairs_[port];
    if (!pair) pair = std::make_unique<serline::testing::PtyPair>(home_, port);
    return *pair;
  }

  // New, with the sheet answered by `fill` (after the port is chosen); the new document or null.
  CVxTermDoc* Open(int port, const std::function<void(CSetup*)>& fill = {}) {
    Pair(port);
    size_t before = app_->Documents().size();
    WhenModal<CSetup>([port, fill](CSetup* sheet) {
      sheet->pset->port->setCurrentIndex(port - 1);
      if (fill) fill(sheet);
      sheet->accept();
    });
    app_->OnFileNew();
    if (app_->Documents().size() == before) return nullptr;
    return app_->Documents().back();
  }

  serline::testing::ConfigHome home_;
  MessageLog messages_;
  std::unique_ptr<CVxTermApp> app_;
  std::map<int, std::unique_ptr<serline::testing::PtyPair>> pairs_;
};
