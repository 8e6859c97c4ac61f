// The configuration dialog's serial page: the ports of the first selected module with their
// settings, changed in the dialog's working copy of that module. Every value is shown and chosen
// through the device tables; a value in no row shows an empty text in its own column.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <span>

#include "config_dlg.h"
#include "config_fields.h"
#include "shared/device_tables.h"
#include "ui/scale.h"

namespace {

// The tree's columns from left to right. The header labels and widths in BuildSerialPage follow
// this order, and kColumnCount sizes the widths array, so a new column needs an entry in each
// place.
enum Column { kPortColumn, kTypeColumn, kSpeedColumn, kParityColumn, kDataColumn, kStopColumn,
              kFlowColumn, kFifoColumn, kColumnCount };
// Indexes into remembered_, where the row ordinal last shown or chosen for each setting is kept.
// They are not columns: the port number has no entry, so kSpeed is 1 while kSpeedColumn is 2.
enum Remembered { kInterface, kSpeed, kParity, kDataBits, kStopBits, kFlow, kFifo };

constexpr uint16_t kTtlModel = 0xC109;  // its ports are TTL serial lines

// A model that FindModel does not know gives 0. InterfaceRows then returns an empty span and
// FillSerialPage offers no port types.
int SelectorOf(const DeviceRecord& r) {
  const ModelRow* model = FindModel(r.info.model_id);
  return model != nullptr ? static_cast<int>(model->interface_selector) : 0;
}

// The table whose rows stand behind the PortType list. Select takes a row's ordinal as list index
// and Chosen takes the list index as row position, so the items added in FillSerialPage must keep
// the order of this table.
std::span<const SettingRow> InterfaceRows(int selector) {
  switch (selector) {
    case 1: case 2: case 4: return InterfaceTable;
    case 3: return InterfaceShortTable;
    default: return {};
  }
}

// The last port of a module has a shorter set of flow settings. An ordinal found in one table must
// not be used with the other, because the same position can mean a different setting.
std::span<const SettingRow> FlowRows(bool last_port) {
  if (last_port) return FlowCtrlShortTable;
  return FlowCtrlTable;
}

QString InterfaceText(const DeviceRecord& r, uint8_t value) {
  const int selector = SelectorOf(r);
  // Comparing data() tests which table was chosen, not what its rows contain. For this model the
  // text is returned before the value is looked at.
  if (r.info.model_id == kTtlModel && InterfaceRows(selector).data() == InterfaceTable)
    return "Serial(TTL)";
  return TableText(InterfaceRows(selector), value);
}

// The flow items offered for the last port, or for the others; none is chosen, so that a port's
// value in no row of them shows no item.
void SetFlowItems(QComboBox* box, bool last_port) {
  box->clear();
  box->addItems(last_port ? QStringList{"None", "SW Flow Control"}
                          : QStringList{"None", "HW Flow Control", "SW Flow Control"});
  // Adding items to an empty combo box makes the first one current, so the reset has to come after
  // addItems. Neither step emits activated, so a refill writes nothing to the record.
  box->setCurrentIndex(-1);
}

// Selects the item of the first row that matches; a value in no row leaves the list as it was.
void Select(QComboBox* box, std::span<const SettingRow> table, int32_t value, uint8_t& remembered) {
  if (const SettingRow* row = FindByValue(table, value)) {
    // The list items carry no values of their own. The ordinal is the link between a table row,
    // the item at that index and the remembered choice.
    box->setCurrentIndex(row->ordinal);
    remembered = static_cast<uint8_t>(row->ordinal);
  }
}

}  // namespace

