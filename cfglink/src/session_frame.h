// The frame of the exports that need a login session.
#pragma once

#include "cfglink.h"
#include "codes.h"
#include "dispatch.h"
#include "session_request.h"
#include "slots.h"

namespace cfglink {

// The handle's slot when it is attached, every pointer argument is set (pointers_ok) and it holds
// a login session; otherwise null with *result -5 or -12.
inline AttachSlot* LoggedInSlot(DeviceHandle h, bool pointers_ok, int* result) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr || !pointers_ok) {
    *result = DSC_ERR_ARGUMENT;
    return nullptr;
  }
  if (slot->session_socket < 0) {
    *result = DSC_ERR_NO_SESSION;
    return nullptr;
  }
  return slot;
}

// A session export whose request is written from its arguments: the frame's checks, then
// build(request) makes the export's own checks (false: -5, nothing sent) and writes the payload;
// the request goes out through the session table and its result is mapped.
template <typename Build>
int SessionCommand(DeviceHandle h, int code, bool pointers_ok, Build&& build) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, pointers_ok, &result);
  if (slot == nullptr) return result;
  SessionRequest request(code, slot->password, slot->plain_login);
  if (!build(request)) return DSC_ERR_ARGUMENT;
  return MapResult(DispatchSessionCommand(code, *slot, &request, nullptr, slot->settings));
}

// A session export without arguments or checks of its own: the payload bytes given.
template <typename... Bytes>
int SessionCommandOf(DeviceHandle h, int code, Bytes... payload) {
  return SessionCommand(h, code, true, [&](SessionRequest& r) {
    (r.U8(payload), ...);
    return true;
  });
}

}  // namespace cfglink
