// Locate, Factory Default and Clear AP against simulated modules: what each module is asked, the
// reports, the messages, Cancel at a password prompt, and the search that follows.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "about_box.h"
#include "board_inf_dlg.h"
#include "clear_ap_dlg.h"
#include "device_commands.h"
#include "fact_def_dlg.h"
#include "loc_rep_dlg.h"
#include "password_dlg.h"
#include "search_fixture.h"
#include "upg_rep_dlg.h"

using testnet::InsideAddress;
using namespace std::chrono_literals;

namespace {

// Copies the texts out while the report is open, so that a test can compare them after the command
// has returned and the dialog is closed.
std::vector<QStringList> Rows(QTreeWidget* list) {
  std::vector<QStringList> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QStringList row;
    for (int c = 0; c < list->columnCount(); ++c) row << list->topLevelItem(i)->text(c);
    rows.push_back(row);
  }
  return rows;
}

// The commands open modal dialogs and return only when these are closed. A test therefore
// registers its WhenModal handlers first, then clicks, and afterwards compares what the handlers
// copied out with the simulator's state.
class CommandsTest : public SearchFixture {
 protected:
  // The number n also fixes the address, InsideAddress(n), so it must differ within a test. The
  // password and its flag are set only together. The result is the simulator's index for the
  // module, not its row in the list.
  int AddModule(int n, const std::string& name, const std::string& password = "") {
    ModuleSetup s = SimModule(n, InsideAddress(n)).set(&ModuleSetup::name, name);
    if (!password.empty()) s.set(&ModuleSetup::kernel_flags, 1).set(&ModuleSetup::password, password);
    return Add(s);
  }
  void FindAll() {
    manager_->MBroadcastClick();
    ASSERT_TRUE(manager_->SearchDone());
  }
  // The simulator's module listed in the row.
  std::vector<int> ModulesInListOrder(const std::vector<int>& modules) {
    // Modules are matched by the name in column 1, so the names have to be distinct. The list need
    // not be in the order of adding, while the commands work through it row by row; tests about
    // the first or second module need this order.
    std::vector<int> out;
    for (int row = 0; row < list()->topLevelItemCount(); ++row)
      for (int m : modules)
        if (QString::fromStdString(sim_->GetModule(m).config.settings.name) ==
            list()->topLevelItem(row)->text(1))
          out.push_back(m);
    return out;
  }
  size_t Searches() const {
    size_t n = 0;
    // Counts the requests that belong to no single module and begin with byte 1. Tests compare the
    // count before and after a command, as FindAll has already added to it.
    for (const modsim::Request& r : sim_->Requests()) n += r.module == -1 && r.bytes[0] == 1;
    return n;
  }
  // Takes the first button with exactly this caption. A missing button is recorded as a failure,
  // but the dialog is not closed by it.
  static void Press(QDialog* dlg, const char* caption) {
    for (QPushButton* b : dlg->findChildren<QPushButton*>())
      if (b->text() == caption) return b->click();
    ADD_FAILURE() << "no button " << caption;
  }
};

TEST_F(CommandsTest, LocateFlashesEveryModuleWhileTheReportIsOpenAndReportsASilentOne) {
  const int a = AddModule(1, "Alpha"), b = AddModule(2, "Beta");
  FindAll();
  manager_->MSelectAllClick();
  modsim::Behaviour silent;
  silent.silent = true;
  // Made silent only after the search, or the module would not answer it and would not be in the
  // list.
  sim_->SetBehaviour(b, silent);
  MessageLog log;
  std::vector<QStringList> rows;
  // Starts with a value that is neither 0 nor 1, so the check below also fails if the report never
  // opens.
  int alpha_while_open = -2;
  WhenModal<TLocRepDlg>([&](TLocRepDlg* dlg) {
    rows = Rows(dlg->ListView1);
    // Read while the dialog is open, because the command turns the flashing off again once it
    // closes.
    alpha_while_open = sim_->LocateState(a);
    dlg->accept();
  });
  manager_->MLocateClick();
  ASSERT_EQ(rows.size(), 2u);
  for (const QStringList& row : rows) {
    EXPECT_EQ(row[2], row[0] == "Alpha" ? "OK." : "Fail.") << row.join(",").toStdString();
    EXPECT_EQ(row[1].toStdString(), testnet::Dotted(InsideAddress(row[0] == "Alpha" ? 1 : 2)));
  }
  EXPECT_EQ(alpha_while_open, 1);
  EXPECT_EQ(sim_->LocateState(a), 0);  // off after the report closed
  // The silent module is reported once for each call.
  ASSERT_EQ(log.messages.size(), 2u);
  for (const ui::Message& m : log.messages)
    EXPECT_TRUE(m.text.startsWith("Locate server fail! Error code:-2\n")) << m.text.toStdString();
  EXPECT_EQ(manager_->RecordOfRow(RowOfName("Beta")).fail, 1);

  // Nothing selected.
  log.messages.clear();
  manager_->MCleanClick();
  manager_->MLocateClick();
  EXPECT_EQ(log.Texts(), QStringList{"No select device."});
}

