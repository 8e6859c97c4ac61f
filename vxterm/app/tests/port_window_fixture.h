// Port windows whose pty pairs the fixture makes on demand, and a sheet answered by the test.
#pragma once

#include <QTabWidget>
#include <map>

#include "line_device.h"
#include "term_gui_fixture.h"

// Runs the event loop for ms.
inline void RunFor(int ms) {
  Until([] { return false; }, ms);
}

class PortWindowTest : public TermGuiTest {
 protected:
  void SetUp() override {
    TermGuiTest::SetUp();
    app_->MainFrame()->show();
  }
  void TearDown() override {
    TermGuiTest::TearDown();
    pairs_.clear();
    serline::UseLineDevice(nullptr);
  }

  PtyPair& Pair(int port) {
    auto& pair = pairs_[port];
    if (!pair) pair = std::make_unique<PtyPair>(home_, port);
    return *pair;
  }

  // New, with the sheet answered by `fill` once the port is chosen; the new document or null.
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

  std::map<int, std::unique_ptr<PtyPair>> pairs_;
};
