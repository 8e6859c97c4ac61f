// The console's record of its one module: the search answer and what AttachDevice read. It owns
// its arrays, so a copy (the search list's rows, the status thread's) is a record of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "cfglink.h"

struct DeviceEntry {
  DSINFO info{};
  DeviceHandle handle = -1;
  std::vector<IfConfigEntry> interfaces;    // one per Ethernet interface
  std::vector<uint8_t> serial_interfaces;   // one per serial port, InterfaceTable values
  std::vector<uint8_t> fifo;                // one per serial port
  std::vector<SerialIOCtl> serial;          // one per serial port
  KernelInfo kernel_info{};
  APInfo ap_info{};
  char model_name[32]{};
  char module_name[40]{};
  int environment_mode = 0;  // 0 Running, 1 Developing
  std::vector<int> ip_config;  // one per Ethernet interface
  int serial_ports = 0;
  int ether_interfaces = 0;
  uint8_t download_failed = 0;

  bool HasPassword() const { return (kernel_info.flags & 1) != 0; }
  // Found by broadcast: reached through a static neighbour entry and a host route.
  bool FoundByBroadcast() const { return info.flags == 0 && info.reserved1 == 0; }
};

// Where a device operation failed: its message prefix and the library's result.
struct DeviceFailure {
  const char* prefix;
  int code;
};