TEST_F(CommandsTest, FactoryDefaultOnThreeModulesReportsEachAndSearches) {
  std::vector<int> modules = {AddModule(1, "M1"), AddModule(2, "M2"), AddModule(3, "M3")};
  FindAll();
  manager_->MSelectAllClick();
  MessageLog log;
  // Two different dialogs follow each other within one click; both handlers wait from the start,
  // each for its own type.
  WhenModal<TFactDefDlg>([](TFactDefDlg* dlg) { Press(dlg, "Next"); });
  std::vector<QStringList> rows;
  QString heading;
  WhenModal<TUpgRepDlg>([&](TUpgRepDlg* dlg) {
    rows = Rows(dlg->RepListView);
    heading = dlg->StaticText1->text();
    dlg->OKBtnClick();
  });
  const size_t searches = Searches();
  manager_->MAFactoryDefClick();
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  EXPECT_EQ(heading, "Set to Factory Default Report");
  ASSERT_EQ(rows.size(), 3u);
  for (const QStringList& row : rows) EXPECT_EQ(row[2], "OK.");
  for (int m : modules) {
    EXPECT_EQ(sim_->GetModule(m).config.settings.factory_defaults, 1) << m;
    EXPECT_EQ(sim_->GetModule(m).config.settings.saves, 1) << m;
  }
  EXPECT_GT(Searches(), searches);
  EXPECT_EQ(list()->topLevelItemCount(), 3);
  // The manager uses the same report dialog for upgrades, so the heading and the close handler
  // have to be back at their usual values after this command.
  EXPECT_EQ(manager_->UpgRepDlg->StaticText1->text(), "Upgrade Report");
  EXPECT_TRUE(manager_->UpgRepDlg->run_close_handler);
}

// Cancel at the second prompt ends the run there. The first module keeps its reset and is still
// reported, the second is unchanged, and the third is not contacted at all. The search follows all
// the same, since one module was changed.
TEST_F(CommandsTest, FactoryDefaultCancelledAtTheSecondPromptReportsTheFirstAndSearches) {
  std::vector<int> modules = {AddModule(1, "M1", "pw1"), AddModule(2, "M2", "pw2"),
                              AddModule(3, "M3", "pw3")};
  FindAll();
  manager_->MSelectAllClick();
  const std::vector<int> order = ModulesInListOrder(modules);
  MessageLog log;
  WhenModal<TFactDefDlg>([](TFactDefDlg* dlg) { Press(dlg, "Next"); });
  // The prompts come in list order, so the password has to be that of the first row and not of the
  // first module added.
  const std::string first_password = sim_->GetModule(order[0]).config.settings.password;
  WhenModal<TPasswordDlg>([&](TPasswordDlg* dlg) {
    dlg->Password->setText(QString::fromStdString(first_password));
    Press(dlg, "OK");
    // Registered from within the first prompt and after its OK, as both prompts have the same type
    // and this handler is meant for the second one.
    WhenModal<TPasswordDlg>([](TPasswordDlg* second) { Press(second, "Cancel"); });
  });
  std::vector<QStringList> rows;
  WhenModal<TUpgRepDlg>([&](TUpgRepDlg* dlg) {
    rows = Rows(dlg->RepListView);
    dlg->OKBtnClick();
  });
  const size_t searches = Searches();
  manager_->MAFactoryDefClick();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "OK.");
  EXPECT_EQ(sim_->GetModule(order[0]).config.settings.factory_defaults, 1);
  EXPECT_EQ(sim_->GetModule(order[1]).config.settings.factory_defaults, 0);
  EXPECT_TRUE(sim_->GetModule(order[2]).session_requests.empty());
  EXPECT_GT(Searches(), searches);
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
}

TEST_F(CommandsTest, ClearApOnTwoModulesClearsBothInListOrderThenSearches) {
  std::vector<int> modules = {AddModule(1, "M1"), AddModule(2, "M2")};
  FindAll();
  manager_->MSelectAllClick();
  MessageLog log;
  std::vector<QStringList> rows;
  WhenModal<TClearApDlg>([&](TClearApDlg* dlg) {
    rows = Rows(dlg->ListView1);
    // Only Yes or the other button may end this dialog; a plain close has to leave it open.
    dlg->close();  // refused before a button was used
    EXPECT_TRUE(dlg->isVisible());
    Press(dlg, "Yes");
  });
  const size_t searches = Searches();
  const auto start = std::chrono::steady_clock::now();
  manager_->MACleanAPClick();
  // Two modules at a second each give the lower limit of 2000 ms. There is no upper limit, so a
  // slow machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms);  // a second after each module
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], "blink.exe");
  for (int m : modules) {
    const modsim::Settings s = sim_->GetModule(m).config.settings;
    EXPECT_FALSE(s.ap_installed) << m;
    EXPECT_EQ(s.saves, 1) << m;
  }
  EXPECT_GT(Searches(), searches);
}

