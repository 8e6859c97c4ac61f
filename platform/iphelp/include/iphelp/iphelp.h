// The PC's IPv4 address, neighbour (ARP) and route tables, over rtnetlink (libnl-route-3).
//
// Addresses are u32 in network order (as in_addr.s_addr). Neighbour entries and routes added here
// carry a protocol tag, kKitProtocol unless the caller gives another; removal deletes only entries
// with the given tag: never one the user or the system made, nor one with another tag. Changing
// the tables needs CAP_NET_ADMIN; without it the changing calls fail and change nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace iphelp {

// rtnetlink protocol tag of the routes and neighbour entries that the kit adds.
inline constexpr uint8_t kKitProtocol = 0xA5;

struct AddressRow {
  uint32_t address;  // network order
  uint32_t netmask;  // network order
  int ifindex;
};

struct RouteRow {
  uint32_t destination;  // network order
  uint32_t netmask;      // network order
  uint32_t next_hop;     // network order; 0 for an on-link route
  int ifindex;
  uint32_t metric;
  uint8_t protocol;
};

// Every IPv4 address of the PC's interfaces (loopback included), in the kernel's order.
bool ReadAddressTable(std::vector<AddressRow>& rows);

// The main routing table's IPv4 unicast routes.
bool ReadRouteTable(std::vector<RouteRow>& rows);

// An address or MAC that may stand in a host table: not 0 (nor anything in 0/8), broadcast,
// loopback, multicast or class E; a MAC not all zero, not broadcast, not multicast. The changing
// calls below refuse (return false, change nothing) an address or MAC that is not.
bool IsPlainUnicast(uint32_t address);
bool IsPlainUnicastMac(const uint8_t mac[6]);

// An address that a host entry may point elsewhere: plain unicast, none of the PC's own addresses
// in the table, and not the directed broadcast of one of the PC's subnets. Both the library and
// the device manager check a module's address with this before they add an entry for it.
bool IsOtherHost(uint32_t address, const std::vector<AddressRow>& local_addresses);

// Adds, or replaces, a permanent neighbour entry ip -> mac on the interface, tagged protocol.
// An existing permanent (or "nud noarp") entry with another tag is left as it is (result false);
// a learned (dynamic) entry is replaced.
bool SetStaticNeighbour(int ifindex, uint32_t ip, const uint8_t mac[6],
                        uint8_t protocol = kKitProtocol);

// Deletes the neighbour entry for ip on the interface if it is tagged protocol (whatever its MAC);
// an entry with another tag stays. True when an entry was deleted.
bool RemoveStaticNeighbour(int ifindex, uint32_t ip, uint8_t protocol = kKitProtocol);

// Adds a route destination/netmask on the interface, through next_hop (on-link when next_hop is
// one of the interface's own addresses or 0), with the given metric, tagged protocol. A route with
// the same key and tag is replaced; one with another tag is left as it is (result false).
// The key is the kernel's: destination, netmask and metric (in the main table). The netmask must be
// contiguous and the destination aligned to it.
bool AddRoute(uint32_t destination, uint32_t netmask, uint32_t next_hop, int ifindex,
              uint32_t metric, uint8_t protocol = kKitProtocol);

// Which routes to a destination RemoveKitRoutes considers.
enum class RouteNetmasks {
  kHostOnly,  // netmask 255.255.255.255
  kAny,
};

// Deletes the routes to destination tagged protocol (any metric; host routes only unless
// netmasks says otherwise); routes with another tag stay.
// Returns the number deleted, or -1 when the table could not be read.
int RemoveKitRoutes(uint32_t destination, uint8_t protocol = kKitProtocol,
                    RouteNetmasks netmasks = RouteNetmasks::kHostOnly);

}  // namespace iphelp
