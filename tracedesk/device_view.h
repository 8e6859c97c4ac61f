// The module's static information: AttachDevice's reads (on a worker thread) and the upper tree
// of the main window.
#pragma once

#include <QString>
#include <optional>

#include "device_entry.h"

class QTreeWidget;

// Attaches the entry's module and reads its name, kernel and AP information, mode, interfaces
// and serial settings into the entry. The first failure ends the reads (what was read stays, and
// the module stays attached). Makes no UI calls.
std::optional<DeviceFailure> ReadDevice(DeviceEntry& entry);

// The firmware version text of a kernel version: "%X.%X.%X", or "%X.%X" when the third digit is
// 0 or 0x30.
QString FirmwareVersionText(uint32_t version);

// Rebuilds the tree from the entry; no node is expanded or selected.
void FillDeviceTree(QTreeWidget* tree, const DeviceEntry& entry);

// The texts of a "Port" node's settings, in the tree's order, for the settings read now.
QStringList SerialSettingTexts(uint16_t model_code, uint8_t interface, const SerialIOCtl& ioctl,
                               uint8_t fifo);
