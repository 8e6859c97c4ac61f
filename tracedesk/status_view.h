// The module's live status: the status runs' queries (on a worker thread) and the lower tree of
// the main window, rebuilt when the module's socket or route count changed and otherwise rewritten
// in place, so that expanded nodes stay expanded.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "device_entry.h"

class QTreeWidget;

inline constexpr int kMaxSockets = 256;
inline constexpr int kMaxRoutes = 32;

struct PortStatus {
  SerialDataCount counts{};
  uint8_t line = 0;
  uint8_t interface = 0;
  SerialIOCtl ioctl{};
  uint8_t fifo = 0;
};

// A failed query of a status run: its message and whether it stops the refresh timer.
struct StatusFailure {
  DeviceFailure failure;
  bool with_address;
  bool stops_timer;
};

struct StatusRun {
  bool rebuild = false;        // a full fill: the tree is built anew from this run
  bool sockets_read = false;
  std::vector<NetstatEntry> sockets;
  std::optional<int> route_count;  // when the route table was read
  std::vector<PortStatus> ports;   // the ports read whole, from port 1
  bool complete = false;           // nothing failed
};

// The queries of a status run, with failures handed to report (in order, as they occur; the
// run waits for it). rebuild: a fill (sockets, ports, routes); otherwise a refresh (sockets,
// routes, then a fill's ports when a count differs from the known ones, else the ports).
StatusRun ReadStatus(const DeviceEntry& entry, bool rebuild, int known_sockets, int known_routes,
                     const std::function<void(const StatusFailure&)>& report);

// The leaves of a run in the tree: a rebuild clears it first; a refresh rewrites the texts of the
// nodes that exist. interfaces: the ports' interface bytes read at attach (RS-232 shows lines).
void ShowStatus(QTreeWidget* tree, const StatusRun& run, const DeviceEntry& entry);

// The five line texts of a port (RTS, DTR, CTS, DSR, DCD): "On"/"Off", or "N/A" for the last
// port and for a port whose interface read at attach is not RS-232.
QStringList LineTexts(const DeviceEntry& entry, int port, uint8_t line);
