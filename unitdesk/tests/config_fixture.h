// The configuration dialog in the private test network: modules set up by their settings (the
// simulator answers every query from them), found by a broadcast search, and the dialog driven
// as the user would, inside its own modal loop.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "config_dlg.h"
#include "password_dlg.h"
#include "search_fixture.h"

inline constexpr uint16_t kIfIndex = 1;

// Types text as a keyboard that has its characters does, one key each (QTest::keyClicks passes
// Latin-1 only).
inline void TypeText(QWidget* widget, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), {});
}

// A module as its settings say: one Ethernet interface (index 1), two serial ports at 115200 8N1.
struct SettingsModule {
  int n = 1;
  uint32_t address = 0;
  uint16_t model = 0xC128;
  std::string name = "Alpha";
  uint16_t kernel_flags = 0;  // bit 0: has a password
  std::string password;
  uint8_t environment_mode = 1;
  uint32_t netmask = testnet::Ipv4(255, 255, 0, 0);
  uint32_t gateway = 0;
  uint8_t address_mode = 0;
  std::string report_host = "10.77.0.1";
  uint16_t report_port = 4801;
  uint16_t report_period = 30;
  std::optional<uint32_t> reported;  // the address its search reply names, when not its own

  template <typename T, typename V>
  SettingsModule& set(T SettingsModule::*field, V&& value) {
    this->*field = static_cast<T>(std::forward<V>(value));
    return *this;
  }

  modsim::ModuleConfig Config() const {
    modsim::ModuleConfig m = modsim::MakeModule(n, address);
    m.model_code = model;
    m.reported_address = reported;
    modsim::Settings& s = m.settings;
    s.name = name;
    s.password = password;
    s.kernel = {0x02013100, 0, 1000u + uint32_t(n)};
    s.kernel_flags = kernel_flags;
    s.environment_mode = environment_mode;
    s.ap_name = "blink.exe";
    s.ap_version = 0x01020000;
    modsim::Interface& i = s.interfaces[kIfIndex];
    i.ip = address;
    i.netmask = netmask;
    i.gateway = gateway;
    i.address_mode = address_mode;
    i.location_host = report_host;
    i.location_port = report_port;
    i.location_period = report_period;
    s.port_count = 2;
    for (int p = 0; p < 2; ++p) {
      s.ports[size_t(p)].baud_index = 16;  // 115200
      s.ports[size_t(p)].line_control = 0x03;
      s.ports[size_t(p)].fifo = 1;
    }
    return m;
  }
};

class ConfigFixture : public SearchFixture {
 protected:
  // As SearchFixture, but every query is answered from the module's settings.
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    sim_ = std::make_unique<modsim::Simulator>(net_.NamespaceFd(testnet::Side::kSim));
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    manager_ = std::make_unique<TFManager>();
  }

  int AddModule(const SettingsModule& setup) {
    modsim::ModuleConfig config = setup.Config();
    EXPECT_FALSE(net_.AddModuleMac(config.mac.data()).empty());
    return sim_->AddModule(config);
  }

  void Search() { manager_->MBroadcastClick(); }

  // Selects the rows of the named modules, in list order.
  void Select(const std::vector<const char*>& names) {
    list()->clearSelection();
    for (const char* name : names) {
      const int row = RowOfName(name);
      ASSERT_GE(row, 0) << name;
      list()->topLevelItem(row)->setSelected(true);
    }
  }

  TFConfig* dialog() const { return manager_->FConfig; }

  // Opens Configuration; fn runs inside the dialog's loop and must end it (or the test closes it).
  void Configure(std::function<void(TFConfig*)> fn) {
    WhenModal<TFConfig>([fn](TFConfig* dlg) {
      fn(dlg);
      if (dlg->isVisible()) dlg->BitBtn2->click();
    });
    manager_->MConfigurationClick();
  }

  // The session commands (login and logout excepted) a module received, in order.
  std::vector<modsim::Bytes> ConfigCommands(int module) const {
    std::vector<modsim::Bytes> out;
    for (const modsim::Bytes& r : sim_->GetModule(module).session_requests)
      if (r.size() >= 4 && r[0] > 1) out.push_back(r);
    return out;
  }
  static std::vector<int> Codes(const std::vector<modsim::Bytes>& requests) {
    std::vector<int> out;
    for (const modsim::Bytes& r : requests) out.push_back(r[0]);
    return out;
  }
};
