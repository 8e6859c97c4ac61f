// Configuration commands: the checks and call records that their exports and handlers share.
#pragma once

#include <cstdint>

#include "cfglink.h"
#include "queries.h"  // kMaxPorts, kMaxIfIndex

namespace cfglink {

inline constexpr int kConfigTextField = 40;  // module name, time server, host texts
inline constexpr int kIPFilterEntries = 16;
inline constexpr int kPPPEntries = 16;

// The table of dsc_Set_TimeZone_Index: offsets from UTC in seconds by zone index.
inline constexpr int kTimeZoneCount = 70;
extern const int32_t kTimeZoneOffsetTable[kTimeZoneCount];

// dsc_SetIPFilter (command 81): the whole table, then the switch.
struct IPFilterCall {
  int enabled;
  const IPFilterEntry* list;
};
// dsc_GetPPPConfig (command 114): port 1..16, or 0 for every port the module reports.
struct PPPReadCall {
  int port;
  PPPSettings* list;
  const char* login_password;  // unmasks the password fields
};

// The wire form of a PPPSettings record (164 bytes), the same in both directions.
inline constexpr int kPPPRecordWire = 164;

}  // namespace cfglink
