// One found module as the device manager keeps it: the search answer and everything the search
// read from the module. Each record owns its arrays; the search thread fills a record, and the
// main window keeps the records of the last search until the next one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cfglink.h"

// One Ethernet interface's addresses as read, with their texts (64 bytes).
struct IfAddressRow {
  uint32_t address;  // network order
  uint32_t netmask;
  uint32_t gateway;
  int32_t ip_config;  // as dsc_GetIPConfig gives it
  char address_text[16];
  char netmask_text[16];
  char gateway_text[16];  // empty for gateway 0 on a one-interface module
};
static_assert(sizeof(IfAddressRow) == 64);

// One Ethernet interface's addresses as the configuration dialog sends them (16 bytes).
struct NewAddressRow {
  uint32_t ip;  // network order
  uint32_t netmask;
  uint32_t gateway;
  int32_t ip_config;  // 0 static, 1 DHCP, 2 DHCP+BOOTP, 3 BOOTP
};
static_assert(sizeof(NewAddressRow) == 16);

inline constexpr int kPppDialOutSize = 52;  // per serial port
inline constexpr int kPppRecordSize = 168;  // per serial port
inline constexpr int kPppAuthTableSize = 640;

struct DeviceRecord {
  DSINFO info{};
  KernelInfo kernel_info{};             // flags bit 0: the module has a password
  std::vector<IfAddressRow> addresses;  // one per Ethernet interface
  std::vector<IfConfigEntry> interfaces;
  std::vector<SerialIOCtl> serial;    // one per serial port
  std::vector<IPLocation> ip_report;  // one per Ethernet interface
  APInfo ap_info{};                   // programmable modules only
  char model_name[32]{};
  char module_name[40]{};
  char password[16]{};       // the login password last entered; empty after a search
  int environment_mode = 0;  // 0 Running, 1 Developing; programmable modules only
  DeviceHandle handle = -1;
  uint8_t fail = 0;  // set by a failing device command
  int serial_ports = 0;
  int ether_interfaces = 0;
  std::vector<uint8_t> serial_interfaces;  // one per serial port
  std::vector<uint8_t> fifo;               // one per serial port
  // Kept for the PPP settings; the search does not read them from the module.
  std::vector<std::array<uint8_t, kPppDialOutSize>> ppp_dial_out;
  std::vector<std::array<uint8_t, kPppRecordSize>> ppp_records;
  std::vector<uint8_t> ppp_auth;
  uint8_t programmable = 0;  // bit 15 of the model code
  std::vector<NewAddressRow> new_addresses;  // given afresh at each opening of the configuration

  bool HasPassword() const { return (kernel_info.flags & 1) != 0; }
  // Kernels below 2.0 keep the old configuration layout.
  bool OldKernelLayout() const { return kernel_info.version < 0x2000000; }
};
