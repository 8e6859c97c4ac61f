// A debug console in the private test network with simulated modules that answer every query
// from their settings and serve the debug channel.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

#include "command_line.h"
#include "gui_support.h"
#include "shared/dotted.h"
#include "startup_search.h"
#include "testing/modsim.h"
#include "testing/modsim_debug.h"
#include "testing/testnet.h"
#include "shared/status_form.h"
#include "tracedesk.h"

// Processes events until pred holds or the time is up.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > ms) return false;
    QTest::qWait(5);
  }
  return true;
}

// Types the name into a file dialog, as a user does, once the dialog has read its folder (which
// puts the proposed name into the edit).
inline void Choose(QFileDialog* d, const QString& path) {
  QTest::qWait(300);
  auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  edit->setText(path);
}

// A module of a known model with settings for every tree: AP ID 0x80001000 + n.
inline modsim::ModuleConfig KnownModule(int n, uint32_t address, uint16_t model = 0xC128) {
  modsim::ModuleConfig m = modsim::MakeModule(n, address);
  m.model_code = model;
  modsim::Settings& s = m.settings;
  s.name = "Module " + std::to_string(n);
  s.kernel = {0x02013100, 0, 1000u + uint32_t(n)};
  s.ap_name = "blink.exe";
  s.ap_version = 0x01020000;
  s.ap_date = {0xD6, 0x07, 8, 29, 0, 0};  // 29 August 2006
  s.ap_size = 4096;
  s.ap_running = true;
  s.environment_mode = 0;
  s.interfaces[1].ip = address;
  s.interfaces[1].netmask = testnet::Ipv4(255, 255, 0, 0);
  s.ports[0].baud_index = 16;
  s.ports[0].line_control = 0x03;
  s.ports[1].baud_index = 12;
  return m;
}

class ConsoleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    sim_ = std::make_unique<modsim::Simulator>(net_.NamespaceFd(testnet::Side::kSim));
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    debug_ = std::make_unique<modsim::DebugServer>(*sim_, net_.NamespaceFd(testnet::Side::kSim));
    ASSERT_TRUE(debug_->ok()) << debug_->error();
  }
  void TearDown() override {
    form_.reset();
    debug_.reset();
    sim_.reset();
  }

  // Adds the module with its MAC on the simulator's link (a module found by broadcast outside
  // the subnet is reached through a static neighbour entry to that MAC).
  int Add(const modsim::ModuleConfig& config) {
    EXPECT_FALSE(net_.AddModuleMac(config.mac.data()).empty());
    return sim_->AddModule(config);
  }
  void Change(int module, const std::function<void(modsim::Settings&)>& change) {
    sim_->UpdateModule(module, [&](modsim::Module& m) { change(m.config.settings); });
  }
  bool ApRuns(int module) const { return sim_->GetModule(module).config.settings.ap_running; }

  // Starts the console as the command line "-I<address> -P8000 -F<mode>" does; waits until its
  // window shows (true) or it ended.
  bool Open(uint32_t address, int mode = 1) {
    ConsoleCommandLine line;
    const std::string args = "-I" + DottedText(address).toStdString() + " -P8000 -F" +
                             std::to_string(mode);
    EXPECT_EQ(ParseCommandLine(args.c_str(), &line), 0);
    std::optional<DeviceEntry> found = StartupSearch(line);
    if (!found) return false;
    form_ = std::make_unique<TFTracedesk>(&line);
    form_->SetLogFolder(logs_.path());
    form_->SetOnEnded([this] { ended_ = true; });
    form_->StartWithModule(*found);
    return WaitFor([this] { return form_->isVisible() || ended_; }, 20000) && form_->isVisible();
  }
  // Waits until no worker of the window runs.
  bool Settle(int ms = 10000) {
    return WaitFor([this] { return form_->Idle(); }, ms);
  }

  testnet::TestNetwork net_;
  std::unique_ptr<modsim::Simulator> sim_;
  std::unique_ptr<modsim::DebugServer> debug_;
  std::unique_ptr<TFTracedesk> form_;
  QTemporaryDir logs_;
  bool ended_ = false;
};
