// The debug console command: one console process per selected module, at most ten at a time.
#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "console_process.h"
#include "manager.h"
#include "shared/dotted.h"
#include "shared/iphelp.h"
#include "ui/message.h"

namespace {

// All 32 bits are set, so the route covers the module's single address and no neighbours.
constexpr uint32_t kHostMask = 0xFFFFFFFFu;

void OnlyOneAddressWarning(QWidget* owner) {
  ui::ShowMessage(owner, "Please make sure only one unique IP address Tervion SDK device with TCP.",
                  "Warning", ui::Icon::Warning);
}

}  // namespace

// Works in two passes. The first checks the whole selection and starts nothing if it fails; the
// second handles each module by itself, so one failure does not keep the next from starting.
void TFManager::MMonitorClick() {
  const std::vector<int> selected = SelectedRecords();
  // Consoles already open count towards the limit: with seven open, selecting four more gives 11
  // and the command is refused as a whole.
  if (selected.size() + consoles_.Entries().size() > OpenConsoleList::kMaxConsoles) {
    ui::ShowMessage(this, "Cann't select more than 10 devices.", "Error", ui::Icon::Warning);
    return;
  }
  std::set<uint32_t> addresses;
  for (int index : selected) {
    if (!addresses.insert(records_[index].info.reply_address).second) {
      OnlyOneAddressWarning(this);
      return;
    }
  }
  const std::string own_dir = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  for (int index : selected) {
    const DeviceRecord& r = records_[index];
    // This catches the same record. The address test below catches a different record that shares
    // its address with an open console.
    if (consoles_.Contains(index)) {
      ui::ShowMessage(this,
                      "The device monitor has opened. Server Name: " +
                          QString::fromLatin1(r.module_name, qstrnlen(r.module_name, sizeof r.module_name)),
                      "Warning", ui::Icon::Warning);
      continue;
    }
    if (OpenConsoleHasAddress(r.info.reply_address)) {
      OnlyOneAddressWarning(this);
      continue;
    }
    ConsoleTarget target;
    target.record = index;
    // Kept in the target because the end of the console, handled later on another thread, must
    // know whether there is an ARP entry and a route to remove.
    target.found_by_broadcast = r.info.flags == 0 && r.info.reserved1 == 0;
    target.reply_address = r.info.reply_address;
    target.local_address = r.info.local_address;
    std::copy(std::begin(r.info.mac), std::end(r.info.mac), target.mac);
    if (target.found_by_broadcast) {
      // Both are set before the process starts, so that the console finds the path to the module
      // in place.
      AddStaticArp(target.reply_address, target.mac, target.local_address);
      AddHostRoute(target.reply_address, kHostMask, target.local_address, target.local_address, 1);
    }
    // Looked up at each start: the program may have come or gone since.
    const std::optional<std::string> program = FindConsoleProgram(own_dir, std::getenv("PATH"));
    // A program that was not found is turned into a failed start with ENOENT, so both cases share
    // the clean-up and message below.
    const Spawned spawned = program ? SpawnConsole(*program, ConsoleArguments(target.reply_address))
                                    : Spawned{-1, ENOENT};
    // Once Open succeeds, DebugSlots::Ended removes the ARP entry and the route when the console
    // ends. Otherwise they are removed here.
    if (spawned.pid > 0 && debug_slots_.Open(target, spawned.pid)) continue;
    if (target.found_by_broadcast) {
      DeleteHostRoute(target.reply_address);
      DeleteStaticArp(target.reply_address, target.local_address, target.mac);
    }
    ui::ShowMessage(this, "Create debug window fail! IP: " + DottedText(target.reply_address),
                    "Error", ui::Icon::Error);
  }
}
