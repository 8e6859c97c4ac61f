#include "dispatch.h"

#include <span>

#include "codes.h"
#include "handlers.h"
#include "reach.h"
#include "slots.h"

namespace cfglink {
namespace {

// Rows are searched in order; the first row with the code wins.
constexpr QueryRow kQueryTable[] = {
    {1, QueryDSINFO},
    {2, QueryLocate},
};

constexpr std::span<const SessionRow> kSessionTable{};

bool FoundByBroadcast(const DSINFO& rec) { return (rec.flags & DSINFO_FLAG_UNICAST) == 0; }

}  // namespace

int DispatchQuery(int code, const DSINFO& rec, void* first, void* second, const LibSettings& s) {
  SocketSet set;
  if (OpenSocketSet(set, false, nullptr) != 1) return kSocketError;
  Reachability reach(FoundByBroadcast(rec), rec.reply_address, rec.mac, rec.local_address);
  for (const QueryRow& row : kQueryTable)
    if (row.code == code) return row.handler(QueryContext{set, rec.reply_address, rec, s}, first, second);
  return kSuccess;
}

int DispatchSessionCommand(int code, AttachSlot& slot, void* first, void* second,
                           const LibSettings& s) {
  const DSINFO& rec = *slot.record;
  Reachability reach(FoundByBroadcast(rec), rec.reply_address, rec.mac, rec.local_address);
  for (const SessionRow& row : kSessionTable)
    if (row.code == code) return row.handler(slot.session_socket, first, second, s);
  return kSuccess;
}

}  // namespace cfglink
