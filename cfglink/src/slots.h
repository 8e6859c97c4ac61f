// The attach slots behind DeviceHandle values, the search settings and the export frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "cfglink.h"
#include "settings.h"

namespace cfglink {

struct AttachSlot {
  int used = 0;
  std::unique_ptr<DSINFO> record;  // the library's own copy of the module's record
  int session_socket = -1;         // the login session, -1 when not logged in
  char password[17] = {};          // kept after a login for the masking of secrets
  uint32_t nonce = 0;              // nonce of the last successful login
  LibSettings settings;            // kept across detach: the next holder inherits them
};

// The slot of a handle that is attached, or null (the export then answers -5).
AttachSlot* AttachedSlot(DeviceHandle h);

// The search time-out (milliseconds) and number of search rounds.
struct SearchSettings {
  std::atomic<int32_t> timeout{1000};
  std::atomic<int32_t> rounds{5};
};
SearchSettings& TheSearchSettings();

// Attach and detach; the slot table's allocation is serialized.
int AttachSlotFor(const DSINFO& rec, DeviceHandle* handle);
int DetachSlot(DeviceHandle h);

// Closes the slot's login session, with the module made reachable around the close.
void CloseLoginSession(AttachSlot& slot);

}  // namespace cfglink
