// The attach slots behind DeviceHandle values, the search settings and the export frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "cfglink.h"
#include "settings.h"

namespace cfglink {

// The DIO channel limit of a newly attached module.
inline constexpr int kDefaultDioLimit = 8;

struct AttachSlot {
  int used = 0;
  std::unique_ptr<DSINFO> record;  // the library's own copy of the module's record
  int session_socket = -1;         // the login session, -1 when not logged in
  char password[17] = {};          // kept after a login for the masking of secrets
  uint32_t nonce = 0;              // nonce of the last successful login
  bool plain_login = false;        // the login sent the password itself (set only on success)
  LibSettings settings;            // kept across detach: the next holder inherits them
  int dio_limit = kDefaultDioLimit;  // DIO channels the queries accept; set by dsc_GetMaxDIO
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

// Closes the slot's login session, with the module made reachable around the close, and wipes
// the kept login password and nonce.
void CloseLoginSession(AttachSlot& slot);

// Forgets the login password, nonce and form; the session socket is left as it is.
void ForgetLogin(AttachSlot& slot);

}  // namespace cfglink
