// The search list of a console started without arguments.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "console_fixture.h"
#include "search_list.h"

namespace {

// Starts from a console without a command line, so a module is attached only if a test picks one
// from the list.
class SearchListTest : public ConsoleFixture {
 protected:
  // The null command line makes the constructor create SListDlg, and the first show opens it. The
  // log folder is set before anything can write a log.
  void OpenPlain() {
    form_ = std::make_unique<TFTracedesk>(nullptr);
    form_->SetLogFolder(logs_.path());
    form_->SetOnEnded([this] { ended_ = true; });
    form_->show();
  }
  TSListDlg* list() const { return form_->SListDlg; }
  QStringList Row(int i) const {
    QStringList out;
    for (int c = 0; c < 4; ++c) out << list()->SListView->topLevelItem(i)->text(c);
    return out;
  }
};

TEST_F(SearchListTest, ListsKnownModulesInOrderAndOkAttachesTheChosenOne) {
  MessageLog messages;
  Add(KnownModule(1, testnet::InsideAddress(0), 0xC118));
  // Two of the four modules must stay out of the list: this one for its ap_id and the next for a
  // model code that is not known. The others, 1 and 4, give the two rows expected below.
  modsim::ModuleConfig excluded = KnownModule(2, testnet::InsideAddress(1));
  excluded.ap_id = 0x80001000;
  Add(excluded);
  modsim::ModuleConfig unknown = KnownModule(3, testnet::InsideAddress(2));
  unknown.model_code = 0xC999;
  Add(unknown);
  Add(KnownModule(4, testnet::OutsideAddress(0), 0xC109));
  OpenPlain();
  ASSERT_TRUE(WaitFor([&] { return list()->isVisible(); }));
  EXPECT_FALSE(form_->MManualStart->isEnabled());
  EXPECT_FALSE(form_->MDownloadAP->isEnabled());
  EXPECT_FALSE(form_->MSetup->isEnabled());
  EXPECT_FALSE(form_->MStartLog->isEnabled());
  EXPECT_FALSE(list()->CalBtn->isEnabled());
  // CalBtn is disabled while the search runs and comes back when it ends, so the tests wait on it
  // before they count rows.
  ASSERT_TRUE(WaitFor([&] { return list()->CalBtn->isEnabled(); }, 15000));
  ASSERT_EQ(list()->SListView->topLevelItemCount(), 2);
  // Modules may answer in either order, so module 1 can be row 1 or row 2. The row numbers
  // themselves follow the display order.
  QStringList rows = {Row(0).join(","), Row(1).join(",")};
  rows.sort();
  EXPECT_TRUE(rows.contains("1,TQ-7110A-P,10.77.1.1,02:4d:53:00:00:01") ||
              rows.contains("2,TQ-7110A-P,10.77.1.1,02:4d:53:00:00:01"));
  EXPECT_EQ(Row(0)[0], "1");
  EXPECT_EQ(Row(1)[0], "2");
  EXPECT_FALSE(list()->OKBtn->isEnabled());

  const int outside = Row(0)[2] == "10.88.0.1" ? 0 : 1;
  list()->SListView->topLevelItem(outside)->setSelected(true);
  ASSERT_TRUE(list()->OKBtn->isEnabled());
  list()->OKBtn->click();
  // A module is held before the rest of the attach is over; waiting for Idle as well lets the
  // debug connect and the first status run finish.
  ASSERT_TRUE(WaitFor([&] { return form_->HasModule() && form_->Idle(); }, 20000));
  EXPECT_EQ(form_->windowTitle(), "TQSDK Debugger - Module 4(10.88.0.1)");
  EXPECT_EQ(form_->DeviceTreeView->topLevelItem(3)->child(0)->child(0)->text(0),
            "Serial Port Type: Serial(TTL)");
  // The attach connected the debug port by itself, which StartMonitoring does only when
  // environment_mode is 0.
  EXPECT_TRUE(form_->State() & Connected);
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
}

TEST_F(SearchListTest, AnAttachThatFailsPartWayLeavesNoModuleCommandEnabled) {
  MessageLog messages;
  modsim::ModuleConfig config = KnownModule(5, testnet::InsideAddress(5));
  config.settings.environment_mode = 1;  // Start would be enabled at once with a module
  const int m = Add(config);
  OpenPlain();
  ASSERT_TRUE(WaitFor([&] { return list()->CalBtn->isEnabled(); }, 15000));
  ASSERT_EQ(list()->SListView->topLevelItemCount(), 1);
  // The module was found, and now refuses every query: the attach itself succeeds, the reading
  // after it does not.
  modsim::Behaviour refusing;
  refusing.status = 2;
  sim_->SetBehaviour(m, refusing);
  list()->SListView->topLevelItem(0)->setSelected(true);
  list()->OKBtn->click();
  ASSERT_TRUE(WaitFor([&] { return !messages.messages.empty() && form_->Idle(); }, 20000));
  ASSERT_EQ(messages.Texts().size(), 1);
  EXPECT_TRUE(messages.Texts()[0].startsWith("Get server name fail! Error code: "))
      << messages.Texts()[0].toStdString();
  WaitFor([] { return false; }, 300);  // a few turns of the 200 ms command refresh
  // AttachDevice first sets has_module_ from the handle, which is valid here; AttachChosen has to
  // take it back when the reading fails.
  EXPECT_FALSE(form_->HasModule());
  for (QAction* command : {form_->MManualStart, form_->MManualStop, form_->MSetup,
                           form_->MDownloadAP, form_->MStartLog, form_->MStopLog})
    EXPECT_FALSE(command->isEnabled()) << command->text().toStdString();
  EXPECT_FALSE(form_->StatTime->isActive());
}

TEST_F(SearchListTest, BadAddressesNoAnswerAndCancelMidSearch) {
  MessageLog messages;
  OpenPlain();
  ASSERT_TRUE(WaitFor([&] { return list()->CalBtn->isEnabled(); }, 15000));
  list()->IPRadBtn->click();
  EXPECT_TRUE(list()->IPEdit->isEnabled());
  // One case per rule: a part above 255, all zeros, the broadcast address, too few parts, and a
  // four-digit part in a text of 15 characters, the length of the longest valid address.
  for (const char* bad : {"10.0.0.300", "0.0.0.0", "255.255.255.255", "10.1", "1010.77.100.100"}) {
    messages.messages.clear();
    list()->IPEdit->setText(bad);
    list()->RescanBtnClick();
    EXPECT_EQ(messages.Texts(), QStringList{"Invalid IP Address."}) << bad;
    EXPECT_FALSE(list()->Searching());
  }
  messages.messages.clear();
  list()->IPEdit->setText("10.77.9.9");
  list()->RescanBtnClick();
  ASSERT_TRUE(WaitFor([&] { return !messages.messages.empty(); }, 15000));
  EXPECT_EQ(messages.Texts(), QStringList{"Specified device not found."});
  EXPECT_EQ(list()->SListView->topLevelItemCount(), 0);

  // The close box mid-search aborts and joins the search, and ends the console.
  list()->BrdRadBtn->click();
  list()->RescanBtnClick();
  ASSERT_TRUE(list()->Searching());
  list()->close();
  EXPECT_FALSE(list()->Searching());
  // Closing the list gives result 2, on which the window closes and calls the ended callback.
  ASSERT_TRUE(WaitFor([&] { return ended_; }));
}

TEST_F(SearchListTest, TheFirst256ModulesAreListed) {
  // Numbers 10 to 269 at 260 addresses, four more than the list takes.
  for (int i = 0; i < 260; ++i) Add(KnownModule(10 + i, testnet::InsideAddress(i)));
  OpenPlain();
  ASSERT_TRUE(WaitFor([&] { return list()->CalBtn->isEnabled(); }, 30000));
  EXPECT_EQ(list()->SListView->topLevelItemCount(), 256);
  EXPECT_EQ(list()->SearchTable().size(), 256u);
}

}  // namespace
