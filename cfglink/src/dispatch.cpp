/*
 * Maps a command code to the function that carries it out, through two separate tables: queries on
 * a freshly opened socket set, and commands on the slot's login session. Both dispatchers set up
 * the module's reachability, run the first matching row and return its result unchanged. The two
 * void pointers pass through untyped, so caller and handler must agree on what they point to:
 * session code 114 takes a PPPReadCall, 81 an IPFilterCall. A code may stand in both tables with
 * different handlers, as 114 does.
 */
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
    {16, QueryRecord},
    {17, QueryRecord},
    {18, QueryRecord},
    {19, QueryRecord},
    {20, QueryList},
    {21, QueryRecord},
    {22, QueryRecord},
    {23, QueryRecord},
    {24, QueryRecord},
    {25, QueryRecord},
    {26, QueryRecord},
    {27, QueryRecord},
    {28, QueryRecord},
    {29, QueryNetstatPaged},
    {33, QueryRecord},
    {34, QueryRecord},
    {35, QueryRecord},
    {36, QueryRecord},
    {37, QueryRecord},
    {38, QueryList},
    {39, QueryRecord},
    {40, QueryRecord},
    {41, QueryRecord},
    {49, QueryPorts},
    {50, QueryPorts},
    {54, QueryPorts},
    {53, QueryPorts},
    {52, QueryPorts},
    {55, QueryPorts},
    {65, QueryPorts},
    {66, QueryPorts},
    {68, QueryPorts},
    {69, QueryPorts},
    {70, QueryPorts},
    {71, QueryPorts},
    {72, QueryPorts},
    {73, QueryPorts},
    {81, QueryPorts},
    {82, QueryRecord},
    {83, QueryPorts},
    {113, QueryPorts},
    {114, QueryPorts},
    {115, QueryRouting},
    {98, QueryDIO},
    {99, QueryDIO},
    {102, QueryRecord},
    {100, QueryRecord},
    {42, QueryRecord},
    {101, QueryRecord},
    {46, QueryRecord},
    {43, QueryRecord},
    {31, QueryMemValue},
};

// Requests are written by the exports; the rows send them.
constexpr SessionRow kSessionTable[] = {
    {2, SendRequest},
    {0, SendRequest},
    {1, SendRequest},
    {16, SendRequest},
    {17, SendRequest},
    {18, SendRequest},
    {19, SendRequest},
    {25, SendRequest},
    {26, SendRequest},
    {27, SendRequest},
    {28, SendRequest},
    {33, SendRequest},
    {34, SendRequest},
    {35, SendRequest},
    {36, SendRequest},
    {37, SendRequest},
    {39, SendRequest},
    {40, SendRequest},
    {41, SendRequest},
    {49, SendRequest},
    {50, SendRequest},
    {52, SendRequest},
    {55, SendRequest},
    {65, SendRequest},
    {66, SendRequest},
    {68, SendRequest},
    {69, SendRequest},
    {70, SendRequest},
    {71, SendRequest},
    {72, SendRequest},
    {73, SendRequest},
    {81, SendIPFilter},
    {82, SendRequest},
    {83, SendRequest},
    {96, SendRequest},
    {97, SendRequest},
    {84, SendRequest},
    {9, SendRequest},
    {14, SendRequest},
    {113, SendRequest},
    {114, ReadPPPConfig},
    {115, SendRequest},
    {116, SendRequest},
    {15, SendRequest},
    {24, SendRequest},
    {98, SendRequest},
    {99, SendRequest},
    {102, SendRequest},
    {23, SendRequest},
    {29, SendRequest},
    {100, SendRequest},
    {42, SendRequest},
    {101, SendRequest},
    {46, SendRequest},
    {31, SendRequest},
};

}  // namespace

// The socket set and the reachability are locals that last until the handler has returned;
// destruction runs in reverse, so reach ends before the sockets do.
int DispatchQuery(int code, const DSINFO& rec, void* first, void* second, const LibSettings& s) {
  SocketSet set;
  if (OpenSocketSet(set, false, nullptr) != 1) return kSocketError;
  Reachability reach = ReachabilityFor(rec);
  for (const QueryRow& row : kQueryTable)
    if (row.code == code) return row.handler(QueryContext{set, rec.reply_address, rec, s}, first, second);
  // An unlisted code is reported as success with first and second untouched. Code 84, for
  // instance, has only a session row, so asking for it here ends on this line.
  return kSuccess;
}

// Uses the slot's session socket as it stands, without checking that one is open; LoggedInSlot
// comes first in the exports that call this directly.
int DispatchSessionCommand(int code, AttachSlot& slot, void* first, void* second,
                           const LibSettings& s) {
  const DSINFO& rec = *slot.record;
  Reachability reach = ReachabilityFor(rec);
  // The handler gets the bare socket, not the slot, so whatever else it needs must come through
  // first, as the login password does in PPPReadCall.
  for (const SessionRow& row : kSessionTable)
    if (row.code == code) return row.handler(slot.session_socket, first, second, s);
  return kSuccess;
}

}  // namespace cfglink
