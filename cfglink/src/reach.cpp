#include "reach.h"

#include <mutex>
#include <optional>
#include <vector>

#include "iphelp/iphelp.h"

namespace cfglink {
namespace {

constexpr uint32_t kBroadcast = 0xFFFFFFFFu;

std::mutex g_arp_lock;
std::mutex g_route_lock;

// The PC's address row of local, if the PC still has that address and the module's address ip is
// another host (a module record never makes the PC point its own address or a subnet's broadcast
// elsewhere).
LocalRow FindLocalRow(uint32_t local, uint32_t ip) {
  std::vector<iphelp::AddressRow> rows;
  if (!iphelp::ReadAddressTable(rows) || !iphelp::IsOtherHost(ip, rows)) return std::nullopt;
  for (const auto& row : rows)
    if (row.address == local) return row;
  return std::nullopt;
}

}  // namespace

void AddDeviceArpEntry(uint32_t ip, const uint8_t mac[6], const LocalRow& local) {
  if (ip == 0 || ip == kBroadcast || !local) return;
  std::lock_guard lock(g_arp_lock);
  iphelp::SetStaticNeighbour(local->ifindex, ip, mac);
}

void RemoveDeviceArpEntry(uint32_t ip, const LocalRow& local) {
  if (ip == 0 || ip == kBroadcast || !local) return;
  std::lock_guard lock(g_arp_lock);
  iphelp::RemoveStaticNeighbour(local->ifindex, ip);
}

void AddDeviceRoute(uint32_t destination, uint32_t mask, uint32_t next_hop, const LocalRow& local) {
  if (destination == kBroadcast || next_hop == 0 || next_hop == kBroadcast ||
      (destination & mask) != destination || !local || local->address == kBroadcast)
    return;
  if ((next_hop & local->netmask) != (local->address & local->netmask)) return;
  std::lock_guard lock(g_route_lock);
  iphelp::AddRoute(destination, mask, next_hop, local->ifindex, kHostRouteMetric);
}

void RemoveDeviceRoute(uint32_t destination) {
  if (destination == kBroadcast) return;
  std::lock_guard lock(g_route_lock);
  iphelp::RemoveKitRoutes(destination);
}

Reachability::Reachability(bool needed, uint32_t ip, const uint8_t mac[6], uint32_t local)
    : needed_(needed), ip_(ip) {
  if (!needed_) return;
  // One read of the address table serves all four steps of the exchange.
  local_ = FindLocalRow(local, ip_);
  AddDeviceArpEntry(ip_, mac, local_);
  AddDeviceRoute(ip_, kBroadcast, local, local_);
}

Reachability::~Reachability() {
  if (!needed_) return;
  RemoveDeviceRoute(ip_);
  RemoveDeviceArpEntry(ip_, local_);
}

}  // namespace cfglink