// Creates the widgets and connections without reading a module. What depends on the module, such
// as the port types and the rows of the tree, comes with FillSerialPage.
QWidget* TFConfig::BuildSerialPage() {
  auto* page = new QWidget(this);
  SerialChkBox = new QCheckBox("Change Serial Settings", page);
  auto* settings = new QGroupBox("Settings", page);
  // The label and box parameters are references to the dialog's members, so each call sets two of
  // them. The calls must come before cells copies the pointers and before the connects use them.
  auto labelled = [&](const char* caption, QLabel*& label, QComboBox*& box, QStringList items) {
    label = new QLabel(caption, settings);
    box = new QComboBox(settings);
    box->addItems(items);
  };
  labelled("Interface :", TypeStatic, PortType, {});
  labelled("Speed :", SpeedStatic, Speed, TableTexts(BaudTable));
  labelled("Flow Control :", FlowStatic, Flowctrl, {});
  SetFlowItems(Flowctrl, false);
  labelled("FIFO :", FifoStatic, Fifo, {"Disable", "Enable"});
  labelled("Data Bits :", DataStatic, Databit, TableTexts(DataBitsTable));
  labelled("Parity :", ParityStatic, Parity, TableTexts(ParityTable));
  // These items are written out by hand, as are those of the FIFO list. Their order must match the
  // rows of StopBitsTable and FifoTable, because Chosen uses the index of the item as the row.
  labelled("Stop Bits :", StopStatic, Stopbit, {"1", "2/1.5"});
  auto* grid = new QGridLayout(settings);
  const std::pair<QLabel*, QComboBox*> cells[] = {
      {TypeStatic, PortType}, {SpeedStatic, Speed},   {FlowStatic, Flowctrl}, {FifoStatic, Fifo},
      {DataStatic, Databit},  {ParityStatic, Parity}, {StopStatic, Stopbit}};
  for (int i = 0; i < 7; ++i) {
    // Four settings go down the first pair of columns and the rest down the second. For i = 5,
    // Parity, the label lands in row 1, column 2 and its list in column 3.
    grid->addWidget(cells[i].first, i % 4, (i / 4) * 2);
    grid->addWidget(cells[i].second, i % 4, (i / 4) * 2 + 1);
  }

  CfgListView = new QTreeWidget(page);
  CfgListView->setRootIsDecorated(false);
  // Several ports can be selected together; a choice in one of the lists is then written to each
  // of them by ApplyToSelectedPorts.
  CfgListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  CfgListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  CfgListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  CfgListView->header()->setSectionsClickable(false);
  CfgListView->setHeaderLabels({"Port", "Port Type", "Speed", "Parity", "Data Bits", "Stop Bits",
                                "Flow Control", "FIFO Mode"});
  const int widths[kColumnCount] = {62, 65, 57, 57, 57, 57, 75, 57};
  for (int c = 0; c < kColumnCount; ++c) CfgListView->setColumnWidth(c, ui::ScaleX(widths[c]));

  connect(SerialChkBox, &QCheckBox::clicked, this, [this] { SerialChkBoxClick(); });
  // The signal also comes from selection changes made by code. The loading_ flag keeps those from
  // refilling the lists and moving selected_port_.
  connect(CfgListView, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!loading_) CfgListViewClick();
  });
  // activated: the user's choices only, never the dialog's own selections.
  connect(Speed, &QComboBox::activated, this, [this] { SpeedChange(); });
  connect(Parity, &QComboBox::activated, this, [this] { ParityChange(); });
  connect(Databit, &QComboBox::activated, this, [this] { DatabitChange(); });
  connect(Stopbit, &QComboBox::activated, this, [this] { StopbitChange(); });
  connect(Flowctrl, &QComboBox::activated, this, [this] { FlowctrlChange(); });
  connect(Fifo, &QComboBox::activated, this, [this] { FifoChange(); });
  connect(PortType, &QComboBox::activated, this, [this] { PortTypeChange(); });

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(SerialChkBox);
  layout->addWidget(settings);
  layout->addWidget(CfgListView, 1);
  return page;
}

