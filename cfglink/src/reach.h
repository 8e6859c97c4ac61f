// The temporary static ARP entry and host route that reach a module found by broadcast, which may
// sit outside the PC's subnet. Failures are never reported: the exchange is attempted anyway.
#pragma once

#include <cstdint>
#include <optional>

#include "cfglink.h"
#include "iphelp/iphelp.h"

namespace cfglink {

inline constexpr uint32_t kHostRouteMetric = 100;

// The PC's address row of the local address an exchange goes through; empty when the PC no longer
// has that address, or when the module's address is one of the PC's own.
using LocalRow = std::optional<iphelp::AddressRow>;

void AddDeviceArpEntry(uint32_t ip, const uint8_t mac[6], const LocalRow& local);
void RemoveDeviceArpEntry(uint32_t ip, const LocalRow& local);
// next_hop must lie in the local address's subnet.
void AddDeviceRoute(uint32_t destination, uint32_t mask, uint32_t next_hop, const LocalRow& local);
void RemoveDeviceRoute(uint32_t destination);

// Adds both around an exchange with a module found by broadcast and removes them afterwards.
class Reachability {
 public:
  Reachability(bool needed, uint32_t ip, const uint8_t mac[6], uint32_t local);
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

 private:
  bool needed_;
  uint32_t ip_;
  LocalRow local_;
};

// A module found by broadcast (flags bit 0 clear) may sit outside the PC's subnet.
inline bool FoundByBroadcast(const DSINFO& rec) { return (rec.flags & DSINFO_FLAG_UNICAST) == 0; }

// The ARP entry and host route of one exchange with the module of rec, when it needs them.
inline Reachability ReachabilityFor(const DSINFO& rec) {
  return Reachability(FoundByBroadcast(rec), rec.reply_address, rec.mac, rec.local_address);
}

}  // namespace cfglink
