/*
 * Walks the system's interface list and copies usable IPv4 addresses, each with its interface's
 * index and name, into the caller's fixed array.
 */
#include "local_addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace cfglink {

int CollectLocalAddresses(LocalAddressList& list) {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return 0;
  list.count = 0;
  for (ifaddrs* a = all; a != nullptr && list.count < LocalAddressList::kMax; a = a->ifa_next) {
    // An interface can be listed without an address, so the null test must come before the family
    // is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    LocalAddress& e = list.entries[list.count];
    e.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    e.ifindex = ::if_nametoindex(a->ifa_name);
    std::strncpy(e.ifname, a->ifa_name, IF_NAMESIZE - 1);
    // strncpy leaves a cut name without its terminator.
    e.ifname[IF_NAMESIZE - 1] = '\0';
    ++list.count;
  }
  ::freeifaddrs(all);
  return list.count > 0 ? 1 : 0;
}

}  // namespace cfglink
