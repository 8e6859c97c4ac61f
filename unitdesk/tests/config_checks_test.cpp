// The configuration dialog's checks: every refused input shows its message, names its page and
// sends nothing; the same checks guard a page change.
#include <QTest>

#include "config_checks.h"
#include "config_fixture.h"

using testnet::InsideAddress;

namespace {

struct AddressCase {
  const char* ip;
  const char* netmask;
  const char* gateway;
  const char* message;  // null: passes
};

TEST(ConfigChecks, StaticAddresses) {
  const AddressCase cases[] = {
      {"10.77.1.9", "255.255.0.0", "", nullptr},
      {"10.77.1.9", "255.255.0.0", "0.0.0.0", nullptr},
      {"10.77.1.9", "255.255.0.0", "10.77.0.254", nullptr},
      {"0.1.2.3", "255.255.0.0", "", nullptr},
      {"10.0.0.0", "255.0.0.0", "", "Invalid IP address!"},
      {"10.77.255.255", "255.255.0.0", "", "Invalid IP address!"},  // the subnet's broadcast
      {"10.77.0.0", "255.254.0.0", "", "Invalid IP address!"},      // last part 0
      {"10.76.0.1", "255.254.0.0", "", nullptr},
      {"255.255.255.255", "255.255.0.0", "", "Invalid IP address!"},
      {"10.77.1", "255.255.0.0", "", "Invalid IP address!"},
      {"10.77.1.9.1", "255.255.0.0", "", "Invalid IP address!"},
      {"10.77.1.300", "255.255.0.0", "", "Invalid IP address!"},
      {"", "255.255.0.0", "", "Invalid IP address!"},
      {"10.77.1.9", "0.0.0.0", "", "Invalid netmask!"},
      {"10.77.1.9", "255.255.255.255", "", "Invalid netmask!"},
      {"10.77.1.9", "255.255.0.255", "", "Invalid netmask!"},
      {"10.77.1.9", "255.255", "", "Invalid IP address!"},
      {"10.77.1.9", "255.255.0.0", "10.99.0.1", "Invalid gateway IP address!"},
      {"10.77.1.9", "255.255.0.0", "10.77.255.255", "Invalid gateway IP address!"},
      {"10.77.1.9", "255.255.0.0", "255.255.255.255", "Invalid gateway IP address!"},
      {"10.77.1.9", "255.255.0.0", "10.77.1.0", "Invalid gateway IP address!"},
      {"10.77.1.9", "255.255.0.0", "10.77.1", "Invalid IP address!"},
  };
  for (const AddressCase& c : cases) {
    const char* got = CheckStaticAddress(c.ip, c.netmask, c.gateway);
    // EXPECT_STREQ accepts null pointers and treats two nulls as equal, so one comparison serves
    // passing and refused rows alike.
    EXPECT_STREQ(got, c.message) << c.ip << " " << c.netmask << " " << c.gateway;
  }
  EXPECT_EQ(CheckHost("0.1.2.3"), nullptr);
  EXPECT_STREQ(CheckHost("10.0.0.0"), "Invalid IP address!");
  EXPECT_STREQ(CheckHost("255.255.255.255"), "Invalid IP address!");
  EXPECT_EQ(GatewayValue(""), 0u) << "inet_addr of an empty text would be all ones";
}

class ConfigValidationTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    first_ = AddModule(SettingsModule{}.set(&SettingsModule::n, 1).set(&SettingsModule::address,
                                                                        InsideAddress(0)));
    second_ = AddModule(SettingsModule{}
                            .set(&SettingsModule::n, 2)
                            .set(&SettingsModule::address, InsideAddress(1))
                            .set(&SettingsModule::name, "Beta"));
    // A module in no further role than owning an address.
    sim_->UpdateModule(second_, [](modsim::Module& m) {
      // The dialog has no speed to show for this port, which lets a case below reach the message
      // about a missing speed.
      m.config.settings.ports[0].baud_index = 30;  // a rate in no row of the table
    });
    Search();
    ASSERT_EQ(list()->topLevelItemCount(), 2);
  }

  struct Outcome {
    QStringList messages;
    QWidget* page = nullptr;
    bool open = false;
    bool close_flag = true;
    size_t sent = 0;  // session requests of both modules after the click
  };

  // Opens the dialog on the named modules, enters input, presses Save&Restart.
  Outcome Press(const std::vector<const char*>& names, std::function<void(TFConfig*)> input) {
    Select(names);
    Outcome out;
    MessageLog log;
    Configure([&](TFConfig* dlg) {
      // The input runs before the requests and messages are cleared, because opening the dialog
      // already queries the modules and some inputs raise a message themselves, as the password
      // case does on its page change. What is counted afterwards comes from the click alone.
      input(dlg);
      sim_->UpdateModule(first_, [](modsim::Module& m) { m.session_requests.clear(); });
      sim_->UpdateModule(second_, [](modsim::Module& m) { m.session_requests.clear(); });
      log.messages.clear();
      dlg->BitBtn1->click();
      // The results are copied inside the callback, since Configure closes the dialog after it and
      // the page, visibility and close flag would no longer show the state after the click.
      out.messages = log.Texts();
      out.page = dlg->ConfigPage->currentWidget();
      out.open = dlg->isVisible();
      out.close_flag = dlg->CloseFlag();
      out.sent = sim_->GetModule(first_).session_requests.size() +
                 sim_->GetModule(second_).session_requests.size();
    });
    return out;
  }

  static void StaticAddress(TFConfig* dlg, const char* ip, const char* netmask,
                            const char* gateway) {
    // The IP configuration box is left alone: the fixture's modules have address mode 0, so the
    // dialog already stands at "Static IP" and the three fields are checked.
    dlg->EtherCheckBox->click();
    dlg->IPEditItem->setText(ip);
    dlg->NetmaskEditItem->setText(netmask);
    dlg->GatewayEditItem->setText(gateway);
  }

  int first_ = -1, second_ = -1;
};