// Rebuilds the port types and the tree from the first working record. The new rows are not
// selected, so the closing SerialChkBoxClick leaves the setting lists disabled until the user
// ticks the box and picks a port.
void TFConfig::FillSerialPage() {
  const DeviceRecord& r = FirstWorking();
  const int selector = SelectorOf(r);
  PortType->clear();
  if (selector == 1 || selector == 4)
    PortType->addItems({r.info.model_id == kTtlModel ? "Serial(TTL)" : "RS-232", "RS-422",
                        "RS-485(2W)", "RS-485(4W)"});
  else if (selector == 2)
    PortType->addItem("RS-232");
  else if (selector == 3)
    PortType->addItems({"RS-422", "RS-485(2W)"});

  CfgListView->clear();
  const int ports = PortCount(r);
  for (int i = 0; i < ports; ++i) {
    const SerialIOCtl& s = r.serial[i];
    const bool last = i == ports - 1;
    // Rows are top-level items added in port order. SelectedPorts and ApplyToSelectedPorts take a
    // row's index as the port's index in the record, so the rows must not be sorted or nested.
    auto* item = new QTreeWidgetItem(CfgListView);
    item->setText(kPortColumn, QString("Port%1").arg(i + 1));
    item->setText(kTypeColumn, InterfaceText(r, r.serial_interfaces[i]));
    // The tables are searched by signed 32-bit values, hence the cast; SpeedChange casts back when
    // it writes.
    item->setText(kSpeedColumn, TableText(BaudTable, static_cast<int32_t>(s.baud_rate)));
    // line_control packs parity, data bits and stop bits into one byte. The table values are the
    // masked bits in place, not shifted down, so they can be compared and written back directly.
    item->setText(kParityColumn, TableText(ParityTable, s.line_control & kParityMask));
    item->setText(kDataColumn, TableText(DataBitsTable, s.line_control & kDataBitsMask));
    item->setText(kStopColumn, TableText(StopBitsTable, s.line_control & kStopBitsMask));
    item->setText(kFlowColumn, TableText(FlowRows(last), s.flow_control));
    item->setText(kFifoColumn, TableText(FifoTable, r.fifo[i]));
  }
  // With a single port, port 0 is also the last one. The items must then be the short set, because
  // ShowPortSettings(0) looks the value up in the short table.
  SetFlowItems(Flowctrl, ports == 1);
  selected_port_ = 0;
  if (ports > 0) ShowPortSettings(0);
  // setChecked does not emit clicked, so the handler is called by hand to bring the enabled states
  // and colours in line with the cleared box.
  SerialChkBox->setChecked(false);
  SerialChkBoxClick();
}

// The ports come in ascending order. CfgListViewClick relies on this when it takes the front one
// as the port to show.
std::vector<int> TFConfig::SelectedPorts() const {
  std::vector<int> out;
  for (int i = 0; i < CfgListView->topLevelItemCount(); ++i)
    if (CfgListView->topLevelItem(i)->isSelected()) out.push_back(i);
  return out;
}

bool TFConfig::LastPortSelected() const {
  const int ports = CfgListView->topLevelItemCount();
  return ports > 0 && CfgListView->topLevelItem(ports - 1)->isSelected();
}

// Puts one port's settings into the lists; an index outside the module's ports changes nothing.
// SetFlowItems must already have been called for the current selection, since the flow ordinal is
// checked against the number of items present.
void TFConfig::ShowPortSettings(int port) {
  const DeviceRecord& r = FirstWorking();
  if (port < 0 || port >= PortCount(r)) return;
  const SerialIOCtl& s = r.serial[port];
  // The table must agree with the items on offer. If ports 1 and 4 of a four-port module are
  // selected, port 1 is shown, but its flow value is looked up in the short table because port 4
  // is in the selection.
  const bool last = port == PortCount(r) - 1 || LastPortSelected();
  Select(PortType, InterfaceRows(SelectorOf(r)), r.serial_interfaces[port],
         remembered_[kInterface]);
  Select(Speed, BaudTable, static_cast<int32_t>(s.baud_rate), remembered_[kSpeed]);
  Select(Parity, ParityTable, s.line_control & kParityMask, remembered_[kParity]);
  Select(Databit, DataBitsTable, s.line_control & kDataBitsMask, remembered_[kDataBits]);
  Select(Stopbit, StopBitsTable, s.line_control & kStopBitsMask, remembered_[kStopBits]);
  // A flow ordinal beyond the list's items selects none (DTR/DSR has no item).
  if (const SettingRow* row = FindByValue(FlowRows(last), s.flow_control)) {
    Flowctrl->setCurrentIndex(row->ordinal < Flowctrl->count() ? row->ordinal : -1);
    remembered_[kFlow] = static_cast<uint8_t>(row->ordinal);
  }
  Select(Fifo, FifoTable, r.fifo[port], remembered_[kFifo]);
}

