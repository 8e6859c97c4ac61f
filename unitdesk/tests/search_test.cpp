// Broadcast Search and Search by IP against simulated modules: what is listed, with which texts,
// what is reported, and that no attach handle is left behind.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QHeaderView>
#include <algorithm>
#include <cstdlib>

#include "board_inf_dlg.h"
#include "ip_search_dlg.h"
#include "search_fixture.h"
#include "ui/scale.h"

using testnet::InsideAddress;
using testnet::OutsideAddress;

namespace {

// Runs whole searches against simulated modules and checks them from both ends. Modules are added
// first, then a search command is called, which returns only when the search is over, so the list,
// the logged messages and the attached handles can be read straight after it. On the simulator's
// side, the query codes each module received show how far the search went with it. A test that
// needs a dialog answered arms WhenModal before the command, because the command blocks while the
// dialog is open.
class SearchTest : public SearchFixture {};

bool Asked(const std::vector<uint8_t>& codes, uint8_t code) {
  return std::ranges::find(codes, code) != codes.end();
}

TEST_F(SearchTest, BroadcastListsEveryModuleWithItsTexts) {
  // Versions are shown byte by byte in hex with trailing zero bytes dropped: 0x02013100 becomes
  // 2.1.31 and 0x010A0000 becomes 1.a.
  Add(SimModule(1, InsideAddress(0))
          .set(&ModuleSetup::model, 0xC128)
          .set(&ModuleSetup::name, "Alpha")
          .set(&ModuleSetup::kernel_version, 0x02013100)
          .set(&ModuleSetup::serial_number, 40017)
          .set(&ModuleSetup::ap_name, "blink.exe")
          .set(&ModuleSetup::ap_version, 0x010A0000)
          .set(&ModuleSetup::environment_mode, 1));
  Add(SimModule(2, OutsideAddress(0))
          .set(&ModuleSetup::model, 0xC109)
          .set(&ModuleSetup::name, "Beta")
          .set(&ModuleSetup::kernel_version, 0x03020000)
          .set(&ModuleSetup::serial_number, 7)
          .set(&ModuleSetup::ap_name, "pump.exe")
          .set(&ModuleSetup::environment_mode, 0)
          .set(&ModuleSetup::netmask, testnet::Ipv4(255, 255, 255, 0)));
  MessageLog log;
  manager_->MBroadcastClick();

  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  EXPECT_TRUE(manager_->SearchDone());
  EXPECT_FALSE(manager_->BoardInfDlg->isVisible());
  ASSERT_EQ(list()->topLevelItemCount(), 2);
  // Rows are looked up by name because the list is sorted. The module number 1 returns in the AP
  // ID 0x80001001 and in the last byte of the MAC.
  EXPECT_EQ(
      RowTexts(RowOfName("Alpha")),
      (QStringList{"TQ-7120A-P", "Alpha", "10.77.1.1", "255.255.0.0", "blink.exe", "0x80001001",
                   "1.a", "2.1.31", "02:4d:53:00:00:01", "40017", "Developing"}));
  // The AP version 1.2 and the MAC are not set above; they come from the simulated module's
  // defaults.
  EXPECT_EQ(RowTexts(RowOfName("Beta")),
            (QStringList{"TQ-7100T-P", "Beta", "10.88.0.1", "255.255.255.0", "pump.exe",
                         "0x80001002", "1.2", "3.2", "02:4d:53:00:00:02", "7", "Running"}));
  // Sorted by model name, ascending.
  EXPECT_EQ(list()->topLevelItem(0)->text(0), "TQ-7100T-P");
  EXPECT_EQ(manager_->BoardInfDlg->BrdListView->topLevelItemCount(), 2);
  // Each listed module keeps its handle attached after the search, so the count equals the number
  // of rows.
  EXPECT_EQ(AttachedCount(), 2);

  // The record is fetched through the row, since sorting may put rows in another order than the
  // records.
  const DeviceRecord& alpha = manager_->RecordOfRow(RowOfName("Alpha"));
  EXPECT_EQ(alpha.serial.size(), 2u);
  EXPECT_EQ(alpha.serial[1].baud_rate, 115200u);
  EXPECT_EQ(alpha.fifo, (std::vector<uint8_t>{1, 1}));
  EXPECT_STREQ(alpha.addresses[0].gateway_text, "");  // gateway 0 on a one-interface module
  EXPECT_EQ(alpha.ip_report[0].port, 4801);
  EXPECT_EQ(alpha.password[0], '\0');
}

// Every cell, and every header, of a list is at least as wide as its text needs.
void ExpectWhole(const QTreeWidget* view) {
  for (int c = 0; c < view->columnCount(); ++c) {
    // The header is measured apart from the cells, as its text can be wider than any value below
    // it.
    EXPECT_LE(view->header()->sectionSizeHint(c), view->columnWidth(c))
        << view->headerItem()->text(c).toStdString();
    for (int row = 0; row < view->topLevelItemCount(); ++row) {
      const QString text = view->topLevelItem(row)->text(c);
      EXPECT_LE(ui::CellWidth(view, text), view->columnWidth(c)) << text.toStdString();
    }
  }
}

TEST_F(SearchTest, EveryValueShowsWholeInBothListsAfterASearch) {
  // The index counts 254 hosts for each third octet: 256 * 254 - 1 = 65023 = 255 * 254 + 253, the
  // last host of the last octet. Its long address, name and netmask strain the column widths.
  Add(SimModule(1, OutsideAddress(256 * 254 - 1))  // 10.88.255.254
          .set(&ModuleSetup::model, 0xC109)
          .set(&ModuleSetup::name, "Pump station 12")
          .set(&ModuleSetup::serial_number, 20231207)
          .set(&ModuleSetup::ap_name, "controller.exe")
          .set(&ModuleSetup::netmask, testnet::Ipv4(255, 255, 255, 248)));
  Add(SimModule(0x7E, InsideAddress(0)).set(&ModuleSetup::model, 0xC118));
  MessageLog log;
  manager_->MBroadcastClick();
  ASSERT_EQ(list()->topLevelItemCount(), 2) << log.Texts().join("|").toStdString();
  // The window is shown and its events are processed first, so that the layout is settled before
  // widths are compared.
  manager_->show();
  QApplication::processEvents();
  ExpectWhole(list());
  ExpectWhole(manager_->BoardInfDlg->BrdListView);
  // Every column fits in the window as it opens.
  EXPECT_LE(list()->header()->length(), list()->viewport()->width());
  // Pictures are saved only when the variable names a folder; no check depends on them.
  if (const char* dir = std::getenv("KIT_GRAB_DIR")) {
    manager_->grab().save(QString::fromLocal8Bit(dir) + "/unitdesk_list.png");
    manager_->BoardInfDlg->grab().save(QString::fromLocal8Bit(dir) + "/unitdesk_search.png");
  }
}

TEST_F(SearchTest, ExcludedAndUnknownModulesAreNeitherListedNorQueried) {
  const int excluded = Add(SimModule(0, InsideAddress(0)));  // AP ID 0x80001000
  const int unknown = Add(SimModule(2, InsideAddress(1)).set(&ModuleSetup::model, 0x8002));
  Add(SimModule(3, InsideAddress(2)).set(&ModuleSetup::name, "Good"));
  MessageLog log;
  manager_->MBroadcastClick();

  EXPECT_TRUE(log.messages.empty());
  ASSERT_EQ(list()->topLevelItemCount(), 1);
  EXPECT_EQ(list()->topLevelItem(0)->text(1), "Good");
  EXPECT_EQ(manager_->BoardInfDlg->BrdListView->topLevelItemCount(), 1);
  // An empty list of codes shows that the module was dropped before its first query, not merely
  // hidden from the list afterwards.
  EXPECT_TRUE(CodesAsked(*sim_, excluded).empty());
  EXPECT_TRUE(CodesAsked(*sim_, unknown).empty());
}

TEST_F(SearchTest, AModuleWhoseQueryFailsIsReportedAndLeftOut) {
  // Each module fails another query; what follows a failure is asked only where the search goes
  // on (the port loop), and the module is never listed.
  struct Case {
    uint8_t failing;
    // One entry for each message expected, in order. The serial queries run once per port, so on a
    // two-port module a failure is reported twice before the search gives the module up.
    QStringList prefixes;
    uint8_t not_asked;  // a query that must not follow the failure
  } cases[] = {
      {21, {"Get AP information fail! Error code:"}, 24},
      {24, {"Get environment mode fail! Error code:"}, 38},
      {38, {"Get IfConfig fail! Error code:"}, 22},
      {22, {"Get kernel information fail! Error code:"}, 16},
      {16, {"Get server name fail! Error code:"}, 33},
      {33, {"Get IP address fail! Error code:"}, 34},
      {34, {"Get netmask fail! Error code:"}, 36},
      {36, {"Get IPConfig fail! Error code:"}, 35},
      {35, {"Get gateway fail! Error code:"}, 37},
      {37, {"Get IP location fail! Error code:"}, 49},
      {49, {"Get serial IOCtl fail! Error code:", "Get serial IOCtl fail! Error code:"}, 50},
      {50, {"Get serial FIFO fail! Error code:", "Get serial FIFO fail! Error code:"}, 52},
      {52, {"Get serial interface fail! Error code:", "Get serial interface fail! Error code:"}, 0},
  };
  // Kept in step with the cases: modules[i] fails as cases[i] says. Numbers start at 1, so case i
  // sits at InsideAddress(i + 1), which the message check below relies on.
  std::vector<int> modules;
  int n = 1;
  for (const Case& c : cases) {
    modules.push_back(Add(SimModule(n, InsideAddress(n))
                              .set(&ModuleSetup::name, "Broken")
                              .set(&ModuleSetup::failing, std::vector<uint8_t>{c.failing})));
    ++n;
  }
  // Added after the broken ones, with the next free number, to show that their failures do not end
  // the search for the others.
  Add(SimModule(n, InsideAddress(n)).set(&ModuleSetup::name, "Good"));
  MessageLog log;
  manager_->MBroadcastClick();

  ASSERT_EQ(list()->topLevelItemCount(), 1);
  EXPECT_EQ(list()->topLevelItem(0)->text(1), "Good");
  EXPECT_EQ(AttachedCount(), 1) << "a module left out keeps no handle";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const QString head =
        "IP: " + QString::fromStdString(testnet::Dotted(InsideAddress(static_cast<int>(i) + 1))) +
        "\n";
    QStringList seen;
    for (const ui::Message& m : log.messages)
      if (m.text.startsWith(head)) seen << m.text.mid(head.size()).section('\n', 0, 0);
    QStringList expected;
    // The prefixes end at the colon; -1 is the error code that each failing query yields here.
    for (const QString& p : c.prefixes) expected << p + "-1";
    EXPECT_EQ(seen, expected) << int(c.failing);
    // Zero marks the last query, which has none after it. In the other cases this is the code of
    // the next row, so the table also fixes the order of the queries.
    if (c.not_asked != 0) {
      EXPECT_FALSE(Asked(CodesAsked(*sim_, modules[i]), c.not_asked)) << int(c.failing);
    }
  }
  for (const ui::Message& m : log.messages) {
    EXPECT_EQ(m.caption, "Error");
    EXPECT_EQ(m.icon, ui::Icon::Warning);
    EXPECT_TRUE(m.text.endsWith("\nTervion firmware error. (code: -1)")) << m.text.toStdString();
  }
}

