// The configuration dialog as it opens: the first selected module's values on each page.
#include <QLabel>

#include "config_fixture.h"

using testnet::InsideAddress;
using testnet::Ipv4;

namespace {

class ConfigFillTest : public ConfigFixture {};

TEST_F(ConfigFillTest, ShowsTheFirstModulesValuesOnEachPage) {
  AddModule(SettingsModule{}
                .set(&SettingsModule::n, 1)
                .set(&SettingsModule::address, InsideAddress(0))
                .set(&SettingsModule::name, "Pump")
                .set(&SettingsModule::gateway, Ipv4(10, 77, 0, 254))
                .set(&SettingsModule::report_host, "10.77.0.9"));
  // The second module differs from the first in each value set here, so a field filled from the
  // wrong module shows up. Its zeros for port and period serve the second half of the test.
  AddModule(SettingsModule{}
                .set(&SettingsModule::n, 2)
                .set(&SettingsModule::address, InsideAddress(1))
                .set(&SettingsModule::name, "Valve")
                .set(&SettingsModule::environment_mode, 0)
                .set(&SettingsModule::report_port, 0)
                .set(&SettingsModule::report_period, 0));
  Search();
  ASSERT_EQ(list()->topLevelItemCount(), 2);
  Select({"Pump", "Valve"});
  MessageLog log;
  // The expectations are inside the callback and would be skipped silently if the dialog never
  // opened; this flag turns that into a failure.
  bool opened = false;
  Configure([&](TFConfig* dlg) {
    opened = true;
    EXPECT_EQ(dlg->ConfigPage->currentWidget(), dlg->TabServer);
    EXPECT_TRUE(dlg->ConfigPage->isTabVisible(dlg->ConfigPage->indexOf(dlg->TabSerial)));
    EXPECT_TRUE(dlg->ConfigPage->isTabVisible(dlg->ConfigPage->indexOf(dlg->TabAdv)));
    EXPECT_FALSE(dlg->ConfigPage->isTabVisible(dlg->ConfigPage->indexOf(dlg->TabPpp)));
    EXPECT_FALSE(dlg->ConfigPage->isTabVisible(dlg->ConfigPage->indexOf(dlg->AuthTab)));
    EXPECT_FALSE(dlg->ServerChkBox->isChecked());
    EXPECT_FALSE(dlg->Servername->isEnabled());
    EXPECT_EQ(dlg->Servername->text(), "Pump");
    EXPECT_EQ(dlg->ModeSelectBox->currentText(), "Developing");
    EXPECT_EQ(dlg->IPEditItem->text(), "10.77.1.1");
    EXPECT_EQ(dlg->NetmaskEditItem->text(), "255.255.0.0");
    EXPECT_EQ(dlg->GatewayEditItem->text(), "10.77.0.254");
    EXPECT_EQ(dlg->IPconfigComboBox->currentText(), "Static IP");
    EXPECT_EQ(dlg->HostipEdit->text(), "10.77.0.9");
    EXPECT_EQ(dlg->UdpportEdit->text(), "4801");
    EXPECT_EQ(dlg->RepTimeEdit->text(), "30");
    EXPECT_EQ(dlg->PasswordEdit->text(), "");
    ASSERT_EQ(dlg->CfgListView->topLevelItemCount(), 2);
    QStringList row;
    // Item 1 is port 2. Its texts come from the fixture's raw values: baud index 16 is 115200,
    // line control 0x03 is no parity, 8 data bits and 1 stop bit, and fifo 1 is "Enable".
    for (int c = 0; c < 8; ++c) row << dlg->CfgListView->topLevelItem(1)->text(c);
    EXPECT_EQ(row, QStringList({"Port2", "RS-232", "115200", "None", "8", "1", "None", "Enable"}));
    EXPECT_EQ(dlg->Speed->currentText(), "115200");
    EXPECT_EQ(dlg->PortType->currentText(), "RS-232");
    // KIT_GRABS=folder: the three pages as PNG, to be looked at.
    for (int page = 0; page < 3 && qEnvironmentVariableIsSet("KIT_GRABS"); ++page) {
      dlg->ConfigPage->setCurrentIndex(page);
      dlg->grab().save(qEnvironmentVariable("KIT_GRABS") + QString("/config_page%1.png").arg(page));
    }
  });
  EXPECT_TRUE(opened);
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();

  // The second module first: its own values, its empty port and period.
  list()->clearSelection();
  // The row is looked up by name and selected alone, which makes Valve the first selected module
  // whatever its place in the list.
  list()->topLevelItem(RowOfName("Valve"))->setSelected(true);
  Configure([&](TFConfig* dlg) {
    EXPECT_EQ(dlg->Servername->text(), "Valve");
    EXPECT_EQ(dlg->ModeSelectBox->currentText(), "Running");
    EXPECT_EQ(dlg->GatewayEditItem->text(), "");
    EXPECT_EQ(dlg->UdpportEdit->text(), "");
    EXPECT_EQ(dlg->RepTimeEdit->text(), "");
    EXPECT_EQ(dlg->HostipEdit->text(), "10.77.0.1");
  });
}

TEST_F(ConfigFillTest, AModuleAnsweringFromAnotherAddressShowsBothInADisabledField) {
  AddModule(SettingsModule{}
                .set(&SettingsModule::address, InsideAddress(0))
                .set(&SettingsModule::reported, Ipv4(10, 77, 5, 5)));
  Search();
  ASSERT_EQ(list()->topLevelItemCount(), 1);
  Select({"Alpha"});
  MessageLog log;
  Configure([&](TFConfig* dlg) {
    // The address the module answered from comes first and the one its reply names follows in
    // brackets. The combined text is no valid address, which the refused page change below depends
    // on.
    EXPECT_EQ(dlg->IPEditItem->text(), "10.77.1.1(10.77.5.5)");
    EXPECT_FALSE(dlg->IPEditItem->isEnabled());
    EXPECT_FALSE(dlg->IPStaticText->isEnabled());
    dlg->EtherCheckBox->click();  // "Static IP": the field is enabled, and its text refused
    EXPECT_TRUE(dlg->IPEditItem->isEnabled());
    dlg->ConfigPage->setCurrentIndex(1);
    // The page change was refused, so the dialog is back on page 0 after showing its message.
    EXPECT_EQ(dlg->ConfigPage->currentIndex(), 0);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text, "Invalid IP address!");
    // The unusable text is still in the field; the page change succeeds because DHCP leaves the
    // address fields out of the check.
    dlg->IPconfigComboBox->setCurrentIndex(1);  // DHCP: nothing of the addresses is checked
    dlg->ConfigPage->setCurrentIndex(1);
    EXPECT_EQ(dlg->ConfigPage->currentIndex(), 1);
  });
}