// Derives the state of the whole page from the check box and the selection. The tree needs just
// the tick, while the setting lists also need at least one selected port.
void TFConfig::SerialChkBoxClick() {
  const bool on = SerialChkBox->isChecked();
  const bool any = !SelectedPorts().empty();
  QWidget* lists[] = {PortType, Speed, Flowctrl, Fifo, Databit, Parity, Stopbit};
  QLabel* labels[] = {TypeStatic, SpeedStatic, FlowStatic, FifoStatic,
                      DataStatic, ParityStatic, StopStatic};
  PaintField(CfgListView, on);
  CfgListView->setEnabled(on);
  for (QWidget* list : lists) PaintField(list, on && any);
  // PortType is left out of the enabling here and in CfgListViewClick, so the list displays the
  // interface but takes no input.
  for (QWidget* list : lists) list->setEnabled(any && on && list != PortType);
  for (QLabel* label : labels) label->setEnabled(any && on);
}

void TFConfig::CfgListViewClick() {
  std::vector<int> ports = SelectedPorts();
  QWidget* lists[] = {PortType, Speed, Flowctrl, Fifo, Databit, Parity, Stopbit};
  QLabel* labels[] = {TypeStatic, SpeedStatic, FlowStatic, FifoStatic,
                      DataStatic, ParityStatic, StopStatic};
  // With nothing selected the lists are disabled but keep the values last shown, and
  // selected_port_ keeps its old port.
  if (ports.empty()) {
    for (QWidget* list : lists) {
      list->setEnabled(false);
      PaintField(list, false);
    }
    for (QLabel* label : labels) label->setEnabled(false);
    return;
  }
  // For a multiple selection the lists show the lowest selected port; the others may hold
  // different values until a choice overwrites them.
  selected_port_ = static_cast<uint8_t>(ports.front());
  const bool on = SerialChkBox->isChecked();
  for (QWidget* list : lists) {
    list->setEnabled(on && list != PortType);
    PaintField(list, true);
  }
  for (QLabel* label : labels) label->setEnabled(on);
  // The items have to be replaced before the settings are shown, because SetFlowItems drops the
  // current choice.
  SetFlowItems(Flowctrl, LastPortSelected());
  ShowPortSettings(selected_port_);
}

// Updates the cell text and the working record together for each selected port, so the tree keeps
// showing what the record holds. The write parameter is a plain function pointer: the lambdas
// passed in cannot capture, which is why the value travels as an argument.
void TFConfig::ApplyToSelectedPorts(int column, const char* text,
                                    void (*write)(DeviceRecord&, int, int), int value) {
  DeviceRecord& r = FirstWorking();
  for (int port : SelectedPorts()) {
    if (port >= PortCount(r)) continue;
    CfgListView->topLevelItem(port)->setText(column, QString::fromLatin1(text));
    write(r, port, value);
  }
}

namespace {

// The row of the list's chosen item, remembered; null when nothing is chosen.
const SettingRow* Chosen(QComboBox* box, std::span<const SettingRow> table, uint8_t& remembered) {
  // The index is -1 when no item is chosen. That, or an index past the table, gives null, and the
  // callers then leave the records and the remembered ordinal as they were.
  const int ordinal = box->currentIndex();
  if (ordinal < 0 || ordinal >= static_cast<int>(table.size())) return nullptr;
  remembered = static_cast<uint8_t>(ordinal);
  return &table[static_cast<size_t>(ordinal)];
}

// Replaces the bits under the mask and keeps the other settings in the same byte. As an
// illustration, with mask 0x03, a line of 0x1B and a value of 0x02 give 0x18 | 0x02 = 0x1A.
void SetLineBits(DeviceRecord& r, int port, int value, uint8_t mask) {
  uint8_t& line = r.serial[port].line_control;
  line = static_cast<uint8_t>((line & ~mask) | (value & mask));
}

}  // namespace

