// The texts of a device list row and the order of two rows by one column.
#pragma once

#include <QString>
#include <QStringList>

#include "device_record.h"

enum DeviceColumn {
  kModelNameColumn,
  kModuleNameColumn,
  kIpAddressColumn,
  kSubnetMaskColumn,
  kApNameColumn,
  kApIdColumn,
  kApVersionColumn,
  kKernelVersionColumn,
  kMacAddressColumn,
  kSerialNoColumn,
  kOpModeColumn,
  kDeviceColumnCount
};

struct ColumnHeader {
  const char* text;
  int width;
};
inline constexpr ColumnHeader kDeviceColumns[kDeviceColumnCount] = {
    {"Model Name", 80},   {"Module Name", 80}, {"IP Address", 90}, {"Subnet Mask", 90},
    {"AP Name", 80},      {"AP ID", 80},       {"AP Version", 70}, {"Kernel Version", 100},
    {"MAC Address", 100}, {"Serial No.", 60},  {"OP Mode", 60},
};

// The 11 texts of a record's row.
QStringList DeviceColumnTexts(const DeviceRecord& record);

// The reply address for the interface whose address equals the address that the module reported,
// and that interface's netmask text; both empty when no interface has it.
QString DeviceAddressText(const DeviceRecord& record);

// -1, 0 or 1: a's text before, equal to, or after b's in the column's ascending order.
int CompareColumnTexts(int column, const QString& a, const QString& b);
