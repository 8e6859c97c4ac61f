// Exports of the library settings, handles and module record.
#include "cfglink.h"
#include "codes.h"
#include "dispatch.h"
#include "session.h"
#include "slots.h"

using namespace cfglink;

extern "C" {

// A negative argument leaves that setting alone, so dsc_SetSearchOpt(-1, 3) changes only the
// rounds. The settings hang on no handle: one call counts for every later user of
// TheSearchSettings().
int dsc_SetSearchOpt(int timeout_ms, int rounds) {
  if (timeout_ms >= 0) TheSearchSettings().timeout = timeout_ms;
  if (rounds >= 0) TheSearchSettings().rounds = rounds;
  return DSC_OK;
}

// Negative means keep the present value, while 0 is stored like any other number.
int dsc_LibSetTimeout(DeviceHandle h, int timeout_ms, int retries) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr) return DSC_ERR_ARGUMENT;
  if (timeout_ms >= 0) slot->settings.timeout = timeout_ms;
  if (retries >= 0) slot->settings.retries = retries;
  return DSC_OK;
}

// The procedure and its user value are replaced together; a null proc is stored too.
int dsc_LibSetProc(DeviceHandle h, ProgressProc proc, int user) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr) return DSC_ERR_ARGUMENT;
  slot->settings.proc = proc;
  slot->settings.user = user;
  return DSC_OK;
}

// Stores ms as given: a negative value does not mean "keep" here.
int dsc_LibSetUpgTimeout(DeviceHandle h, int ms) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr) return DSC_ERR_ARGUMENT;
  slot->settings.write_timeout = ms;
  return DSC_OK;
}

int dsc_Attach(const DSINFO* rec, DeviceHandle* handle) {
  if (rec == nullptr || handle == nullptr) return DSC_ERR_ARGUMENT;
  return AttachSlotFor(*rec, handle);
}

// The login session is closed first, while the slot that holds its socket still exists.
int dsc_Detach(DeviceHandle h) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr) return DSC_ERR_ARGUMENT;
  if (slot->session_socket >= 0) CloseLoginSession(*slot);
  return DetachSlot(h);
}

int dsc_GetDSINFO(DeviceHandle h, DSINFO* rec) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr || rec == nullptr) return DSC_ERR_ARGUMENT;
  // The request goes where the caller's record says, with the reachability its flags call for.
  const DSINFO kept = *slot->record;
  *slot->record = *rec;
  // The slot's record steers the request, while rec is the one the handler compares and fills in.
  int r = DispatchQuery(1, *slot->record, rec, nullptr, slot->settings);
  *slot->record = r == kSuccess ? *rec : kept;
  return MapResult(r);
}

int dsc_UpdateDSINFO(DeviceHandle h, const DSINFO* rec) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr || rec == nullptr) return DSC_ERR_ARGUMENT;
  // An open session pins the record, since DispatchSessionCommand derives the module's
  // reachability from it.
  if (slot->session_socket >= 0) return DSC_ERR_DEVICE;
  *slot->record = *rec;
  return DSC_OK;
}

int dsc_Locate(DeviceHandle h, int on) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr) return DSC_ERR_ARGUMENT;
  return MapResult(DispatchQuery(2, *slot->record, &on, nullptr, slot->settings));
}

}  // extern "C"
