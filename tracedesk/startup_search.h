// The start-up search of a console started with arguments: the module at the command line's
// address, by unicast or (with -F0) by broadcast keeping the answer from that address.
#pragma once

#include <optional>

#include "cfglink.h"
#include "command_line.h"
#include "device_entry.h"

// The SearchProc: keeps a record of a known model, not excluded, whose reply address is the
// target; always answers 1.
int StartupSearchProc(const DSINFO* rec);

// The module found, or nothing when the search failed or kept no record.
std::optional<DeviceEntry> StartupSearch(const ConsoleCommandLine& line);
