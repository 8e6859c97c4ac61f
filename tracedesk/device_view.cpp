/*
 * Reads a module's settings into a DeviceEntry and shows such a record as a tree. ReadDevice
 * attaches first, because the later calls need the handle, then sizes the arrays from the model
 * table and fills them, stopping at the first failure. FillDeviceTree works from the record alone
 * and asks the device nothing, so the record's arrays must be as long as its two counts say. The
 * text helpers turn single values into the labels of the tree.
 */
#include "device_view.h"

#include <QStringList>
#include <QTreeWidget>
#include <cstring>

#include "console_tables.h"
#include "shared/dotted.h"

namespace {

constexpr int kAllInterfaces = 255;
constexpr int kReadOne = 1;  // mode of the per-port reads: the stored settings

QTreeWidgetItem* Node(QTreeWidgetItem* parent, const QString& text) {
  return new QTreeWidgetItem(parent, QStringList{text});
}

QString Leaf(const char* label, const QString& value) {
  return QString::fromLatin1(label) + ": " + value;
}

}  // namespace

// Returns nullopt on success, otherwise the prefix and code of the step that failed. A failure
// after the attach leaves the record partly filled, so its contents count only after a nullopt.
std::optional<DeviceFailure> ReadDevice(DeviceEntry& e) {
  int r = dsc_Attach(&e.info, &e.handle);
  if (r != DSC_OK) return DeviceFailure{"Attach fail! Error code: ", r};
  // Every module that gets here has a known model (the searches keep no other).
  const ModelRow* model = FindModel(e.info.model_id);
  if (model == nullptr) return DeviceFailure{"Attach fail! Error code: ", DSC_ERR_DEVICE};
  std::memset(e.model_name, 0, sizeof e.model_name);
  // Copies at most 31 characters; the memset before it supplies the closing NUL that strncpy
  // leaves out for a longer name.
  std::strncpy(e.model_name, model->model_name, sizeof e.model_name - 1);
  e.ether_interfaces = int(model->ether_interfaces);
  e.serial_ports = int(model->serial_ports);
  // assign sets the length and clears old values, so a second read into the same record keeps
  // nothing from the first. It must come before the reads below, which write through pointers into
  // these arrays.
  e.interfaces.assign(size_t(e.ether_interfaces), IfConfigEntry{});
  e.ip_config.assign(size_t(e.ether_interfaces), 0);
  e.serial_interfaces.assign(size_t(e.serial_ports), 0);
  e.fifo.assign(size_t(e.serial_ports), 0);
  e.serial.assign(size_t(e.serial_ports), SerialIOCtl{});

  if ((r = dsc_GetName(e.handle, e.module_name)) != DSC_OK)
    return DeviceFailure{"Get server name fail! Error code: ", r};
  if ((r = dsc_GetKernelInfo(e.handle, &e.kernel_info)) != DSC_OK)
    return DeviceFailure{"Get kernel information fail! Error code: ", r};
  if ((r = dsc_GetAPInfo(e.handle, &e.ap_info)) != DSC_OK)
    return DeviceFailure{"Get AP information fail! Error code: ", r};
  if ((r = dsc_GetEnvironmentMode(e.handle, &e.environment_mode)) != DSC_OK)
    return DeviceFailure{"Get environment mode fail! Error code: ", r};
  int count = 0;  // the model's count is used, not this one
  if ((r = dsc_GetIfConfig(e.handle, e.ether_interfaces, &count, e.interfaces.data())) != DSC_OK)
    return DeviceFailure{"Get IfConfig fail! Error code: ", r};
  for (int i = 0; i < e.ether_interfaces; ++i)
    if ((r = dsc_GetIPConfig(e.handle, kAllInterfaces, &e.ip_config[size_t(i)])) != DSC_OK)
      return DeviceFailure{"Get IPConfig fail! Error code: ", r};
  for (int p = 1; p <= e.serial_ports; ++p) {
    // The calls count ports from 1 and the arrays from 0: port 1 is stored at index 0.
    const size_t i = size_t(p - 1);
    if ((r = dsc_GetSerialInterface(e.handle, p, kReadOne, &e.serial_interfaces[i])) != DSC_OK)
      return DeviceFailure{"Get IfConfig fail! Error code: ", r};
    if ((r = dsc_GetSerialIOCtl(e.handle, p, kReadOne, &e.serial[i])) != DSC_OK)
      return DeviceFailure{"Get serial IOCtl fail! Error code: ", r};
    if ((r = dsc_GetSerialFIFO(e.handle, p, kReadOne, &e.fifo[i])) != DSC_OK)
      return DeviceFailure{"Get serial IOCtl fail! Error code: ", r};
  }
  return std::nullopt;
}

