/*
 * Looks for one module by its address and blocks until the search ends. The proc hands its match
 * back through g_startup, which is set only while the search runs.
 */
#include "startup_search.h"

#include <atomic>

#include "shared/device_tables.h"

namespace {

// The library's SearchProc carries no context; the start-up search runs once, before any thread.
struct StartupState {
  uint32_t target = 0;
  int matches = 0;
  DeviceEntry entry;
};
StartupState* g_startup = nullptr;

}  // namespace

int StartupSearchProc(const DSINFO* rec) {
  if (rec == nullptr || g_startup == nullptr) return 1;
  const ModelRow* model = FindModel(rec->model_id);
  if (model != nullptr && rec->reply_address == g_startup->target && !IsExcludedProduct(rec->ap_id)) {
    // A later match replaces an earlier one, so the last answer wins.
    g_startup->entry = DeviceEntry{};
    g_startup->entry.info = *rec;
    ++g_startup->matches;
  }
  return 1;
}

std::optional<DeviceEntry> StartupSearch(const ConsoleCommandLine& line) {
  StartupState state;
  state.target = line.target;
  g_startup = &state;
  dsc_SetSearchOpt(1000, 3);
  const int r = dsc_EnumSearch(line.unicast ? line.target : 0xFFFFFFFFu, StartupSearchProc);
  g_startup = nullptr;
  // A search that ends in an error yields nothing, even if a record matched.
  if (r != DSC_OK || state.matches == 0) return std::nullopt;
  return state.entry;
}
