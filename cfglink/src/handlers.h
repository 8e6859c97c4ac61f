// The handlers of the command tables, one group per file.
#pragma once

#include "dispatch.h"

namespace cfglink {

// Module record refresh (command 1): first is the caller's DSINFO, completed from the reply.
int QueryDSINFO(const QueryContext& q, void* first, void* second);
// Locate signal (command 2): first is an int, 1 starts and 0 stops the signal.
int QueryLocate(const QueryContext& q, void* first, void* second);

// Module queries (queries_module.cpp). first is the call of queries.h named in each comment.
// A query that fills one record: RecordCall.
int QueryRecord(const QueryContext& q, void* first, void* second);
// Sockets (20) and interfaces (38): ListCall.
int QueryList(const QueryContext& q, void* first, void* second);
// The socket list in pages (29): ListCall.
int QueryNetstatPaged(const QueryContext& q, void* first, void* second);
// Routes (115): RoutingCall.
int QueryRouting(const QueryContext& q, void* first, void* second);
// Memory value (31): MemoryCall.
int QueryMemValue(const QueryContext& q, void* first, void* second);

// Port and digital I/O queries (queries_ports.cpp).
// One port or all of them: PortCall.
int QueryPorts(const QueryContext& q, void* first, void* second);
// Digital I/O mode (98) and state (99): DioCall.
int QueryDIO(const QueryContext& q, void* first, void* second);

// Session commands (session_request.cpp, config_ppp.cpp).
// One request written by its export: first a SessionRequest, second a SessionReply or null.
int SendRequest(int socket, void* first, void* second, const LibSettings& s);
// The IP filter table (81) in 17 requests: IPFilterCall.
int SendIPFilter(int socket, void* first, void* second, const LibSettings& s);
// PPP settings of one port or of every port (114): PPPReadCall.
int ReadPPPConfig(int socket, void* first, void* second, const LibSettings& s);

}  // namespace cfglink