TEST_F(SearchTest, StopBeforeAnyAnswerListsNothingAndTheNextSearchWorks) {
  const int quiet = Add(SimModule(1, InsideAddress(0)));
  modsim::Behaviour b;
  b.ignore_first = 1;  // the first round goes unanswered
  sim_->SetBehaviour(quiet, b);
  MessageLog log;
  // Armed before the search starts, because the click has to come from inside the modal dialog
  // while the search waits for answers.
  WhenModal<TBoardInfDlg>(
      [](TBoardInfDlg* dlg) { QTest::mouseClick(dlg->BrdStop, Qt::LeftButton); });
  manager_->MBroadcastClick();
  EXPECT_EQ(list()->topLevelItemCount(), 0);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_FALSE(manager_->BoardInfDlg->BrdStop->isEnabled());

  // The module has used up its one ignored round, so this search must find it, which also shows
  // that the earlier stop does not carry over.
  manager_->MBroadcastClick();
  EXPECT_EQ(list()->topLevelItemCount(), 1);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(SearchTest, SearchByIpRefusesTextsThatAreNoAddress) {
  Add(SimModule(1, InsideAddress(0)).set(&ModuleSetup::name, "Alpha"));
  Add(SimModule(2, InsideAddress(1)).set(&ModuleSetup::name, "Beta"));
  MessageLog log;
  const QStringList refused = {"",        "10.77.1",         "10.77.1.1.1",
                               "abc",     "0x0a4d0101",      "10.77.1.256",
                               "0.0.0.0", "255.255.255.255", "10.77.1.1 "};
  bool still_open = true;
  WhenModal<TIPSearchDlg>([&](TIPSearchDlg* dlg) {
    dlg->close();  // the close box does nothing before a button was used
    still_open = dlg->isVisible();
    for (const QString& text : refused) {
      dlg->ipaddress->setText(text);
      dlg->OKBtnClick();
      dlg->close();  // nor after a refused OK
      still_open = still_open && dlg->isVisible();
    }
    // A valid address has to end the series: it closes the dialog and lets the blocked search
    // command below return.
    dlg->ipaddress->setText("10.77.1.2");
    dlg->OKBtnClick();
  });
  manager_->MSearchbyIPClick();
  EXPECT_TRUE(still_open);
  // One message for each refused text; the attempts to close the dialog add none.
  EXPECT_EQ(log.Texts(), QStringList(QList<QString>(refused.size(), "Invalid IP address!")));
  // Alpha is on the network too, but only the module at the given address may be listed.
  ASSERT_EQ(list()->topLevelItemCount(), 1);
  EXPECT_EQ(list()->topLevelItem(0)->text(1), "Beta");
  EXPECT_EQ(manager_->BoardInfDlg->windowTitle(), "Search by IP");
  EXPECT_EQ(manager_->BoardInfDlg->StaticText1->text(), "Search Tervion.\nIP: 10.77.1.2");
}

TEST_F(SearchTest, SearchByIpOfNoModuleSaysSoAndReleasesTheLastResult) {
  Add(SimModule(1, InsideAddress(0)).set(&ModuleSetup::name, "Alpha"));
  Add(SimModule(2, InsideAddress(1)).set(&ModuleSetup::name, "Beta"));
  // Gives the failing search below an earlier result to release: two rows and two handles.
  manager_->MBroadcastClick();
  ASSERT_EQ(list()->topLevelItemCount(), 2);
  ASSERT_EQ(AttachedCount(), 2);

  MessageLog log;
  WhenModal<TIPSearchDlg>([](TIPSearchDlg* dlg) {
    dlg->ipaddress->setText("10.77.5.5");
    dlg->OKBtnClick();
  });
  manager_->MSearchbyIPClick();
  EXPECT_EQ(log.Texts(), QStringList{"Specified device not found."});
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].caption, "Error");
  // A search that finds nothing still clears the old rows and detaches their handles.
  EXPECT_EQ(list()->topLevelItemCount(), 0);
  EXPECT_EQ(AttachedCount(), 0);

  // Cancel starts nothing and keeps what is listed.
  WhenModal<TIPSearchDlg>([](TIPSearchDlg* dlg) { dlg->findChildren<QPushButton*>()[1]->click(); });
  // Cancel is picked as the second push button among the dialog's children, so this step depends
  // on the order in which the buttons are created.
  manager_->MSearchbyIPClick();
  EXPECT_EQ(log.messages.size(), 1u);
}

