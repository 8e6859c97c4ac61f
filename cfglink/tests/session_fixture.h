// Simulated modules in the private test network for the tests of the login session and the
// configuration commands: each module is reached by unicast inside pc0's subnet unless a test asks
// otherwise, and every session request it receives is kept in order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cfglink.h"
#include "testing/modsim.h"
#include "testing/testnet.h"

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    sim_ = std::make_unique<modsim::Simulator>(net_.NamespaceFd(testnet::Side::kSim));
    ASSERT_TRUE(sim_->ok()) << sim_->error();
  }
  void TearDown() override {
    for (int h = 0; h < DSC_MAX_HANDLES; ++h) dsc_Detach(h);
    sim_.reset();
  }

  // Module n at the n-th address inside pc0's subnet, with this password; ap_id 0 keeps the
  // default AP ID (a digest-login module).
  int AddModule(int n, const std::string& password = "s3cret", uint32_t ap_id = 0) {
    modsim::ModuleConfig m = modsim::MakeModule(n, testnet::InsideAddress(n));
    m.settings.password = password;
    if (ap_id != 0) m.ap_id = ap_id;
    return sim_->AddModule(m);
  }

  // The record a unicast search would give for the module.
  DSINFO RecordOf(int module) const {
    const modsim::ModuleConfig m = sim_->GetModule(module).config;
    DSINFO rec{};
    rec.ap_id = m.ap_id;
    rec.model_id = m.model_code;
    rec.flags = DSINFO_FLAG_UNICAST;
    rec.device_ip = rec.reply_address = m.address;
    rec.local_address = testnet::kPcAddress;
    std::copy(m.mac.begin(), m.mac.end(), rec.mac);
    return rec;
  }

  DeviceHandle Attach(const DSINFO& rec) {
    DeviceHandle h = -1;
    EXPECT_EQ(dsc_Attach(&rec, &h), DSC_OK);
    dsc_LibSetTimeout(h, 300, 2);
    return h;
  }
  DeviceHandle AttachTo(int module) { return Attach(RecordOf(module)); }

  // Attached and logged in with the module's own password.
  DeviceHandle LoggedIn(int module) {
    DeviceHandle h = AttachTo(module);
    EXPECT_EQ(dsc_Login(h, sim_->GetModule(module).config.settings.password.c_str()), DSC_OK);
    return h;
  }

  std::vector<modsim::Bytes> SessionRequests(int module) const {
    return sim_->GetModule(module).session_requests;
  }
  modsim::Bytes LastRequest(int module) const {
    auto all = SessionRequests(module);
    return all.empty() ? modsim::Bytes{} : all.back();
  }
  void ForgetRequests(int module) {
    sim_->UpdateModule(module, [](modsim::Module& m) { m.session_requests.clear(); });
  }
  modsim::Settings SettingsOf(int module) const { return sim_->GetModule(module).config.settings; }
  // The status byte the module answers a session command with.
  void AnswerStatus(int module, uint8_t command, uint8_t status) {
    sim_->UpdateModule(module, [&](modsim::Module& m) { m.behaviour.session_status[command] = status; });
  }

  testnet::TestNetwork net_;
  std::unique_ptr<modsim::Simulator> sim_;
};