void TFConfig::SpeedChange() {
  if (const SettingRow* row = Chosen(Speed, BaudTable, remembered_[kSpeed]))
    ApplyToSelectedPorts(kSpeedColumn, row->text, [](DeviceRecord& r, int port, int value) {
      r.serial[port].baud_rate = static_cast<uint32_t>(value);
    }, row->value);
}

void TFConfig::ParityChange() {
  if (const SettingRow* row = Chosen(Parity, ParityTable, remembered_[kParity]))
    ApplyToSelectedPorts(kParityColumn, row->text, [](DeviceRecord& r, int port, int value) {
      SetLineBits(r, port, value, kParityMask);
    }, row->value);
}

void TFConfig::DatabitChange() {
  if (const SettingRow* row = Chosen(Databit, DataBitsTable, remembered_[kDataBits]))
    ApplyToSelectedPorts(kDataColumn, row->text, [](DeviceRecord& r, int port, int value) {
      SetLineBits(r, port, value, kDataBitsMask);
    }, row->value);
}

void TFConfig::StopbitChange() {
  if (const SettingRow* row = Chosen(Stopbit, StopBitsTable, remembered_[kStopBits]))
    ApplyToSelectedPorts(kStopColumn, row->text, [](DeviceRecord& r, int port, int value) {
      SetLineBits(r, port, value, kStopBitsMask);
    }, row->value);
}

void TFConfig::FlowctrlChange() {
  // With the last port among the selected, every selected port takes the short table's row.
  if (const SettingRow* row = Chosen(Flowctrl, FlowRows(LastPortSelected()), remembered_[kFlow]))
    ApplyToSelectedPorts(kFlowColumn, row->text, [](DeviceRecord& r, int port, int value) {
      r.serial[port].flow_control = static_cast<uint8_t>(value);
    }, row->value);
}

void TFConfig::FifoChange() {
  if (const SettingRow* row = Chosen(Fifo, FifoTable, remembered_[kFifo]))
    ApplyToSelectedPorts(kFifoColumn, row->text, [](DeviceRecord& r, int port, int value) {
      r.fifo[port] = static_cast<uint8_t>(value);
    }, row->value);
}

// The table depends on the model, so it is looked up again at each choice. For an unknown model it
// is empty, and Chosen returns null.
void TFConfig::PortTypeChange() {
  if (const SettingRow* row =
          Chosen(PortType, InterfaceRows(SelectorOf(FirstWorking())), remembered_[kInterface]))
    ApplyToSelectedPorts(kTypeColumn, row->text, [](DeviceRecord& r, int port, int value) {
      r.serial_interfaces[port] = static_cast<uint8_t>(value);
    }, row->value);
}

// Compares the working copy with the main record port by port and reports the first changed port
// whose speed is in no table row. Ports beyond the smaller of the two port counts are not
// compared.
std::optional<ConfigFailure> TFConfig::ValidateSerial() const {
  const DeviceRecord& edited = FirstWorking();
  const DeviceRecord& module = FirstMain();
  for (int t = 0; t < PortCount(edited) && t < PortCount(module); ++t) {
    const SerialIOCtl& e = edited.serial[t];
    const SerialIOCtl& m = module.serial[t];
    const bool changed = e.baud_rate != m.baud_rate || e.line_control != m.line_control ||
                         e.flow_control != m.flow_control || edited.fifo[t] != module.fifo[t] ||
                         edited.serial_interfaces[t] != module.serial_interfaces[t];
    // A change to any setting of the port is enough to demand a known speed. A port with an
    // unlisted speed passes while untouched, but changing just its FIFO makes the check fail.
    if (changed && FindByValue(BaudTable, static_cast<int32_t>(e.baud_rate)) == nullptr)
      return ConfigFailure{QString::asprintf("Please select the speed of Port%d.", t + 1),
                           TabSerial};
  }
  return std::nullopt;
}
