/*
 * Tracks running consoles in a fixed set of slots shared by the opening thread and the waiters'
 * threads. Opening claims a slot and starts a waiter, whose callback later undoes the network
 * setup and frees the slot. One mutex guards the slots and the stop flag; once stopping is set, no
 * slot is claimed.
 */
#include "debug_slot.h"

#include "shared/iphelp.h"

bool DebugSlots::Open(const ConsoleTarget& target, pid_t pid) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  for (size_t i = 0; i < slots_.size(); ++i) {
    DebugSlot& slot = slots_[i];
    if (slot.record != -1) continue;
    if (!consoles_.Add(target.record)) return false;
    // A waiter left here has handed its end over already; its thread only returns.
    slot.waiter.reset();
    slot.record = target.record;
    slot.pid = pid;
    // The waiter comes last, after the slot is filled in. If the process has already ended, Ended
    // blocks on the mutex held here and then finds a complete slot to free.
    slot.waiter = std::make_unique<WaitProcessEnd>(
        target, pid, [this, i](const ConsoleTarget& t) { Ended(i, t); });
    return true;
  }
  return false;
}

void DebugSlots::Ended(size_t slot, const ConsoleTarget& target) {
  if (target.found_by_broadcast) {
    DeleteHostRoute(target.reply_address);
    DeleteStaticArp(target.reply_address, target.local_address, target.mac);
  }
  std::lock_guard lock(mutex_);
  consoles_.Remove(target.record);
  // The waiter object stays, because this code runs on its thread and it cannot be destroyed from
  // there.
  slots_[slot].record = -1;
  slots_[slot].pid = -1;
}

void DebugSlots::StopAll() {
  // The raw pointers remain valid without the lock: stopping_ makes Open return early, and Open is
  // where waiters are replaced.
  std::array<WaitProcessEnd*, OpenConsoleList::kMaxConsoles> waiters{};
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (size_t i = 0; i < slots_.size(); ++i) waiters[i] = slots_[i].waiter.get();
  }
  // Outside the lock: a waiter that is ending takes it.
  for (WaitProcessEnd* w : waiters)
    if (w != nullptr) w->Stop();
  // All waiters are told to stop before the first join, so their shutdowns overlap instead of
  // adding up.
  for (WaitProcessEnd* w : waiters)
    if (w != nullptr) w->Join();
}

pid_t DebugSlots::PidOf(int record) const {
  std::lock_guard lock(mutex_);
  for (const DebugSlot& slot : slots_)
    if (slot.record == record) return slot.pid;
  return -1;
}
