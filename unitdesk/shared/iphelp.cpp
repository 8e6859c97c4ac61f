/*
 * Guards and serialises the changes to the PC's neighbour and route tables. Each routine first
 * refuses unusable arguments or a disabled module, then takes the lock of its table. The adding
 * routines and DeleteStaticArp next look up the interface of the local address in a freshly read
 * address table; DeleteHostRoute needs no interface, as it goes by destination and tag.
 */
#include "shared/iphelp.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// Tested before a lock is taken, so a call already past the test still finishes after IphelpDone;
// hence the callers' duty to wait for their threads.
std::atomic<bool> g_live{false};
std::mutex g_arp_lock;
std::mutex g_route_lock;

// The interface and netmask of a local address, read afresh. With a device to add an entry for:
// only when that is another host than the PC (neither one of its addresses nor the broadcast of
// one of its subnets).
bool LocalInterface(uint32_t local, int* ifindex, uint32_t* netmask,
                    std::optional<uint32_t> device = std::nullopt) {
  std::vector<iphelp::AddressRow> table;
  return iphelp::ReadAddressTable(table) && (!device || iphelp::IsOtherHost(*device, table)) &&
         FindAddrRow(table, local, ifindex, netmask) == 1;
}

}  // namespace

void IphelpInit() { g_live = true; }

void IphelpDone() { g_live = false; }

int FindAddrRow(const std::vector<iphelp::AddressRow>& table, uint32_t address, int* ifindex,
                uint32_t* netmask) {
  if (address == kNoAddress) return 0;
  for (const iphelp::AddressRow& row : table) {
    if (row.address != address) continue;
    *ifindex = row.ifindex;
    *netmask = row.netmask;
    return 1;
  }
  return 0;
}

void AddStaticArp(uint32_t device, const uint8_t mac[6], uint32_t local) {
  if (device == 0 || device == kNoAddress || !g_live) return;
  std::lock_guard lock(g_arp_lock);
  int ifindex = 0;
  uint32_t netmask = 0;
  if (LocalInterface(local, &ifindex, &netmask, device))
    iphelp::SetStaticNeighbour(ifindex, device, mac, kIphelpProtocol);
}

void DeleteStaticArp(uint32_t device, uint32_t local, const uint8_t[6]) {
  if (device == 0 || device == kNoAddress || !g_live) return;
  std::lock_guard lock(g_arp_lock);
  int ifindex = 0;
  uint32_t netmask = 0;
  // No device is passed, so the entry can still be removed when its address has meanwhile become
  // one of the PC's own.
  if (LocalInterface(local, &ifindex, &netmask))
    iphelp::RemoveStaticNeighbour(ifindex, device, kIphelpProtocol);
}

void AddHostRoute(uint32_t destination, uint32_t mask, uint32_t next_hop, uint32_t local,
                  uint32_t metric) {
  if (destination == kNoAddress || next_hop == 0 || next_hop == kNoAddress ||
      (destination & mask) != destination || local == kNoAddress || !g_live)
    return;
  std::lock_guard lock(g_route_lock);
  int ifindex = 0;
  uint32_t netmask = 0;
  if (!LocalInterface(local, &ifindex, &netmask, destination)) return;
  // The gateway must be reachable directly: with a 24-bit netmask, its first three bytes must
  // equal those of the local address.
  if ((next_hop & netmask) != (local & netmask)) return;
  iphelp::AddRoute(destination, mask, next_hop, ifindex, metric, kIphelpProtocol);
}

void DeleteHostRoute(uint32_t device) {
  if (device == kNoAddress || !g_live) return;
  std::lock_guard lock(g_route_lock);
  iphelp::RemoveKitRoutes(device, kIphelpProtocol, iphelp::RouteNetmasks::kAny);
}