TEST_F(ConfigValidationTest, RefusedInputShowsItsMessageOnItsPageAndSendsNothing) {
  struct Case {
    const char* what;
    std::vector<const char*> modules;
    std::function<void(TFConfig*)> input;
    const char* message;
    int page;  // 0 module page, 1 serial, 2 advanced
  };
  const std::vector<Case> cases = {
      {"password mismatch", {"Alpha"},
       [](TFConfig* d) {
         d->PasswordCheckBox->click();
         d->PasswordEdit->setText("one");
         d->ConfirmEdit->setText("two");
         d->ConfigPage->setCurrentIndex(2);  // refused: the password's page comes back
       },
       "Please re-type your new password.", 0},
      {"network address", {"Alpha"},
       [](TFConfig* d) { StaticAddress(d, "10.0.0.0", "255.0.0.0", ""); }, "Invalid IP address!", 0},
      {"all ones", {"Alpha"},
       [](TFConfig* d) { StaticAddress(d, "255.255.255.255", "255.255.0.0", ""); },
       "Invalid IP address!", 0},
      {"mask 0", {"Alpha"},
       [](TFConfig* d) { StaticAddress(d, "10.77.1.9", "0.0.0.0", ""); }, "Invalid netmask!", 0},
      {"mask with a gap", {"Alpha"},
       [](TFConfig* d) { StaticAddress(d, "10.77.1.9", "255.255.0.255", ""); },
       "Invalid netmask!", 0},
      {"foreign gateway", {"Alpha"},
       [](TFConfig* d) { StaticAddress(d, "10.77.1.9", "255.255.0.0", "10.99.0.1"); },
       "Invalid gateway IP address!", 0},
      {"static on two", {"Alpha", "Beta"},
       [](TFConfig* d) { StaticAddress(d, "10.77.1.9", "255.255.0.0", ""); },
       "Please select only one Tervion to set a static IP address.", 0},
      {"another module's address", {"Alpha"},
       [](TFConfig* d) { StaticAddress(d, "10.77.1.2", "255.255.0.0", ""); },
       "The IP address is used by another Tervion in the list.", 0},
      {"report host", {"Alpha"},
       [](TFConfig* d) {
         d->ReportCheckBox->click();
         d->HostipEdit->setText("10.77.0.0");
       },
       "Invalid IP address!", 2},
      {"unlisted rate", {"Beta"},
       [](TFConfig* d) {
         d->SerialChkBox->click();
         d->CfgListView->topLevelItem(0)->setSelected(true);
         // Parity is changed and the speed is not, so port 1 has a new setting but still no listed
         // rate, and the check must ask for one.
         d->Parity->setCurrentIndex(1);
         d->ParityChange();
       },
       "Please select the speed of Port1.", 1},
      {"every ticked group: report after a sound password", {"Alpha"},
       [](TFConfig* d) {
         // Both password fields are empty and therefore equal, so this group passes and the check
         // has to go on to the report host, where "1.2.3" lacks a fourth part.
         d->PasswordCheckBox->click();
         d->ReportCheckBox->click();
         d->HostipEdit->setText("1.2.3");
       },
       "Invalid IP address!", 2},
  };
  // The cases can share the two modules because a refused input sends nothing: each case opens the
  // dialog on the same settings as the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome out = Press(c.modules, c.input);
    ASSERT_EQ(out.messages.size(), 1u) << out.messages.join("|").toStdString();
    EXPECT_EQ(out.messages[0], c.message);
    TFConfig* d = dialog();
    // The order matches the page numbers in the cases: 0, 1 and 2.
    QWidget* pages[] = {d->TabServer, d->TabSerial, d->TabAdv};
    EXPECT_EQ(out.page, pages[c.page]);
    EXPECT_TRUE(out.open);
    EXPECT_EQ(out.sent, 0u);
    EXPECT_FALSE(out.close_flag) << "the dialog stays open";
  }
}

