// The debug consoles that are open: ten slots, each with its process and waiter, and the list of
// open modules that the rest of the window reads. A console's end is taken over by its waiter's
// thread: the ARP entry and host route of a module found by broadcast go, then the slot and the
// module's entry in the list are freed in one step under the slots' lock.
#pragma once

#include <sys/types.h>

#include <array>
#include <memory>
#include <mutex>

#include "open_consoles.h"
#include "wait_process_end.h"

struct DebugSlot {
  int record = -1;  // -1: free
  pid_t pid = -1;
  std::unique_ptr<WaitProcessEnd> waiter;  // kept after its end until the slot is taken again
};

class DebugSlots {
 public:
  explicit DebugSlots(OpenConsoleList& consoles) : consoles_(consoles) {}
  ~DebugSlots() { StopAll(); }
  DebugSlots(const DebugSlots&) = delete;
  DebugSlots& operator=(const DebugSlots&) = delete;

  // Takes the first free slot for the started process and its waiter, and lists the module as
  // open. False when no slot is free or the module is open already (the process is not waited
  // for then).
  bool Open(const ConsoleTarget& target, pid_t pid);
  // Wakes every waiter and waits for them; the consoles run on, with their entries.
  void StopAll();
  // The pid of the module's console, or -1.
  pid_t PidOf(int record) const;

 private:
  void Ended(size_t slot, const ConsoleTarget& target);

  OpenConsoleList& consoles_;
  mutable std::mutex mutex_;
  std::array<DebugSlot, OpenConsoleList::kMaxConsoles> slots_;
  bool stopping_ = false;
};
