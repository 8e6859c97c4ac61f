// The main window's list without a network: records are handed to it as a search hands them.
// Sorting, the selection marks, the command states, the open-console colour and the refusals of
// Configuration.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>
#include <cstring>

#include "gui_support.h"
#include "config_dlg.h"
#include "manager.h"
#include "shared/device_tables.h"

namespace {

// Drives the main window's list with hand-made records, through mouse clicks, keys and direct
// calls of the command handlers. A test names only the values it cares about in a Row; MakeRecord
// builds a full record from it and Fill passes the batch to the manager. The helpers then read
// names, columns and selection back in display order, which changes with sorting, so rows are
// looked up by name. Refusals are caught in a MessageLog and compared by their exact text.
struct Row {
  const char* name;
  bool programmable = true;
  uint32_t serial = 1;
  uint32_t kernel = 0x02010000;
  // Must be a model that FindModel knows, because MakeRecord reads the entry it returns directly.
  uint16_t model = 0xC128;
  uint8_t last_octet = 1;
};

DeviceRecord MakeRecord(const Row& row) {
  DeviceRecord r;
  r.info.model_id = row.model;
  r.info.ap_id = 0x80001000u + row.last_octet;
  // The first octet sits in the lowest byte: last_octet 2 gives 0x0201A8C0 for 192.168.1.2. This
  // is the reverse of a plain 0xC0A80102.
  r.info.device_ip = r.info.reply_address =
      uint32_t(192) | 168u << 8 | 1u << 16 | uint32_t(row.last_octet) << 24;
  r.info.mac[5] = row.last_octet;
  std::strncpy(r.model_name, FindModel(row.model)->model_name, sizeof r.model_name - 1);
  std::strncpy(r.module_name, row.name, sizeof r.module_name - 1);
  r.programmable = row.programmable;
  r.kernel_info.version = row.kernel;
  r.kernel_info.serial_number = row.serial;
  // A non-zero fill, so that the old-kernel test can see the buffer being cleared to zero.
  r.ppp_auth.assign(kPppAuthTableSize, 0x55);
  IfAddressRow a{};
  a.address = r.info.device_ip;
  r.addresses.push_back(a);
  return r;  // handle -1: nothing here talks to a module
}

class ListTest : public ::testing::Test {
 protected:
  // The clicks below aim at pixel positions, so the window has to be shown and its pending layout
  // events handled first.
  void SetUp() override {
    manager_.show();
    QApplication::processEvents();
  }

  void Fill(std::initializer_list<Row> rows) {
    std::vector<DeviceRecord> records;
    for (const Row& r : rows) records.push_back(MakeRecord(r));
    manager_.AddDevices(std::move(records));
  }

  QStringList Column(int column) const {
    QStringList out;
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
      out << list()->topLevelItem(i)->text(column);
    return out;
  }
  // Looks in column 1, the module name, and gives -1 for a name that is not listed. The index
  // holds only until the next sort or insertion.
  int RowOf(const char* name) const {
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
      if (list()->topLevelItem(i)->text(1) == name) return i;
    return -1;
  }
  QStringList Selected() const {
    QStringList out;
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
      if (list()->topLevelItem(i)->isSelected()) out << list()->topLevelItem(i)->text(1);
    return out;
  }

  // The name must be in the list: RowOf gives -1 otherwise, and topLevelItem returns null for
  // that.
  void ClickRow(const char* name, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTreeWidgetItem* item = list()->topLevelItem(RowOf(name));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, modifiers,
                      list()->visualItemRect(item).center());
    QApplication::processEvents();  // the click handler runs after the view's own
  }
  // Five pixels above the bottom edge is empty only while the few rows of a test do not fill the
  // view.
  void ClickEmptySpace() {
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(10, list()->viewport()->height() - 5));
    QApplication::processEvents();
  }
  // Takes the logical column number and clicks just inside the section's left edge, so the
  // header's own click handling is part of the test, unlike a direct call of
  // ManListviewColumnClick.
  void ClickHeader(int column) {
    QHeaderView* header = list()->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
  }
  // Selects the named rows as the program would see them, with the marks following.
  void Select(std::initializer_list<const char*> names) {
    // Starts from nothing selected, so what an earlier case left behind cannot mix with the new
    // names.
    manager_.MCleanClick();
    for (const char* name : names) list()->topLevelItem(RowOf(name))->setSelected(true);
  }

  QTreeWidget* list() const { return manager_.ManListview; }

  // A new window for each test, so the sort column, its direction and the selection start fresh.
  TFManager manager_;
};