TEST_F(ConfigValidationTest, PortAndPeriodTakeDigitsUpTo65535TypedOrPasted) {
  Select({"Alpha"});
  MessageLog log;
  Configure([&](TFConfig* dlg) {
    dlg->ConfigPage->setCurrentWidget(dlg->TabAdv);
    dlg->ReportCheckBox->click();
    dlg->UdpportEdit->clear();
    QTest::keyClicks(dlg->UdpportEdit, "65535");
    EXPECT_EQ(dlg->UdpportEdit->text(), "65535");
    EXPECT_TRUE(log.messages.empty());
    dlg->UdpportEdit->clear();
    // The first four digits, 6553, are in range; the last takes the value to 65536, one past what
    // 16 bits hold. The field is then emptied, not cut back to 6553.
    QTest::keyClicks(dlg->UdpportEdit, "65536");
    EXPECT_EQ(dlg->UdpportEdit->text(), "");
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text, "Invalid port number!");
    EXPECT_EQ(log.messages[0].icon, ui::Icon::Error);

    dlg->RepTimeEdit->clear();
    // QLineEdit::insert validates its result, as a paste does, while setText would bypass the
    // validator.
    dlg->RepTimeEdit->insert("65536");  // as a paste
    EXPECT_EQ(dlg->RepTimeEdit->text(), "");
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[1].text, "Invalid report period!");
    // A block with one bad character is refused whole, so the field stays empty. Typed keys are
    // judged one by one: "1x2" below loses just the x and leaves "12".
    dlg->RepTimeEdit->insert("12a");
    dlg->UdpportEdit->insert("-5");
    EXPECT_EQ(dlg->RepTimeEdit->text(), "");
    EXPECT_EQ(dlg->UdpportEdit->text(), "");
    QTest::keyClicks(dlg->RepTimeEdit, "1x2");
    EXPECT_EQ(dlg->RepTimeEdit->text(), "12");
  });
}

TEST_F(ConfigValidationTest, SoundInputPassesEveryCheck) {
  Select({"Alpha"});
  Configure([&](TFConfig* dlg) {
    StaticAddress(dlg, "0.1.2.3", "255.255.0.0", "");
    dlg->PasswordCheckBox->click();  // two empty passwords are equal
    dlg->ReportCheckBox->click();
    // ValidateGroups gives an empty result when nothing is wrong. The text after << is evaluated
    // only if the expectation fails, so the dereference happens only when there is a message.
    EXPECT_FALSE(dlg->ValidateGroups()) << dlg->ValidateGroups()->text.toStdString();
    dlg->IPconfigComboBox->setCurrentIndex(1);
    // With "Static IP" chosen this text would be refused. No change handler is called after the
    // index is set, so the check must go by the box's current index.
    dlg->IPEditItem->setText("x");  // DHCP: the address fields are not checked
    EXPECT_FALSE(dlg->ValidateGroups());
  });
}

}  // namespace
