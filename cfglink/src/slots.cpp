/*
 * Keeps the fixed table that device handles index. Attaching claims the first free slot and stores
 * a copy of the module's record, and detaching frees both under the same lock. Login state has its
 * own path: CloseLoginSession needs the record, so it must run before DetachSlot, which leaves the
 * socket and password alone.
 */
#include "slots.h"

#include <mutex>
#include <new>

#include "mask.h"
#include "reach.h"
#include "session.h"

namespace cfglink {
namespace {

AttachSlot g_slots[DSC_MAX_HANDLES];
// Guards the claim and release of slots, so two threads attaching at once never share one.
std::mutex g_slot_lock;

}  // namespace

// Takes no lock, because DetachSlot calls it while already holding g_slot_lock, which is not
// recursive.
AttachSlot* AttachedSlot(DeviceHandle h) {
  if (h < 0 || h >= DSC_MAX_HANDLES) return nullptr;
  AttachSlot& slot = g_slots[h];
  return slot.used ? &slot : nullptr;
}

SearchSettings& TheSearchSettings() {
  static SearchSettings settings;
  return settings;
}

int AttachSlotFor(const DSINFO& rec, DeviceHandle* handle) {
  std::lock_guard lock(g_slot_lock);
  for (int i = 0; i < DSC_MAX_HANDLES; ++i) {
    AttachSlot& slot = g_slots[i];
    if (slot.used) continue;
    // Copied before the slot is marked used, so a failed allocation leaves the slot free.
    DSINFO* copy = new (std::nothrow) DSINFO(rec);
    if (copy == nullptr) {
      *handle = -1;
      return DSC_ERR_NO_MEMORY;
    }
    slot.record.reset(copy);
    slot.dio_limit = kDefaultDioLimit;  // one module's limit never checks another's queries
    slot.used = 1;
    *handle = i;
    return DSC_OK;
  }
  *handle = -2;
  return DSC_ERR_NO_SLOT;
}

int DetachSlot(DeviceHandle h) {
  std::lock_guard lock(g_slot_lock);
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr) return DSC_ERR_ARGUMENT;
  slot->used = 0;
  slot->record.reset();
  return DSC_OK;
}

void CloseLoginSession(AttachSlot& slot) {
  const DSINFO& rec = *slot.record;
  {
    Reachability reach = ReachabilityFor(rec);
    CloseSession(slot.session_socket);
  }
  slot.session_socket = -1;
  ForgetLogin(slot);
}

void ForgetLogin(AttachSlot& slot) {
  WipeSecret(slot.password, sizeof slot.password);
  WipeSecret(&slot.nonce, sizeof slot.nonce);
  slot.plain_login = false;
}

}  // namespace cfglink
