// TPppcfgdlg, opened directly (no user action shows it): its fill from a PPP record and its
// address checks on OK.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <atomic>
#include <arpa/inet.h>

#include "common/byteorder.h"
#include "gui_support.h"
#include "config_dlg.h"
#include "pppcfg_dlg.h"

namespace {

using namespace ppp_record;

// Checks the PPP dialog in both directions by way of raw record bytes. The fixture writes one
// port's settings into a record, hands the dialog a pointer to the records, and the first test
// compares the widgets with those bytes. The second edits the widgets, presses OK and reads the
// result back from the same records through Stored(). The records are declared before the dialog,
// so they outlive it. The last test builds a record by hand for the configuration window and reads
// its PPP lists.
class PppDialogTest : public ::testing::Test {
 protected:
  PppDialogTest() {
    DeviceRecord r;
    r.ppp_records.assign(2, {});
    r.ppp_dial_out.assign(2, {});
    // Only port 1 is filled; port 0 stays all zero, so reading or writing the wrong port shows up
    // in the checks.
    uint8_t* p = r.ppp_records[1].data();
    p[kOpMode] = 2;
    p[kAuthMode] = 1;
    p[kLqr] = 1;
    p[kDisconnect] = 2;
    // Six characters without a terminator: the zeroed record supplies the end of the string.
    std::memcpy(p + kUser, "dialer", 6);
    kit::PutU32LE(p + kLocalIp, 0xFFFFFFFFu);
    // inet_addr gives network order, so on a little-endian host the little-endian store puts the
    // bytes down as 10, 9, 0, 1.
    kit::PutU32LE(p + kRemoteIp, inet_addr("10.9.0.1"));
    kit::PutU32LE(p + kNetmask, inet_addr("255.255.255.0"));
    kit::PutU32LE(p + kBaudRate, 57600);
    p[kLineControl] = 0x18 | 0x03;
    p[kFlowControl] = 1;
    std::memcpy(r.ppp_dial_out[1].data(), "ATDT555", 7);
    records_.push_back(r);
    dlg_.LoadPppDialog(&records_, 0, 1);
  }
  const uint8_t* Stored(int port) const { return records_[0].ppp_records[size_t(port)].data(); }

  std::vector<DeviceRecord> records_;
  TPppcfgdlg dlg_{nullptr};
};

TEST_F(PppDialogTest, FillsFromThePortsRecord) {
  EXPECT_EQ(dlg_.OpmodeCombo->currentText(), "Dial-Out");
  // The trailing space belongs to the item's text, and the comparison is exact.
  EXPECT_EQ(dlg_.AuthCombo->currentText(), "PAP ");
  EXPECT_EQ(dlg_.LqrCombo->currentText(), "Enable");
  EXPECT_EQ(dlg_.NameEdit->text(), "dialer");
  EXPECT_EQ(dlg_.PhoneEdit->text(), "ATDT555");
  EXPECT_EQ(dlg_.LocalEdit->text(), "") << "all ones: none";
  EXPECT_EQ(dlg_.RemoteEdit->text(), "10.9.0.1");
  EXPECT_EQ(dlg_.NetmaskEdit->text(), "255.255.255.0");
  EXPECT_EQ(dlg_.BaudCombo->currentText(), "57600");
  EXPECT_EQ(dlg_.ParityCombo->currentText(), "Even");
  EXPECT_EQ(dlg_.DatabitCombo->currentText(), "8");
  EXPECT_EQ(dlg_.FlowctrlCombo->currentText(), "RTS-CTS");
  EXPECT_EQ(dlg_.DisCombo->currentText(), "DSR");
  EXPECT_FALSE(dlg_.OpmodeCombo->isEnabled());
  EXPECT_EQ(dlg_.PageControl1->currentIndex(), 0);
}

TEST_F(PppDialogTest, OkChecksTheAddressesAndStoresThePort) {
  MessageLog log;
  dlg_.BasicModify->click();
  // The page change is refused with a message of its own and OK adds a second, hence two messages
  // below.
  dlg_.NetmaskEdit->setText("0.0.0.0");
  dlg_.PageControl1->setCurrentIndex(1);
  EXPECT_EQ(dlg_.PageControl1->currentIndex(), 0) << "refused";
  dlg_.OKBtnClick();
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[1].text, "Invalid netmask!");
  EXPECT_FALSE(dlg_.CloseFlag());