TEST_F(ConfigFillTest, ANonProgrammableRecordShowsTheModulePageAlone) {
  AddModule(SettingsModule{}.set(&SettingsModule::address, InsideAddress(0)));
  Search();
  ASSERT_EQ(list()->topLevelItemCount(), 1);
  // RecordOfRow gives access to the manager's own record, so the change must come after the search
  // that fills it and before the dialog opens and reads it.
  manager_->RecordOfRow(0).programmable = 0;
  Select({"Alpha"});
  Configure([&](TFConfig* dlg) {
    EXPECT_FALSE(dlg->ConfigPage->isTabVisible(dlg->ConfigPage->indexOf(dlg->TabSerial)));
    EXPECT_FALSE(dlg->ConfigPage->isTabVisible(dlg->ConfigPage->indexOf(dlg->TabAdv)));
    // isVisibleTo(dlg) asks whether the widget is hidden within the dialog, so the answer does not
    // depend on the dialog itself being on screen. The name field below shows that the rest of the
    // page remains.
    EXPECT_FALSE(dlg->ModeSelectBox->isVisibleTo(dlg));
    EXPECT_FALSE(dlg->Mode_static_text->isVisibleTo(dlg));
    EXPECT_TRUE(dlg->Servername->isVisibleTo(dlg));
  });
}

}  // namespace
