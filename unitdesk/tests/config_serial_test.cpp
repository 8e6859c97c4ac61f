// The serial page both ways: a module's value to the list's text and the choice's item, and a
// chosen item to the bytes in the working copy that Save&Restart sends. No module is needed.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTreeWidget>
#include <atomic>
#include <span>

#include "config_dlg.h"
#include "shared/device_tables.h"

namespace {

// The values are passed to text() of a CfgListView row, so their order has to match the list's
// columns. Counting starts at 1 and runs on to kFifo = 7; column 0 is not checked here.
enum Column { kType = 1, kSpeed, kParity, kData, kStop, kFlow, kFifo };

// Builds a record with valid tables and the same baseline on each port, so that a test changes
// just the value it is about. The per-port tables all get length ports, because each is indexed by
// port number and a shorter one would be read past its end.
DeviceRecord MakeRecord(uint16_t model, int ports) {
  DeviceRecord r;
  r.info.model_id = model;
  r.programmable = 1;
  r.ether_interfaces = 1;
  r.addresses.assign(1, IfAddressRow{});
  r.interfaces.assign(1, IfConfigEntry{});
  r.ip_report.assign(1, IPLocation{});
  r.serial_ports = ports;
  // 0x03 is the line control baseline: 8 data bits in the two low bits, with the stop bit 0x04 and
  // the parity bits 0x38 clear. The 0 after it is the flow control value.
  r.serial.assign(size_t(ports), SerialIOCtl{115200, 0x03, 0, {}});
  r.fifo.assign(size_t(ports), 1);
  r.serial_interfaces.assign(size_t(ports), 0);
  r.ppp_dial_out.assign(size_t(ports), {});
  r.ppp_records.assign(size_t(ports), {});
  r.ppp_auth.assign(kPppAuthTableSize, 0);
  return r;
}

class SerialPageTest : public ::testing::Test {
 protected:
  // Takes a copy of r and hands the dialog the address of that copy with record index 0. A test
  // therefore has to finish its record before calling Open; changing r afterwards reaches nothing.
  void Open(const DeviceRecord& r) {
    records_ = {r};
    dlg_.LoadConfigPages({&records_, {0}, &restart_, nullptr});
  }
  QString Cell(int port, int column) const {
    return dlg_.CfgListView->topLevelItem(port)->text(column);
  }
  // Replaces the selection step by step: first nothing is selected, then the ports are added one
  // at a time. For {0, 1} the dialog therefore passes through "only port 0" before it sees both.
  void SelectPorts(std::initializer_list<int> ports) {
    dlg_.CfgListView->clearSelection();
    for (int p : ports) dlg_.CfgListView->topLevelItem(p)->setSelected(true);
  }
  // Reads the dialog's working copy, not records_. The two differ after an edit.
  const DeviceRecord& Edited() { return dlg_.Working()[0]; }