  dlg_.LocalEdit->setText("10.9.0.0");
  dlg_.NetmaskEdit->setText("255.255.255.0");
  dlg_.OKBtnClick();
  ASSERT_EQ(log.messages.size(), 3u);
  EXPECT_EQ(log.messages[2].text, "Invalid IP address!");

  dlg_.LocalEdit->clear();  // an empty local address passes and is stored as all ones
  dlg_.NameEdit->setText("other");
  dlg_.OKBtnClick();
  EXPECT_EQ(log.messages.size(), 3u);
  EXPECT_TRUE(dlg_.CloseFlag());
  EXPECT_EQ(kit::GetU32LE(Stored(1) + kLocalIp), 0xFFFFFFFFu);
  EXPECT_EQ(kit::GetU32LE(Stored(1) + kNetmask), inet_addr("255.255.255.0"));
  // "other" is shorter than the "dialer" it replaces: without a new terminator the field would
  // read "otherr".
  EXPECT_STREQ(reinterpret_cast<const char*>(Stored(1) + kUser), "other");
  EXPECT_EQ(Stored(0)[kOpMode], 0) << "without Apply All Ports only the edited port";
}

}  // namespace

namespace {

TEST(PppPages, FilledFromTheFirstModuleAndNeverShown) {
  DeviceRecord r;
  r.info.model_id = 0xC128;
  r.programmable = 1;
  r.ether_interfaces = 1;
  r.addresses.assign(1, IfAddressRow{});
  r.interfaces.assign(1, IfConfigEntry{});
  r.ip_report.assign(1, IPLocation{});
  r.serial.assign(2, SerialIOCtl{9600, 0x03, 0, {}});
  r.fifo.assign(2, 0);
  r.serial_interfaces.assign(2, 0);
  r.ppp_dial_out.assign(2, {});
  r.ppp_records.assign(2, {});
  r.ppp_auth.assign(kPppAuthTableSize, 0);
  uint8_t* p = r.ppp_records[0].data();
  p[ppp_record::kOpMode] = 1;
  kit::PutU32LE(p + ppp_record::kBaudRate, 9600);
  p[ppp_record::kLineControl] = 0x08 | 0x03;
  // Offset 20 is the start of the second entry, so the name must appear in row 1 while row 0 stays
  // empty.
  std::memcpy(r.ppp_auth.data() + ppp_record::kAuthNames + 20, "peer", 4);
  std::memcpy(r.ppp_auth.data() + ppp_record::kAuthPasswords + 20, "abc", 3);
  std::vector<DeviceRecord> records{r};
  std::atomic<bool> restart{false};
  TFConfig dlg(nullptr);
  dlg.LoadConfigPages({&records, {0}, &restart, nullptr});
  ASSERT_EQ(dlg.PPPListView->topLevelItemCount(), 2);
  QStringList row;
  for (int c = 0; c < 5; ++c) row << dlg.PPPListView->topLevelItem(0)->text(c);
  EXPECT_EQ(row, QStringList({"Port1", "Lease-Line", "CHAP-PAP", "Disable", "9600,Odd,8,1"}));
  // The list has a row for each of the 16 table entries, used or not.
  ASSERT_EQ(dlg.ListView1->topLevelItemCount(), 16);
  EXPECT_EQ(dlg.ListView1->topLevelItem(1)->text(1), "peer");
  // The password is masked: the three characters of "abc" show as three asterisks.
  EXPECT_EQ(dlg.ListView1->topLevelItem(1)->text(2), "***");
  EXPECT_EQ(dlg.RUserNameEdit->text(), "");
  for (QWidget* page : {dlg.TabPpp, dlg.AuthTab})
    EXPECT_FALSE(dlg.ConfigPage->isTabVisible(dlg.ConfigPage->indexOf(page)));
}

}  // namespace
