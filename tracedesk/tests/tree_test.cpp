// The device information tree from a record, and the status tree's line rules.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <cstring>

#include "device_view.h"
#include "status_view.h"

namespace {

DeviceEntry Entry(uint16_t model) {
  DeviceEntry e;
  e.info.model_id = model;
  e.info.mac[0] = 0x02;
  e.info.mac[5] = 0xAB;
  std::strcpy(e.model_name, "TQ-7120A-P");
  std::strcpy(e.module_name, "Boiler");
  e.kernel_info.version = 0x01020300;
  e.kernel_info.serial_number = 4711;
  std::strcpy(e.ap_info.name, "blink.exe");
  e.ap_info.version = 0x01050000;
  e.ap_info.year = 2006;
  e.ap_info.month = 8;
  e.ap_info.day = 29;
  e.ap_info.size = 1234;
  e.ether_interfaces = 1;
  e.serial_ports = 2;
  e.interfaces = {IfConfigEntry{1, 0, 0x0101A8C0, 0x00FFFFFF, 0}};
  e.ip_config = {1};
  e.serial_interfaces = {0, 1};
  // A FIFO value of 1 reads Enable; 7 has no name and must show as a number.
  e.fifo = {1, 7};
  // The second field packs the line format: 0x1B is 0x18 for even parity plus 3 for 8 data bits,
  // and 0x08 is odd parity with 0 for 5 data bits.
  e.serial = {SerialIOCtl{115200, 0x1B, 1, {}}, SerialIOCtl{12345, 0x08, 9, {}}};
  e.environment_mode = 1;
  return e;
}

QStringList Children(QTreeWidgetItem* node) {
  QStringList out;
  for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(0);
  return out;
}

TEST(DeviceTree, ShowsTheRecord) {
  QTreeWidget tree;
  FillDeviceTree(&tree, Entry(0xC128));
  ASSERT_EQ(tree.topLevelItemCount(), 4);
  EXPECT_EQ(Children(tree.topLevelItem(0)),
            QStringList({"Model Name: TQ-7120A-P", "Serial No.: 4711", "Module Name: Boiler",
                         "Firmware Version: 1.2.3", "Ethernet Port No.: 1", "Serial Port No.: 2",
                         "OP Mode: Developing"}));
  // The date is month, day, year. Version 0x01050000 gives 1 and 5, and its zero third part is
  // dropped.
  EXPECT_EQ(Children(tree.topLevelItem(1)),
            QStringList({"AP Name: blink.exe", "Version: 1.5", "Date: 8-29-2006", "Size: 1234"}));
  QTreeWidgetItem* lan = tree.topLevelItem(2)->child(0);
  EXPECT_EQ(lan->text(0), "LAN1");
  EXPECT_EQ(Children(lan), QStringList({"MAC: 02:00:00:00:00:ab", "IP: 192.168.1.1",
                                        "Netmask: 255.255.255.0", "Gateway: 0.0.0.0",
                                        "IP Config Mode: DHCP"}));
  QTreeWidgetItem* ports = tree.topLevelItem(3);
  EXPECT_EQ(Children(ports->child(0)),
            QStringList({"Serial Port Type: RS-232", "Speed: 115200", "Data Bits: 8",
                         "Parity: Even", "Stop Bits: 1", "Flow Control: HW FlowCtrl",
                         "FIFO: Enable"}));
  // Values in no row show as decimal numbers; 0x08 is "Odd".
  EXPECT_EQ(Children(ports->child(1)),
            QStringList({"Serial Port Type: RS-422", "Speed: 12345", "Data Bits: 5",
                         "Parity: Odd", "Stop Bits: 1", "Flow Control: 9", "FIFO: 7"}));
  EXPECT_FALSE(tree.topLevelItem(0)->isExpanded());
}

TEST(DeviceTree, VersionsNoApTtlAndMarkup) {
  // The lower hex digit of each of the top three bytes is shown, and a third digit of 0 is
  // dropped: 0x01023000 has 0x30 there, so it reads 1.2.
  struct {
    uint32_t version;
    const char* text;
  } versions[] = {{0x01020000, "1.2"}, {0x01023000, "1.2"}, {0x01020300, "1.2.3"},
                  {0x0A0B0C00, "A.B.C"}};
  for (const auto& v : versions) EXPECT_EQ(FirmwareVersionText(v.version), v.text);

  DeviceEntry e = Entry(0xC109);
  // With an empty name the other three AP values stay blank too, although the record still holds
  // them.
  e.ap_info.name[0] = '\0';
  std::strcpy(e.module_name, "<b>x</b>");
  QTreeWidget tree;
  FillDeviceTree(&tree, e);
  EXPECT_EQ(Children(tree.topLevelItem(1)),
            QStringList({"AP Name: ", "Version: ", "Date: ", "Size: "}));
  // Model 0xC109 overrides the port type: both ports read TTL although serial_interfaces holds 0
  // and 1.
  EXPECT_EQ(tree.topLevelItem(3)->child(0)->child(0)->text(0), "Serial Port Type: Serial(TTL)");
  EXPECT_EQ(tree.topLevelItem(3)->child(1)->child(0)->text(0), "Serial Port Type: Serial(TTL)");
  EXPECT_EQ(tree.topLevelItem(0)->child(2)->text(0), "Module Name: <b>x</b>");
}

TEST(StatusTree, LineLeavesAreNotAvailableOnTheLastPortAndOffRs232) {
  DeviceEntry e = Entry(0xC128);
  e.serial_interfaces = {0, 0};
  // Bit 0x02 is RTS and 0x10 is CTS, so these two read On and the others Off.
  EXPECT_EQ(LineTexts(e, 1, 0x02 | 0x10),
            QStringList({"RTS: On", "DTR: Off", "CTS: On", "DSR: Off", "DCD: Off"}));
  // Port 2 is the last of two, so its lines read N/A even with every bit set.
  EXPECT_EQ(LineTexts(e, 2, 0xFF).first(), "RTS: N/A");
  // Type 2 is not RS-232, so port 1 loses its lines as well.
  e.serial_interfaces = {2, 0};
  EXPECT_EQ(LineTexts(e, 1, 0xFF),
            QStringList({"RTS: N/A", "DTR: N/A", "CTS: N/A", "DSR: N/A", "DCD: N/A"}));
}

}  // namespace