  // records_ and restart_ are declared before dlg_ and so are destroyed after it, which keeps the
  // addresses given to the dialog valid for its whole life.
  std::vector<DeviceRecord> records_;
  std::atomic<bool> restart_{false};
  TFConfig dlg_{nullptr};
};

// One serial setting followed in both directions, so that the same two loops cover all of them.
// List and handler are member pointers, as the table exists before any dialog does and is applied
// to each test's own dlg_.
struct Way {
  const char* name;
  std::span<const SettingRow> table;
  int column;
  QComboBox* TFConfig::*list;
  void (*set)(DeviceRecord&, int32_t);  // the module's value of port 1
  int32_t (*get)(const DeviceRecord&);  // the edited value of port 1
  // The tests call this handler themselves after setCurrentIndex, in the place of a user's choice.
  void (TFConfig::*change)();
};

// Parity, data bits and stop bits share the line_control byte. Each set lambda puts other bits
// beside its own value and each get lambda masks them off again: for parity 0x18 the byte becomes
// 0x03 | 0x18 = 0x1B, and 0x1B & 0x38 gives 0x18 back. Flow uses the first three rows only, since
// those are the items offered for a port that is not the last.
const Way kWays[] = {
    {"speed", BaudTable, kSpeed, &TFConfig::Speed,
     [](DeviceRecord& r, int32_t v) { r.serial[0].baud_rate = uint32_t(v); },
     [](const DeviceRecord& r) { return int32_t(r.serial[0].baud_rate); }, &TFConfig::SpeedChange},
    {"parity", ParityTable, kParity, &TFConfig::Parity,
     [](DeviceRecord& r, int32_t v) { r.serial[0].line_control = uint8_t(0x03 | v); },
     [](const DeviceRecord& r) { return int32_t(r.serial[0].line_control & 0x38); },
     &TFConfig::ParityChange},
    {"data bits", DataBitsTable, kData, &TFConfig::Databit,
     [](DeviceRecord& r, int32_t v) { r.serial[0].line_control = uint8_t(0x18 | v); },
     [](const DeviceRecord& r) { return int32_t(r.serial[0].line_control & 0x03); },
     &TFConfig::DatabitChange},
    {"stop bits", StopBitsTable, kStop, &TFConfig::Stopbit,
     [](DeviceRecord& r, int32_t v) { r.serial[0].line_control = uint8_t(0x03 | v); },
     [](const DeviceRecord& r) { return int32_t(r.serial[0].line_control & 0x04); },
     &TFConfig::StopbitChange},
    {"flow", std::span(FlowCtrlTable).first(3), kFlow, &TFConfig::Flowctrl,
     [](DeviceRecord& r, int32_t v) { r.serial[0].flow_control = uint8_t(v); },
     [](const DeviceRecord& r) { return int32_t(r.serial[0].flow_control); },
     &TFConfig::FlowctrlChange},
    {"fifo", FifoTable, kFifo, &TFConfig::Fifo,
     [](DeviceRecord& r, int32_t v) { r.fifo[0] = uint8_t(v); },
     [](const DeviceRecord& r) { return int32_t(r.fifo[0]); }, &TFConfig::FifoChange},
    {"interface", InterfaceTable, kType, &TFConfig::PortType,
     [](DeviceRecord& r, int32_t v) { r.serial_interfaces[0] = uint8_t(v); },
     [](const DeviceRecord& r) { return int32_t(r.serial_interfaces[0]); },
     &TFConfig::PortTypeChange},
};

TEST_F(SerialPageTest, EveryRowFromTheModuleToTextAndItem) {
  for (const Way& way : kWays) {
    for (const SettingRow& row : way.table) {
      SCOPED_TRACE(std::string(way.name) + " " + row.text);
      // Two ports, so that port 1 is not the last port, which would have the shorter flow control
      // list.
      DeviceRecord r = MakeRecord(0xC128, 2);
      way.set(r, row.value);
      Open(r);
      EXPECT_EQ(Cell(0, way.column), row.text);
      // No port has been selected at this point: the choices already show the first port's values
      // when the pages are loaded.
      EXPECT_EQ((dlg_.*way.list)->currentIndex(), row.ordinal);
    }
  }
}

TEST_F(SerialPageTest, EveryItemToTheBytesSent) {
  for (const Way& way : kWays) {
    for (const SettingRow& row : way.table) {
      SCOPED_TRACE(std::string(way.name) + " " + row.text);
      Open(MakeRecord(0xC128, 2));
      // The box has to be clicked before a port is selected; the choices are enabled only with
      // both done.
      dlg_.SerialChkBox->click();
      SelectPorts({0});
      (dlg_.*way.list)->setCurrentIndex(row.ordinal);
      (dlg_.*(way.change))();
      EXPECT_EQ(way.get(Edited()), row.value);
      EXPECT_EQ(Cell(0, way.column), row.text);
      EXPECT_EQ(Edited().serial[1].baud_rate, 115200u) << "port 2 untouched";
    }
  }
}

// An edit of one field has to leave the other fields of the shared byte alone. The byte starts as
// 0x0E; choosing Even replaces the parity bits 0x08 by 0x18 and keeps 0x04 and 0x02, which makes
// 0x1E.
TEST_F(SerialPageTest, LineControlFieldsKeepEachOther) {
  DeviceRecord r = MakeRecord(0xC128, 2);
  r.serial[0].line_control = 0x08 | 0x04 | 0x02;  // Odd, 2 stop bits, 7 data bits
  Open(r);
  EXPECT_EQ(Cell(0, kParity), "Odd");
  EXPECT_EQ(Cell(0, kStop), "2");
  // The choice has a longer text than the list's cell for the same value, so the two are compared
  // separately.
  EXPECT_EQ(dlg_.Stopbit->currentText(), "2/1.5");
  EXPECT_EQ(Cell(0, kData), "7");
  dlg_.SerialChkBox->click();
  SelectPorts({0});
  dlg_.Parity->setCurrentIndex(1);
  dlg_.ParityChange();
  EXPECT_EQ(Edited().serial[0].line_control, 0x18 | 0x04 | 0x02) << "Even";
}

// The last port has two flow control items where the others have three, and the items are rebuilt
// when the selection changes. An item's index is not its value: item 1 of the short list writes 2.
TEST_F(SerialPageTest, FlowControlOfTheLastPort) {
  DeviceRecord r = MakeRecord(0xC128, 2);
  r.serial[0].flow_control = 3;
  r.serial[1].flow_control = 3;
  Open(r);
  EXPECT_EQ(Cell(0, kFlow), "DTR/DSR FlowCtrl");
  EXPECT_EQ(Cell(1, kFlow), "") << "3 is in no row of the last port's table";
  dlg_.SerialChkBox->click();
  SelectPorts({0});
  EXPECT_EQ(dlg_.Flowctrl->count(), 3);
  EXPECT_EQ(dlg_.Flowctrl->currentIndex(), -1) << "DTR/DSR has no item";
  SelectPorts({1});
  // An assertion, because the next lines use item 1 of exactly this short list.
  ASSERT_EQ(dlg_.Flowctrl->count(), 2);
  EXPECT_EQ(dlg_.Flowctrl->itemText(1), "SW Flow Control");
  dlg_.Flowctrl->setCurrentIndex(1);
  dlg_.FlowctrlChange();
  EXPECT_EQ(Edited().serial[1].flow_control, 2);
  EXPECT_EQ(Cell(1, kFlow), "SW FlowCtrl");

  // With the last port among the selected, every selected port gets the short list's value.
  SelectPorts({0, 1});
  ASSERT_EQ(dlg_.Flowctrl->count(), 2);
  dlg_.Flowctrl->setCurrentIndex(0);
  dlg_.FlowctrlChange();
  EXPECT_EQ(Edited().serial[0].flow_control, 0);
  EXPECT_EQ(Edited().serial[1].flow_control, 0);
}

// The item shown for a port's flow value, by the ports selected: a value in no row of the items
// offered shows no item, never "None".
TEST_F(SerialPageTest, FlowItemOfTheShownPort) {
  // With both ports selected, the value comes from port 1 and the items from the last port. In
  // {{0, 1}, 3, 2, -1} port 2's value 2 would have item 1, yet port 1's 3 decides and has none.
  struct Case {
    std::initializer_list<int> ports;
    uint8_t first_flow, last_flow;
    int item;
  } cases[] = {
      {{0}, 1, 0, 1},    {{0}, 3, 0, -1},    // DTR/DSR has no item
      {{1}, 0, 2, 1},    {{1}, 0, 1, -1},    {{1}, 0, 3, -1},
      {{0, 1}, 0, 0, 0}, {{0, 1}, 2, 0, 1},  // port 1 shown, with the last port's items
      {{0, 1}, 1, 0, -1}, {{0, 1}, 3, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ports from " << *c.ports.begin() << " of "
                                    << c.ports.size() << ", flow " << int(c.first_flow) << "/"
                                    << int(c.last_flow));
    DeviceRecord r = MakeRecord(0xC128, 2);
    r.serial[0].flow_control = c.first_flow;
    r.serial[1].flow_control = c.last_flow;
    Open(r);
    dlg_.SerialChkBox->click();
    SelectPorts({});  // from no port, as a first click
    SelectPorts(c.ports);
    EXPECT_EQ(dlg_.Flowctrl->currentIndex(), c.item);
  }
}

TEST_F(SerialPageTest, TwoPortsAtOnce) {
  Open(MakeRecord(0xC128, 2));
  dlg_.SerialChkBox->click();
  SelectPorts({0, 1});
  // Item 12 of the speed list is 9600, as the checks below show.
  dlg_.Speed->setCurrentIndex(12);
  dlg_.SpeedChange();
  EXPECT_EQ(Edited().serial[0].baud_rate, 9600u);
  EXPECT_EQ(Edited().serial[1].baud_rate, 9600u);
  EXPECT_EQ(Cell(0, kSpeed), "9600");
  EXPECT_EQ(Cell(1, kSpeed), "9600");
  EXPECT_EQ(records_[0].serial[0].baud_rate, 115200u) << "the main table waits for Save&Restart";
}

// Each column looks its value up by itself: an unknown speed or interface blanks that cell and
// does not stop the later columns from being filled.
TEST_F(SerialPageTest, AValueInNoRowLeavesItsOwnColumnEmpty) {
  DeviceRecord r = MakeRecord(0xC128, 2);
  r.serial[0].baud_rate = 12345;
  r.serial_interfaces[0] = 9;
  Open(r);
  EXPECT_EQ(Cell(0, kType), "");
  EXPECT_EQ(Cell(0, kSpeed), "");
  EXPECT_EQ(Cell(0, kParity), "None");
  EXPECT_EQ(Cell(0, kFifo), "Enable");
}

// Selecting a port loads its values into the choices. Were that taken for a user's choice, the
// move from port 2 to port 1 could write 9600 and 0x1B into port 1, or port 1's values back into
// port 2.
TEST_F(SerialPageTest, TheDialogsOwnSelectionChangesNothing) {
  DeviceRecord r = MakeRecord(0xC128, 2);
  r.serial[1].baud_rate = 9600;
  r.serial[1].line_control = 0x1B;
  Open(r);
  dlg_.SerialChkBox->click();
  SelectPorts({1});
  SelectPorts({0});
  EXPECT_EQ(Edited().serial[0].baud_rate, 115200u);
  EXPECT_EQ(Edited().serial[0].line_control, 0x03);
  EXPECT_EQ(Edited().serial[1].baud_rate, 9600u);
}

// For this model both ports read "Serial(TTL)" although their interface value is the baseline 0,
// and the text of item 0 in the choice changes with it.
TEST_F(SerialPageTest, TtlModelAndListStates) {
  Open(MakeRecord(0xC109, 2));
  EXPECT_EQ(Cell(0, kType), "Serial(TTL)");
  EXPECT_EQ(Cell(1, kType), "Serial(TTL)");
  EXPECT_EQ(dlg_.PortType->itemText(0), "Serial(TTL)");
  dlg_.SerialChkBox->click();  // no port row selected: the list, but no choice
  EXPECT_TRUE(dlg_.CfgListView->isEnabled());
  EXPECT_FALSE(dlg_.Speed->isEnabled());
  SelectPorts({0});
  EXPECT_TRUE(dlg_.Speed->isEnabled());
  EXPECT_FALSE(dlg_.PortType->isEnabled()) << "the interface is never chosen here";
}

}  // namespace