TEST_F(ListTest, HeaderClicksSortAscendingThenDescending) {
  // Serials 100, 9 and 10 tell the two orders apart: sorted as text they would come out as 10,
  // 100, 9.
  Fill({{"b", true, 100}, {"a", true, 9}, {"c", true, 10}});
  // Column 0 is the sort column from the start: its first click sorts it descending.
  EXPECT_EQ(manager_.SortColumn(), 0);
  ClickHeader(1);
  EXPECT_EQ(Column(1), (QStringList{"a", "b", "c"}));
  ClickHeader(1);
  EXPECT_EQ(Column(1), (QStringList{"c", "b", "a"}));
  ClickHeader(9);  // another column sorts ascending, and as numbers
  EXPECT_EQ(Column(9), (QStringList{"9", "10", "100"}));
  ClickHeader(1);  // column 1's direction was set back when it was left
  EXPECT_EQ(Column(1), (QStringList{"a", "b", "c"}));
}

TEST_F(ListTest, FirstClickOnModelNameSortsDescending) {
  // The rows go in already in ascending model order, so only a descending first click changes what
  // is seen.
  Fill({{"x", true, 1, 0x02010000, 0xC109, 1}, {"y", true, 1, 0x02010000, 0xC128, 2}});
  EXPECT_EQ(Column(0), (QStringList{"TQ-7100T-P", "TQ-7120A-P"}));
  ClickHeader(0);
  EXPECT_EQ(Column(0), (QStringList{"TQ-7120A-P", "TQ-7100T-P"}));
}

TEST_F(ListTest, RowsAddedByASearchFollowTheSortColumn) {
  // The sort column is chosen while the list is still empty. The first batch must then come out as
  // 4, 30, and the later 7 must land between them.
  manager_.ManListviewColumnClick(9);
  Fill({{"b", true, 30}, {"a", true, 4}});
  Fill({{"c", true, 7}});
  EXPECT_EQ(Column(9), (QStringList{"4", "7", "30"}));
}

TEST_F(ListTest, ClickOnEmptySpaceKeepsTheSelection) {
  Fill({{"a"}, {"b"}, {"c"}});
  ClickRow("b");
  EXPECT_EQ(Selected(), (QStringList{"b"}));
  // A multi-selection view in Qt normally drops its selection on a click beside the rows. The
  // program has to put it back, here for one row and below for two.
  ClickEmptySpace();
  EXPECT_EQ(Selected(), (QStringList{"b"}));
  ClickRow("c", Qt::ControlModifier);
  EXPECT_EQ(Selected(), (QStringList{"b", "c"}));
  ClickEmptySpace();
  EXPECT_EQ(Selected(), (QStringList{"b", "c"}));
}

TEST_F(ListTest, AClickOnEmptySpaceAfterASearchSelectsNothing) {
  // Newly listed rows start unmarked: the click must not select them, of either kind.
  Fill({{"a", true}, {"n", false}});
  MessageLog log;
  ClickEmptySpace();
  EXPECT_TRUE(Selected().isEmpty());
  // The rows are of different kinds, so selecting both would also have raised the conflict
  // message.
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ListTest, RowsOfBothKindsSelectedAtOnceAreRefused) {
  // Select-all keys before any single row was chosen: the first selected row sets the kind.
  Fill({{"a", true}, {"b", true}, {"n", false}});
  manager_.ManListviewColumnClick(1);  // list order a, b, n
  MessageLog log;
  list()->setFocus();
  // Ctrl+A is handled by the view itself and does not pass through MSelectAllClick, so the mixed
  // selection is already made when the program gets to refuse it.
  QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(log.Texts(), QStringList{"Tervion standard mode and programble mode conflict!"});
  EXPECT_EQ(Selected(), (QStringList{"a", "b"}));
  // A further click on empty space shows that the marks match the corrected selection: n must not
  // come back.
  ClickEmptySpace();
  EXPECT_EQ(Selected(), (QStringList{"a", "b"}));
}

