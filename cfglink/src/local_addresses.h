// The PC's own IPv4 addresses, read from the interfaces at each search.
#pragma once

#include <net/if.h>

#include <cstdint>

namespace cfglink {

struct LocalAddress {
  uint32_t address;  // network order
  unsigned ifindex;
  char ifname[IF_NAMESIZE];
};

struct LocalAddressList {
  static constexpr int kMax = 16;
  int count = 0;
  LocalAddress entries[kMax];

  // The i-th address, or 255.255.255.255 for an index outside the list.
  uint32_t At(int i) const { return i >= 0 && i < count ? entries[i].address : 0xFFFFFFFFu; }
};

// Fills the list with the addresses of the interfaces that are up, IPv4 and not loopback, in the
// system's order, at most 16. Returns 1 when at least one was found, else 0.
int CollectLocalAddresses(LocalAddressList& list);

}  // namespace cfglink
