// Neighbour entries and routes that carry Iphelp's own rtnetlink protocol tag.
//
// The library tags the entries it adds around each exchange with iphelp::kKitProtocol and removes
// them afterwards; the entries that Iphelp adds for a debug console must outlive those exchanges,
// so they carry a tag of their own. Removal deletes only entries with this tag: neither the
// library's nor the user's. Addresses and MACs that are not plain unicast are refused.
#pragma once

#include <cstdint>

namespace tagged {

inline constexpr uint8_t kIphelpProtocol = 0xA6;

// A permanent entry ip -> mac on the interface. An existing static entry with another tag stays
// (false); a learned one, or one with this tag, is replaced.
bool SetNeighbour(int ifindex, uint32_t ip, const uint8_t mac[6]);
// Deletes the entry for ip on the interface when it carries this tag.
bool RemoveNeighbour(int ifindex, uint32_t ip);

// destination/netmask on the interface, on-link when next_hop is 0 or one of the interface's own
// addresses, else through next_hop. A route of the same key with another tag stays (false).
bool AddRoute(uint32_t destination, uint32_t netmask, uint32_t next_hop, int ifindex,
              uint32_t metric);
// Deletes every route to destination (any netmask and metric) that carries this tag. The number
// deleted, or -1 when the table could not be read.
int RemoveRoutes(uint32_t destination);

}  // namespace tagged
