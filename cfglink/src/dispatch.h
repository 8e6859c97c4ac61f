// Command tables and their dispatch: UDP queries and session commands.
#pragma once

#include <cstdint>

#include "cfglink.h"
#include "reach.h"
#include "settings.h"
#include "socket_set.h"

namespace cfglink {

struct AttachSlot;

// What a query handler gets from DispatchQuery: the open socket set, the module's address, its
// record and the handle's settings.
struct QueryContext {
  const SocketSet& set;
  uint32_t ip;
  const DSINFO& rec;
  const LibSettings& s;
};

using QueryHandler = int (*)(const QueryContext& q, void* first, void* second);
using SessionHandler = int (*)(int socket, void* first, void* second, const LibSettings& s);

struct QueryRow {
  uint16_t code;
  QueryHandler handler;
};
struct SessionRow {
  uint16_t code;
  SessionHandler handler;
};

// Opens a socket set, makes the module reachable when it was found by broadcast, runs the code's
// handler and undoes both. A code without a row gives 1 and sends nothing.
int DispatchQuery(int code, const DSINFO& rec, void* first, void* second, const LibSettings& s);

// Runs the code's session handler on the slot's session socket, with the module made reachable.
int DispatchSessionCommand(int code, AttachSlot& slot, void* first, void* second,
                           const LibSettings& s);

}  // namespace cfglink