// The digits are hexadecimal: 0x02103100 gives "2.10.31", while 0x02100000 and 0x02103000 both
// give "2.10", since a third byte of 0 or 0x30 is left out. The lowest byte is not shown.
QString FirmwareVersionText(uint32_t v) {
  const uint32_t third = (v >> 8) & 0xFF;
  if (third != 0 && third != 0x30)
    return QString::asprintf("%X.%X.%X", v >> 24, (v >> 16) & 0xFF, third);
  return QString::asprintf("%X.%X", v >> 24, (v >> 16) & 0xFF);
}

// Data bits, parity and stop bits share line_control, so each is masked out before its lookup. A
// value its table lacks appears as a decimal number.
QStringList SerialSettingTexts(uint16_t model_code, uint8_t interface, const SerialIOCtl& ioctl,
                               uint8_t fifo) {
  return {Leaf("Serial Port Type", InterfaceText(model_code, interface)),
          Leaf("Speed", ValueText(BaudTable, int32_t(ioctl.baud_rate))),
          Leaf("Data Bits", ValueText(DataBitsTable, ioctl.line_control & kDataBitsMask)),
          Leaf("Parity", ValueText(ParityTable, ioctl.line_control & kParityMask)),
          Leaf("Stop Bits", ValueText(StopBitsTable, ioctl.line_control & kStopBitsMask)),
          Leaf("Flow Control", ValueText(FlowCtrlTable, ioctl.flow_control)),
          Leaf("FIFO", ValueText(FifoTable, fifo))};
}

void FillDeviceTree(QTreeWidget* tree, const DeviceEntry& e) {
  // clear deletes the old items, so item pointers kept from an earlier fill are invalid
  // afterwards. The new items belong to the tree through their parents.
  tree->clear();
  const KernelInfo& ki = e.kernel_info;
  const APInfo& ai = e.ap_info;

  auto* info = new QTreeWidgetItem(tree, QStringList{"Tervion Info"});
  Node(info, Leaf("Model Name", ModuleText(e.model_name)));
  // The cast shows the number as signed: 0xFFFFFFFF appears as -1.
  Node(info, Leaf("Serial No.", QString::number(int32_t(ki.serial_number))));
  Node(info, Leaf("Module Name", ModuleText(e.module_name)));
  Node(info, Leaf("Firmware Version", FirmwareVersionText(ki.version)));
  Node(info, Leaf("Ethernet Port No.", QString::number(e.ether_interfaces)));
  Node(info, Leaf("Serial Port No.", QString::number(e.serial_ports)));
  Node(info, Leaf("OP Mode", e.environment_mode != 0 ? "Developing" : "Running"));

  auto* ap = new QTreeWidgetItem(tree, QStringList{"AP Info"});
  // An empty name is taken as no AP: the four rows stay, with nothing after the colon, instead of
  // showing leftover version, date and size values.
  const bool has_ap = ai.name[0] != '\0';
  Node(ap, Leaf("AP Name", has_ap ? ModuleText(ai.name) : QString()));
  Node(ap, Leaf("Version", has_ap ? QString::asprintf("%x.%x", ai.version >> 24,
                                                      (ai.version >> 16) & 0xFF)
                                  : QString()));
  Node(ap, Leaf("Date", has_ap ? QString::asprintf("%d-%d-%d", ai.month, ai.day, ai.year)
                               : QString()));
  Node(ap, Leaf("Size", has_ap ? QString::number(ai.size) : QString()));

  auto* ether = new QTreeWidgetItem(tree, QStringList{"Ethernet Info"});
  for (int n = 1; n <= e.ether_interfaces; ++n) {
    const IfConfigEntry& ifc = e.interfaces[size_t(n - 1)];
    auto* lan = Node(ether, QString("LAN%1").arg(n));
    // The record holds one MAC, in the search answer, so each LAN node shows the same one.
    Node(lan, Leaf("MAC", MacText(e.info.mac)));
    Node(lan, Leaf("IP", DottedText(ifc.ip)));
    Node(lan, Leaf("Netmask", DottedText(ifc.netmask)));
    Node(lan, Leaf("Gateway", DottedText(ifc.gateway)));
    // Values other than 0, 1 and 2 all show as "DHCP+BOOTP".
    const int mode = e.ip_config[size_t(n - 1)];
    Node(lan, Leaf("IP Config Mode", mode == 0   ? "Static IP"
                                     : mode == 1 ? "DHCP"
                                     : mode == 2 ? "BOOTP"
                                                 : "DHCP+BOOTP"));
  }

  auto* serial = new QTreeWidgetItem(tree, QStringList{"Serial Info"});
  for (int n = 1; n <= e.serial_ports; ++n) {
    const size_t i = size_t(n - 1);
    auto* port = Node(serial, QString("Port%1").arg(n));
    for (const QString& text :
         SerialSettingTexts(e.info.model_id, e.serial_interfaces[i], e.serial[i], e.fifo[i]))
      Node(port, text);
  }
}