TEST_F(SearchTest, RepeatedSearchesKeepOneHandlePerListedModule) {
  Add(SimModule(1, InsideAddress(0)).set(&ModuleSetup::name, "Alpha"));
  Add(SimModule(2, OutsideAddress(1)).set(&ModuleSetup::name, "Beta"));
  // Fails at the server name query, after others have been answered, so each round has a partly
  // queried module to let go.
  Add(SimModule(3, InsideAddress(2))
          .set(&ModuleSetup::name, "Broken")
          .set(&ModuleSetup::failing, std::vector<uint8_t>{16}));
  MessageLog log;
  for (int i = 0; i < 3; ++i) {
    manager_->MBroadcastClick();
    EXPECT_EQ(list()->topLevelItemCount(), 2);
    // Handles kept from an earlier round would add up here, to 4 and then 6, instead of staying at
    // 2.
    EXPECT_EQ(AttachedCount(), 2);
  }
  EXPECT_EQ(log.messages.size(), 3u);  // the broken module, once per search
}

TEST_F(SearchTest, AtMostTheTablesWorthOfModulesIsStaged) {
  // Each module fails its first query at once, so that the search stays short: what counts is
  // how many were staged and queried.
  const int count = kMaxDevices + 1;
  // Holds one module more than the table takes, so that exactly one has to be left out.
  std::vector<int> modules;
  for (int n = 1; n <= count; ++n)
    modules.push_back(
        Add(SimModule(n, InsideAddress(n)).set(&ModuleSetup::failing, std::vector<uint8_t>{21})));
  MessageLog log;
  manager_->MBroadcastClick();
  EXPECT_EQ(manager_->BoardInfDlg->BrdListView->topLevelItemCount(), kMaxDevices);
  // Counted over all modules, because which one is left out does not matter.
  int queried = 0;
  for (int m : modules) queried += !CodesAsked(*sim_, m).empty();
  EXPECT_EQ(queried, kMaxDevices);
  // Each staged module stops at its first failure, so it gives one message, and the module beyond
  // the limit gives none.
  EXPECT_EQ(static_cast<int>(log.messages.size()), kMaxDevices);
  EXPECT_EQ(list()->topLevelItemCount(), 0);
}

}  // namespace
