// Save&Restart against simulated modules: what each module receives, in order and to the byte,
// how a refusal, a cancelled prompt and a slow module end, and the search that follows.
#include <QTest>
#include <QTimer>

#include "common/byteorder.h"
#include "config_fixture.h"
#include "device_run.h"

using testnet::InsideAddress;
using testnet::Ipv4;

namespace {

using Bytes = modsim::Bytes;

// A session request as the module takes it: code, 1, payload length (big-endian), payload.
Bytes Request(uint8_t code, const Bytes& payload) {
  Bytes b(4 + payload.size());
  b[0] = code;
  b[1] = 1;
  // The length counts the payload alone, without the four header bytes: Request(15, {0}) becomes
  // 0F 01 00 01 00. The header is big-endian, while the numbers inside the payloads below are
  // little-endian, so the two helpers must not be swapped.
  kit::PutU16BE(b.data() + 2, uint16_t(payload.size()));
  std::copy(payload.begin(), payload.end(), b.begin() + 4);
  return b;
}

// Six bytes shared by requests 33, 34 and 35: the address, mask or gateway in bytes 0 to 3, then
// the interface index in bytes 4 and 5, which is 01 00 for kIfIndex.
Bytes AddressPayload(uint32_t address) {
  Bytes b(6, 0);
  kit::PutIPv4(b.data(), address);
  kit::PutU16LE(b.data() + 4, kIfIndex);
  return b;
}

// Bytes 2 and 3 stay zero, and the host text has bytes 4 to 43, padded with zeros, so it must fit
// in 40. Port and period follow little-endian: 5000 is 0x1388 and goes as 88 13, 60 goes as 3C 00.
Bytes LocationPayload(const char* host, uint16_t port, uint16_t period) {
  Bytes b(48, 0);
  kit::PutU16LE(b.data(), kIfIndex);
  std::memcpy(b.data() + 4, host, std::strlen(host));
  kit::PutU16LE(b.data() + 44, port);
  kit::PutU16LE(b.data() + 46, period);
  return b;
}

// Enters the password at a prompt, with its OK button.
void Answer(TPasswordDlg* prompt) {
  prompt->Password->setText("pw");
  // Relies on the OK button being the first push button that findChildren returns; a button
  // created before it in the prompt would be clicked instead.
  prompt->findChildren<QPushButton*>()[0]->click();
}

class ConfigApplyTest : public ConfigFixture {
 protected:
  int Module(int n, const char* name) {
    return AddModule(SettingsModule{}
                         .set(&SettingsModule::n, n)
                         .set(&SettingsModule::address, InsideAddress(n - 1))
                         .set(&SettingsModule::name, name));
  }
  // Every group but the Ethernet one, each changed: name, mode, password, port 1 at 9600, report.
  static void EveryOtherGroup(TFConfig* d) {
    // The dialog opens with its groups unticked and click() toggles, so this must run once per
    // opened dialog; a second call would untick the groups again.
    d->ServerChkBox->click();
    d->Servername->setText("Pump2");
    d->ModeSelectBox->setCurrentIndex(0);
    d->PasswordCheckBox->click();
    d->PasswordEdit->setText("newpw");
    d->ConfirmEdit->setText("newpw");
    d->SerialChkBox->click();
    // The row has to be selected before the speed is set, because the serial fields act on the
    // selected port. Port 2 stays unselected and must keep its baud index 16.
    d->CfgListView->topLevelItem(0)->setSelected(true);
    d->Speed->setCurrentIndex(12);
    // Qt does not emit a combo box's activated signal for an index set from code, so the handler
    // is called directly to carry the new speed over to the selected port.
    d->SpeedChange();
    d->ReportCheckBox->click();
    d->HostipEdit->setText("10.77.0.9");
    d->UdpportEdit->setText("5000");
    d->RepTimeEdit->setText("60");
  }
  static void Ethernet(TFConfig* d, int ip_config, const char* ip = "") {
    d->EtherCheckBox->click();
    d->IPconfigComboBox->setCurrentIndex(ip_config);
    d->IPconfigComboBoxChange();
    if (ip_config == 0) {
      d->IPEditItem->setText(ip);
      d->GatewayEditItem->setText("10.77.0.254");
    }
  }
  // One module, "Pump", found and selected.
  int SelectedPump() {
    const int m = Module(1, "Pump");
    Search();
    Select({"Pump"});
    return m;
  }
  // True means that the dialog refused the input or a prompt was cancelled. It must be read inside
  // the Configure callback, since Configure closes a dialog that is still visible when the
  // callback returns.
  bool Press(TFConfig* d) {
    d->BitBtn1->click();
    return d->isVisible();
  }
};

TEST_F(ConfigApplyTest, EveryGroupOnOneModuleInOrderToTheByte) {
  const int m = SelectedPump();
  MessageLog log;
  // Starts as the value the test must not end with, so a dialog that never opens fails the check
  // below instead of passing it.
  bool stayed_open = true;
  Configure([&](TFConfig* d) {
    EveryOtherGroup(d);
    Ethernet(d, 0, "10.77.1.60");
    stayed_open = Press(d);
  });
  EXPECT_FALSE(stayed_open);
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();

  const std::vector<Bytes> sent = ConfigCommands(m);
  // The save, code 2, has to come last, as the sets before it are what it keeps. The password
  // request, code 17, is checked by its effect on the settings further down, not by its bytes.
  EXPECT_EQ(Codes(sent), (std::vector<int>{16, 15, 17, 33, 34, 35, 36, 49, 37, 2}));
  ASSERT_EQ(sent.size(), 10u);
  // The name always travels as 40 bytes: five for "Pump2", then 35 zeros.
  Bytes name(40, 0);
  std::memcpy(name.data(), "Pump2", 5);
  EXPECT_EQ(sent[0], Request(16, name));
  EXPECT_EQ(sent[1], Request(15, {0}));
  EXPECT_EQ(sent[3], Request(33, AddressPayload(Ipv4(10, 77, 1, 60))));
  EXPECT_EQ(sent[4], Request(34, AddressPayload(Ipv4(255, 255, 0, 0))));
  EXPECT_EQ(sent[5], Request(35, AddressPayload(Ipv4(10, 77, 0, 254))));
  EXPECT_EQ(sent[6], Request(36, {1, 0, 0}));
  // Port 1, baud index 12, and line control 0x03, which is the value the fixture gave the port, so
  // a changed speed resends the unchanged line settings with it.
  EXPECT_EQ(sent[7], Request(49, {1, 12, 0x03, 0}));
  EXPECT_EQ(sent[8], Request(37, LocationPayload("10.77.0.9", 5000, 60)));
  EXPECT_EQ(sent[9], Request(2, {0, 0}));

  const modsim::Settings s = sim_->GetModule(m).config.settings;
  EXPECT_EQ(s.saves, 1);
  EXPECT_TRUE(s.password == "newpw") << "the new password took";
  EXPECT_EQ(s.ports[0].baud_index, 12);
  EXPECT_EQ(s.ports[1].baud_index, 16) << "port 2 was not changed";

  // The search that followed lists the module by its new name at its new address.
  ASSERT_EQ(list()->topLevelItemCount(), 1);
  EXPECT_TRUE(RowTexts(0).contains("Pump2")) << RowTexts(0).join("|").toStdString();
  EXPECT_TRUE(RowTexts(0).contains("10.77.1.60")) << RowTexts(0).join("|").toStdString();
  EXPECT_STREQ(manager_->RecordOfRow(0).password, "");
}

// Save&Restart is the dialog's default button: Return in a field presses it, as a click would.
TEST_F(ConfigApplyTest, ReturnInAFieldPressesSaveAndRestart) {
  const int m = SelectedPump();
  MessageLog log;
  bool stayed_open = true;
  Configure([&](TFConfig* d) {
    d->ServerChkBox->click();
    // Typed keys are inserted into the text already there, so without the clear the field would
    // hold "Pump" as well as the new name.
    d->Servername->clear();
    QTest::keyClicks(d->Servername, "Pump2");
    QTest::keyClick(d->Servername, Qt::Key_Return);
    stayed_open = d->isVisible();
  });
  EXPECT_FALSE(stayed_open);
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  EXPECT_EQ(sim_->GetModule(m).config.settings.name, "Pump2");
  EXPECT_EQ(sim_->GetModule(m).config.settings.saves, 1);
  ASSERT_EQ(list()->topLevelItemCount(), 1);
  EXPECT_TRUE(RowTexts(0).contains("Pump2")) << RowTexts(0).join("|").toStdString();
}

// A new password with a character that has no Latin-1 byte is refused as the prompts refuse it,
// before any session: nothing reaches the module. One in Latin-1 goes as its bytes.
TEST_F(ConfigApplyTest, ANewPasswordOutsideLatin1IsRefusedBeforeAnySession) {
  const int m = SelectedPump();
  MessageLog log;
  // Starts false, so the refusal must really be observed; the callback sets it to true when the
  // dialog is still visible after the first press.
  bool stayed_open = false;
  size_t requests_after_refusal = 0;
  Configure([&](TFConfig* d) {
    sim_->UpdateModule(m, [](modsim::Module& mod) { mod.session_requests.clear(); });  // the probe
    d->PasswordCheckBox->click();
    for (QLineEdit* edit : {d->PasswordEdit, d->ConfirmEdit})
      TypeText(edit, QString::fromUtf8("pa\u20ACs"));
    stayed_open = Press(d);
    requests_after_refusal = sim_->GetModule(m).session_requests.size();
    // If the first password was accepted, the dialog has closed and there is nothing left to type
    // into; the expectation on stayed_open then reports the failure.
    if (!stayed_open) return;
    for (QLineEdit* edit : {d->PasswordEdit, d->ConfirmEdit}) {
      edit->clear();
      TypeText(edit, QString::fromUtf8("p\u00E4ss"));
    }
    Press(d);
  });
  EXPECT_TRUE(stayed_open);
  EXPECT_EQ(requests_after_refusal, 0u);
  EXPECT_EQ(log.Texts(), QStringList{"The password can hold Latin-1 characters only."});
  // U+00E4 is two bytes in UTF-8 (C3 A4) but one in Latin-1 (E4), so the module must hold four
  // bytes, not five. The euro sign above, U+20AC, lies past FF and has no such byte.
  EXPECT_EQ(sim_->GetModule(m).config.settings.password, "p\xE4ss");
}

TEST_F(ConfigApplyTest, AllButAStaticAddressOnTwoModules) {
  const int a = Module(1, "Pump");
  const int b = Module(2, "Valve");
  // The dialog shows the first module's values, with the port 2 FIFO on. Turning it off on Valve
  // makes that port differ there, although the test never touches port 2 in the dialog.
  sim_->UpdateModule(b, [](modsim::Module& m) { m.config.settings.ports[1].fifo = 0; });
  Search();
  Select({"Pump", "Valve"});
  MessageLog log;
  Configure([&](TFConfig* d) {
    EveryOtherGroup(d);
    Ethernet(d, 1);
    Press(d);
  });
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  for (int m : {a, b}) {
    SCOPED_TRACE(m);
    const std::vector<Bytes> sent = ConfigCommands(m);
    std::vector<int> expected{16, 15, 17, 36, 49, 37, 2};
    // Position 5 is just after 49, which gives 16, 15, 17, 36, 49, 50, 37, 2 for Valve. Codes 33
    // to 35 are missing for both modules because DHCP sets no addresses.
    if (m == b) expected.insert(expected.begin() + 5, 50);  // its port 2 FIFO differs
    EXPECT_EQ(Codes(sent), expected);
    EXPECT_EQ(sim_->GetModule(m).config.settings.saves, 1);
    EXPECT_EQ(sim_->GetModule(m).config.settings.interfaces.at(kIfIndex).address_mode, 1);
    if (m == b) {
      EXPECT_EQ(sent[5], Request(50, {2, 1}));
    }
  }
  ASSERT_EQ(list()->topLevelItemCount(), 2);
  EXPECT_NE(RowOfName("Pump2"), -1);
}

TEST_F(ConfigApplyTest, AnUnchangedGroupSendsNothingAndSavesNothing) {
  const int m = SelectedPump();
  Configure([&](TFConfig* d) {
    d->ServerChkBox->click();
    d->SerialChkBox->click();
    Press(d);
  });
  // Ticking a group is not enough to send it: its values are compared with the module's first.
  // ConfigCommands leaves out login and logout, so this says nothing about whether a session was
  // opened.
  EXPECT_TRUE(ConfigCommands(m).empty()) << Codes(ConfigCommands(m)).size();
  EXPECT_EQ(sim_->GetModule(m).config.settings.saves, 0);
}

TEST_F(ConfigApplyTest, ARefusedSetEndsThatModuleAndTheNextIsDone) {
  const int a = Module(1, "Pump");
  const int b = Module(2, "Valve");
  modsim::Behaviour refusing;
  // Code 36 sets the address mode, the second group sent here. The name, code 16, has been
  // accepted by then, which is what makes a partly applied module possible.
  refusing.session_status[36] = 2;
  refusing.pending_sets = true;  // what is not saved is dropped at the logout
  sim_->SetBehaviour(a, refusing);
  modsim::Behaviour saving;
  saving.pending_sets = true;
  sim_->SetBehaviour(b, saving);
  Search();
  Select({"Pump", "Valve"});
  MessageLog log;
  Configure([&](TFConfig* d) {
    d->ServerChkBox->click();
    d->Servername->setText("Pump2");
    Ethernet(d, 1);
    d->ReportCheckBox->click();
    Press(d);
  });
  ASSERT_EQ(log.messages.size(), 1u) << log.Texts().join("|").toStdString();
  EXPECT_TRUE(log.messages[0].text.startsWith("IP: 10.77.1.1\nSet IPConfig fail! Error code:-1"))
      << log.messages[0].text.toStdString();
  // The run for this module stops at the refused 36: neither the report location (37) nor the save
  // (2) follows. With pending_sets the accepted name is dropped at logout, so the module is still
  // "Pump".
  EXPECT_EQ(Codes(ConfigCommands(a)), (std::vector<int>{16, 36}));
  EXPECT_EQ(sim_->GetModule(a).config.settings.saves, 0) << "nothing half-applied is saved";
  EXPECT_EQ(sim_->GetModule(a).config.settings.name, "Pump");
  EXPECT_EQ(sim_->GetModule(b).config.settings.name, "Pump2");
  EXPECT_EQ(Codes(ConfigCommands(b)), (std::vector<int>{16, 36, 37, 2}));
  EXPECT_EQ(sim_->GetModule(b).config.settings.saves, 1);
}

TEST_F(ConfigApplyTest, APromptCancelledWithOneModuleKeepsTheDialogOpen) {
  const int m = AddModule(SettingsModule{}
                              .set(&SettingsModule::address, InsideAddress(0))
                              .set(&SettingsModule::kernel_flags, 1)
                              .set(&SettingsModule::password, "pw"));
  Search();
  Select({"Alpha"});
  WhenModal<TPasswordDlg>(Answer);  // the probe's
  bool open = false;
  int prompts = 0;
  Configure([&](TFConfig* d) {
    std::memset(manager_->RecordOfRow(0).password, 0, 16);  // forgotten: asked again
    d->ServerChkBox->click();
    d->Servername->setText("Renamed");
    // The handler is set up before the press, because the press does not return until the prompt's
    // own modal loop has ended.
    WhenModal<TPasswordDlg>([&](TPasswordDlg* p) {
      ++prompts;
      p->reject();
    });
    open = Press(d);
  });
  EXPECT_EQ(prompts, 1);
  EXPECT_TRUE(open);
  EXPECT_TRUE(ConfigCommands(m).empty());
  EXPECT_EQ(list()->topLevelItemCount(), 1);
  EXPECT_EQ(RowOfName("Alpha"), 0) << "no search followed";
}

TEST_F(ConfigApplyTest, APromptCancelledWithTwoModulesSkipsThatOne) {
  int modules[2];
  for (int n : {1, 2})
    modules[n - 1] = AddModule(SettingsModule{}
                                   .set(&SettingsModule::n, n)
                                   .set(&SettingsModule::address, InsideAddress(n - 1))
                                   .set(&SettingsModule::name, n == 1 ? "Pump" : "Valve")
                                   .set(&SettingsModule::kernel_flags, 1)
                                   .set(&SettingsModule::password, "pw"));
  Search();
  Select({"Pump", "Valve"});
  auto answer = Answer;
  WhenModal<TPasswordDlg>([&](TPasswordDlg* p) {  // the probe asks for each module
    // The handler for the second prompt is armed before the first is answered, since the next
    // prompt can open as soon as this one closes.
    WhenModal<TPasswordDlg>(answer);
    answer(p);
  });
  bool open = true;
  Configure([&](TFConfig* d) {
    for (int row = 0; row < 2; ++row) std::memset(manager_->RecordOfRow(row).password, 0, 16);
    d->ServerChkBox->click();
    d->Servername->setText("Renamed");
    // The first prompt is rejected and the second answered, so Pump is skipped and Valve is
    // configured. Unlike the single-module case, the dialog then closes and the search runs.
    WhenModal<TPasswordDlg>([&](TPasswordDlg* p) {
      WhenModal<TPasswordDlg>(answer);
      p->reject();
    });
    open = Press(d);
  });
  EXPECT_FALSE(open);
  EXPECT_TRUE(ConfigCommands(modules[0]).empty());
  EXPECT_EQ(Codes(ConfigCommands(modules[1])), (std::vector<int>{16, 2}));
  EXPECT_NE(RowOfName("Renamed"), -1) << "the search followed";
}

TEST_F(ConfigApplyTest, TheRestartFlagIsClearedOnceAndSetByASave) {
  Module(1, "Pump");
  Module(2, "Valve");
  Search();
  std::vector<DeviceRecord> records = manager_->Records();
  ui::UiInvoker invoker(manager_.get());
  DeviceRun run(invoker);
  // Starts true, so the false expected after a run without a save proves that the run clears it.
  std::atomic<bool> restart{true};
  TFConfig dlg(nullptr);
  dlg.LoadConfigPages({&records, {0}, &restart, &run});
  dlg.ServerChkBox->click();  // nothing differs: no save
  dlg.BitBtn1Click();
  EXPECT_FALSE(restart);

  // The name of the second: the first module is saved, then the second is not, and the flag
  // stays set after it.
  dlg.LoadConfigPages({&records, {0, 1}, &restart, &run});
  dlg.ServerChkBox->click();
  // Taking the name from records[1] makes the first record differ and the second match, whatever
  // order the search listed them in. A flag cleared for each module, not once per run, would end
  // false here.
  dlg.Servername->setText(records[1].module_name);
  dlg.BitBtn1Click();
  EXPECT_TRUE(restart) << "a save of any module sets it";
}

TEST_F(ConfigApplyTest, TheEventLoopRunsDuringASlowModule) {
  const int a = Module(1, "Pump");
  const int b = Module(2, "Valve");
  Search();
  Select({"Pump", "Valve"});
  MessageLog log;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  Configure([&](TFConfig* d) {
    d->ServerChkBox->click();
    d->Servername->setText("Both");
    modsim::Behaviour silent;
    silent.silent = true;
    // Pump is silenced inside the callback, after the search and the dialog's opening have had
    // their answers, so it is the Save&Restart login that meets the silence.
    sim_->SetBehaviour(a, silent);
    timer.start(50);
    Press(d);
    timer.stop();
  });
  ASSERT_EQ(log.messages.size(), 1u) << log.Texts().join("|").toStdString();
  EXPECT_TRUE(log.messages[0].text.startsWith("IP: 10.77.1.1\nLogin fail! Error code:-2"));
  // Twenty ticks of 50 ms are one second of a running event loop. A login wait that blocked this
  // thread would leave the count near zero.
  EXPECT_GE(ticks, 20) << "the dialog's thread was held";
  EXPECT_EQ(Codes(ConfigCommands(b)), (std::vector<int>{16, 2}));
}

}  // namespace