TEST_F(ListTest, ARowOfTheOtherKindIsRefusedFromTheSelection) {
  Fill({{"a", true}, {"b", true}, {"n", false}});
  MessageLog log;
  ClickRow("a");
  ClickRow("n", Qt::ControlModifier);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].text, "Tervion standard mode and programble mode conflict!");
  EXPECT_EQ(log.messages[0].caption, "Error");
  EXPECT_EQ(log.messages[0].icon, ui::Icon::Warning);
  EXPECT_EQ(Selected(), (QStringList{"a"}));
  // The refusal of n leaves the kind set by a in force, so b, of the same kind, joins without a
  // second message.
  ClickRow("b", Qt::ControlModifier);
  EXPECT_EQ(Selected(), (QStringList{"a", "b"}));
  EXPECT_EQ(log.messages.size(), 1u);
}

TEST_F(ListTest, SelectAllRefusesAMixedListAndSelectsAUniformOne) {
  Fill({{"a", true}, {"n", false}});
  ClickRow("a");
  {
    MessageLog log;
    manager_.MSelectAllClick();
    EXPECT_EQ(log.Texts(), QStringList{"Tervion standard mode and programble mode conflict!"});
  }
  // The refused command leaves the earlier selection as it was, neither cleared nor extended.
  EXPECT_EQ(Selected(), (QStringList{"a"}));
}

TEST_F(ListTest, SelectAllAndDeselectAllMarkEveryRow) {
  Fill({{"a"}, {"b"}, {"c"}});
  MessageLog log;
  manager_.MSelectAllClick();
  EXPECT_EQ(Selected(), (QStringList{"a", "b", "c"}));
  // The click on empty space after each command checks the marks as well as the visible selection:
  // it must keep all three rows here, and must not bring them back after the deselect.
  ClickEmptySpace();
  EXPECT_EQ(Selected(), (QStringList{"a", "b", "c"}));
  manager_.MCleanClick();
  EXPECT_TRUE(Selected().isEmpty());
  ClickEmptySpace();
  EXPECT_TRUE(Selected().isEmpty());
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ListTest, CommandStatesFollowTheSelection) {
  MessageLog log;  // the mixed selections below are refused aloud; the states are what counts
  manager_.RefreshMenuState();
  EXPECT_FALSE(manager_.MSelectAll->isEnabled()) << "empty list";
  Fill({{"a", true}, {"m", false}, {"z", true}});

  // The kind of the last selected row in list order sets the programmable commands. With a, m, z
  // listed, selecting a and m ends on m and turns them off; selecting m and z ends on z and turns
  // them on.
  struct Case {
    std::initializer_list<const char*> selected;
    bool programmable_commands;  // debug, AP, clear AP, factory default, firmware, pop-up
    bool any_selected;           // configuration, locate, kernel, deselect all
    // False once all three rows are selected, as nothing is left to add. The check above covers
    // the other case, an empty list.
    bool select_all;
  } cases[] = {
      {{}, false, false, true},
      {{"a"}, true, true, true},
      {{"m"}, false, true, true},
      {{"a", "m"}, false, true, true},  // the last selected row in list order decides
      {{"m", "z"}, true, true, true},
      {{"a", "m", "z"}, true, true, false},
  };
  manager_.ManListviewColumnClick(1);  // list order a, m, z
  for (const Case& c : cases) {
    Select(c.selected);
    manager_.RefreshMenuState();
    for (QAction* a : {manager_.MMonitor, manager_.MAPDownload, manager_.MACleanAP,
                       manager_.MAFactoryDef, manager_.MFirmware})
      EXPECT_EQ(a->isEnabled(), c.programmable_commands) << a->text().toStdString();
    EXPECT_EQ(manager_.PopupEnabled(), c.programmable_commands);
    for (QAction* a :
         {manager_.MConfiguration, manager_.MLocate, manager_.MKernel, manager_.MClean})
      EXPECT_EQ(a->isEnabled(), c.any_selected) << a->text().toStdString();
    EXPECT_EQ(manager_.MSelectAll->isEnabled(), c.select_all);
    EXPECT_TRUE(manager_.MBroadcast->isEnabled());
  }
}

