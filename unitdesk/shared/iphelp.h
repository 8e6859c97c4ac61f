// Iphelp: the static neighbour (ARP) entry and host route that let the PC reach a module found by
// broadcast outside every local subnet, added before a debug console talks to it and removed when
// the console has gone. Addresses are u32 in network order; -1 (255.255.255.255) and, where said,
// 0 stand for "no address". Failures are quiet: nothing is shown or returned.
//
// Entries carry Iphelp's own tag (kIphelpProtocol), so removal never touches the library's
// entries or the user's. Changing the tables needs CAP_NET_ADMIN; without it nothing changes.
#pragma once

#include <cstdint>
#include <vector>

#include "iphelp/iphelp.h"

// rtnetlink protocol tag of Iphelp's entries. The library removes the entries tagged
// iphelp::kKitProtocol after each exchange; those Iphelp adds for a debug console must outlive
// them, so they carry a tag of their own.
inline constexpr uint8_t kIphelpProtocol = 0xA6;
static_assert(kIphelpProtocol != iphelp::kKitProtocol, "Iphelp's entries need their own tag");

// Enables the routines; before it and after IphelpDone they do nothing. Each change of the
// neighbour table runs under one lock, each change of the route table under another.
void IphelpInit();
// Callers stop and wait for every thread that may still call a routine before this.
void IphelpDone();

// The interface index and netmask of address in the table: 1, or 0 when the address is -1 or in
// no row.
int FindAddrRow(const std::vector<iphelp::AddressRow>& table, uint32_t address, int* ifindex,
                uint32_t* netmask);

// device -> mac on the interface of the local address. Nothing when device is 0 or -1, one of the
// PC's own addresses or a PC subnet's broadcast, or the local address is not the PC's.
void AddStaticArp(uint32_t device, const uint8_t mac[6], uint32_t local);
// Removes the entry that AddStaticArp made (note the argument order).
void DeleteStaticArp(uint32_t device, uint32_t local, const uint8_t mac[6]);

// destination/mask through next_hop on the interface of the local address, with the metric.
// Nothing when destination or local is -1, destination is one of the PC's own addresses or a PC
// subnet's broadcast, next_hop is 0 or -1, destination has bits outside the mask, the local
// address is not the PC's, or next_hop lies outside the local address's subnet.
void AddHostRoute(uint32_t destination, uint32_t mask, uint32_t next_hop, uint32_t local,
                  uint32_t metric);
// Removes every route to device (any netmask and metric) that Iphelp added. Nothing when device
// is -1.
void DeleteHostRoute(uint32_t device);