// An error ends the run at once, unlike a silent module in Locate. With the first module refusing,
// nothing has been cleared, so the second is not asked and no search follows.
TEST_F(CommandsTest, ClearApOnARunningApStopsTheRunWithTheStopFirstText) {
  std::vector<int> modules = {AddModule(1, "M1"), AddModule(2, "M2")};
  FindAll();
  manager_->MSelectAllClick();
  const std::vector<int> order = ModulesInListOrder(modules);
  // Set after the search and only for the first row, so that the untouched second module shows
  // where the run stopped.
  sim_->UpdateModule(order[0], [](modsim::Module& m) { m.config.settings.ap_running = true; });
  MessageLog log;
  WhenModal<TClearApDlg>([&](TClearApDlg* dlg) { Press(dlg, "Yes"); });
  const size_t searches = Searches();
  manager_->MACleanAPClick();
  const QString address = QString::fromStdString(testnet::Dotted(sim_->GetModule(order[0]).config.address));
  EXPECT_EQ(log.Texts(), QStringList{"IP: " + address +
                                     "\nClear user AP fail! Error code:-1\nPlease stop the "
                                     "application prior to clear it. (code: -1)"});
  EXPECT_TRUE(sim_->GetModule(order[0]).config.settings.ap_installed);
  EXPECT_TRUE(sim_->GetModule(order[1]).session_requests.empty());  // the run ended
  EXPECT_EQ(Searches(), searches);  // nothing restarted
}

// Return presses the dialog's OK-kind button from every place in it that takes the keyboard.
TEST(DialogKeys, ReturnPressesTheOkKindButton) {
  struct Case {
    const char* name;
    // Each call makes a new dialog, which the unique_ptr in the loop then owns.
    std::function<QDialog*()> make;
    const char* button;
  } cases[] = {
      {"factory default", [] { return new TFactDefDlg(nullptr); }, "Next"},
      {"report", [] { return new TUpgRepDlg(nullptr); }, "OK"},
      {"locate report", [] { return new TLocRepDlg(nullptr); }, "OK"},
      {"password", [] { return new TPasswordDlg(nullptr, "10.77.1.1", "Alpha"); }, "OK"},
      {"about", [] { return new TAboutBox(nullptr); }, "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QDialog> dlg(c.make());
    // The dialog itself and each child that can take the focus. Push buttons are left out, since
    // one with the focus may take Return for itself.
    std::vector<QWidget*> places{dlg.get()};
    for (QWidget* w : dlg->findChildren<QWidget*>())
      if (w->focusPolicy() != Qt::NoFocus && qobject_cast<QPushButton*>(w) == nullptr)
        places.push_back(w);
    for (QWidget* place : places) {
      SCOPED_TRACE(place->metaObject()->className());
      // New spies for each place, so that the counts start at 0 and one click on the right button
      // is the expected result.
      std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
      for (QPushButton* b : dlg->findChildren<QPushButton*>())
        spies.emplace_back(b->text(), std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
      // Shown again for each place, because the Return before it has closed the dialog.
      dlg->show();
      // The key goes straight to this widget, whether or not it has the focus. It has to travel
      // from there to the dialog and its default button.
      QTest::keyClick(place, Qt::Key_Return);
      for (const auto& [text, spy] : spies)
        EXPECT_EQ(spy->count(), text == c.button ? 1 : 0) << text.toStdString();
      EXPECT_FALSE(dlg->isVisible());
      dlg->hide();
    }
  }
}

// The text is built from address and code alone, so no module is needed. Code -2 has an
// explanation, which is followed by the code in brackets and the possible reasons; -8 has none and
// gets the general line.
TEST(ClearApText, CodesWithAndWithoutAnErrorText) {
  const uint32_t address = testnet::Ipv4(10, 77, 1, 1);
  EXPECT_EQ(ClearApErrorText(address, -2),
            "IP: 10.77.1.1\nClear user AP fail! Error code:-2\nThe TCP communication during "
            "configuration has problem. (code: -2)\nThe possible reasons are\n- IP conflict\n- "
            "Incorrect netmask\n- Default gateway.\nPlease stop ap first.");
  EXPECT_EQ(ClearApErrorText(address, -8), "IP: 10.77.1.1\nClear user AP fail! Error code:-8\nUnknow error!");
}

}  // namespace