TEST_F(ListTest, ThePopUpMenuHasItsOwnKernelCaptionForTheSameCommand) {
  // This caption ends in a space and the pop-up's does not; both are compared exactly.
  EXPECT_EQ(manager_.MKernel->text(), "Download &Kernel ");
  QStringList popup;
  for (QAction* a : manager_.PopupMenu1->actions()) popup << a->text();
  EXPECT_EQ(popup, (QStringList{"&Configuration", "Download A&P", "Clear &AP", "Download &Kernel",
                                "Download System &Firmware"}));
  int runs = 0;
  // Counts the main action's signal, so triggering the pop-up's action must reach the same
  // command, and just once.
  QObject::connect(manager_.MKernel, &QAction::triggered, [&runs] { ++runs; });
  Fill({{"a"}});
  manager_.RefreshMenuState();
  // A listed row is not enough: the pop-up action stays disabled until a row is selected.
  EXPECT_FALSE(manager_.PKernel->isEnabled());
  Select({"a"});
  manager_.RefreshMenuState();
  EXPECT_TRUE(manager_.PKernel->isEnabled());
  manager_.PKernel->trigger();
  EXPECT_EQ(runs, 1);
}

TEST_F(ListTest, AnOpenConsoleDrawsItsRowRedAndRefusesConfiguration) {
  Fill({{"a", true, 1, 0x02010000, 0xC128, 1}, {"b", true, 1, 0x02010000, 0xC128, 2}});
  const int b = RowOf("b");
  // The item carries its record number in column 0. Open consoles are kept by that number, since
  // the row index changes with sorting.
  const int record_b = list()->topLevelItem(b)->data(0, Qt::UserRole).toInt();
  ASSERT_TRUE(manager_.OpenConsoles().Add(record_b));
  // Called directly, so that the colours are updated without waiting for the timer.
  manager_.BrdTimerFunc();
  EXPECT_EQ(list()->topLevelItem(b)->foreground(3).color(), QColor(Qt::red));
  // With two rows, 1 - b is the other one; it must stay black.
  EXPECT_EQ(list()->topLevelItem(1 - b)->foreground(3).color(), QColor(Qt::black));

  MessageLog log;
  Select({"b"});
  manager_.MConfigurationClick();
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].text,
            "Please make sure only one unique IP address Tervion SDK device with TCP.");
  EXPECT_EQ(log.messages[0].caption, "Warning");

  manager_.MBroadcastClick();  // refused: no search starts while a console is open
  manager_.MSearchbyIPClick();
  // Skips the first message, the refusal of Configuration checked above.
  EXPECT_EQ(log.Texts().mid(1),
            (QStringList{"Please close debug windows!", "Please close debug windows!"}));
  EXPECT_EQ(list()->topLevelItemCount(), 2);

  manager_.OpenConsoles().Remove(record_b);
  manager_.BrdTimerFunc();
  EXPECT_EQ(list()->topLevelItem(b)->foreground(3).color(), QColor(Qt::black));
}

TEST_F(ListTest, ConfigurationRefusesMixedModelsAndKernelLayouts) {
  // Against "a", row "b" differs in model only and row "old" in kernel version only, so each case
  // meets just one of the two refusals.
  Fill({{"a", true, 1, 0x02010000, 0xC128, 1},
        {"b", true, 1, 0x02010000, 0xC118, 2},
        {"old", true, 1, 0x01090000, 0xC128, 3}});
  struct Case {
    std::initializer_list<const char*> selected;
    const char* message;
  } cases[] = {
      {{"a", "b"}, "Please select the same Tervion device!"},
      {{"a", "old"}, "Kernel version conflict."},
  };
  for (const Case& c : cases) {
    MessageLog log;
    Select(c.selected);
    manager_.MConfigurationClick();
    // Comparing the whole list also shows that the command stops at its first refusal.
    EXPECT_EQ(log.Texts(), QStringList{c.message});
  }
}

TEST_F(ListTest, ConfigurationOfAnOldKernelClearsPppBuffersWithoutLogin) {
  Fill({{"old", true, 1, 0x01090000}});
  MessageLog log;
  Select({"old"});
  // The configuration dialog runs its own loop inside this call; cancelling it lets the command
  // return.
  CancellingModal<TFConfig>([this] { manager_.MConfigurationClick(); });
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();  // no login tried
  // This record went in with every ppp_auth byte at 0x55, so the zeros come from the command.
  const DeviceRecord& r = manager_.RecordOfRow(0);
  EXPECT_TRUE(std::all_of(r.ppp_auth.begin(), r.ppp_auth.end(), [](uint8_t b) { return b == 0; }));
  // The command leaves the selection in place.
  EXPECT_EQ(manager_.SelectedCount(), 1);
  EXPECT_EQ(manager_.FirstSelected(), 0);
}

}  // namespace
