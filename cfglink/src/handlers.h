// The handlers of the command tables, one group per file.
#pragma once

#include "dispatch.h"

namespace cfglink {

// Module record refresh (command 1): first is the caller's DSINFO, completed from the reply.
int QueryDSINFO(const QueryContext& q, void* first, void* second);
// Locate signal (command 2): first is an int, 1 starts and 0 stops the signal.
int QueryLocate(const QueryContext& q, void* first, void* second);

}  // namespace cfglink
