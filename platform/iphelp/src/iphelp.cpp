// The PC's IPv4 address, neighbour and route tables over rtnetlink.
//
// Every call opens a netlink socket of its own and closes it before it returns, so calls from
// several threads share nothing; the tables are read afresh each time. Routes go through
// libnl-route's route objects. libnl 3.7 has no setter for a neighbour's NDA_PROTOCOL, so
// neighbour requests and the neighbour dump are built and parsed here with the nlmsg/nla API.
// Nothing is printed: a failure is only the result.
#include "iphelp/iphelp.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netlink/attr.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>

#include <cstring>
#include <memory>
#include <optional>

namespace iphelp {
namespace {

struct SockFree {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheFree {
  void operator()(nl_cache* c) const { nl_cache_free(c); }
};
struct MsgFree {
  void operator()(nl_msg* m) const { nlmsg_free(m); }
};
struct RoutePut {
  void operator()(rtnl_route* r) const { rtnl_route_put(r); }
};
struct AddrPut {
  void operator()(nl_addr* a) const { nl_addr_put(a); }
};
using Sock = std::unique_ptr<nl_sock, SockFree>;
using Cache = std::unique_ptr<nl_cache, CacheFree>;
using Msg = std::unique_ptr<nl_msg, MsgFree>;
using Route = std::unique_ptr<rtnl_route, RoutePut>;
using Addr = std::unique_ptr<nl_addr, AddrPut>;

Sock Open() {
  Sock sk(nl_socket_alloc());
  if (!sk || nl_connect(sk.get(), NETLINK_ROUTE) < 0) return nullptr;
  return sk;
}

uint32_t Ipv4Of(nl_addr* a) {
  if (a == nullptr || nl_addr_get_family(a) != AF_INET || nl_addr_get_len(a) != 4) return 0;
  uint32_t v;
  std::memcpy(&v, nl_addr_get_binary_addr(a), 4);
  return v;
}

uint32_t MaskOf(int prefixlen) {
  if (prefixlen <= 0) return 0;
  if (prefixlen >= 32) return 0xFFFFFFFFu;
  return htonl(~0u << (32 - prefixlen));
}

// The prefix length of a contiguous netmask; -1 for one with holes.
int PrefixOf(uint32_t netmask) {
  uint32_t h = ntohl(netmask);
  int n = 0;
  while (n < 32 && (h & (0x80000000u >> n)) != 0) ++n;
  return MaskOf(n) == netmask ? n : -1;
}

Addr MakeAddr(uint32_t ip, int prefixlen) {
  Addr a(nl_addr_build(AF_INET, &ip, 4));
  if (a) nl_addr_set_prefixlen(a.get(), prefixlen);
  return a;
}

bool ReadAddresses(nl_sock* sk, std::vector<AddressRow>& rows) {
  nl_cache* raw = nullptr;
  if (rtnl_addr_alloc_cache(sk, &raw) < 0) return false;
  Cache cache(raw);
  for (nl_object* o = nl_cache_get_first(raw); o != nullptr; o = nl_cache_get_next(o)) {
    auto* a = reinterpret_cast<rtnl_addr*>(o);
    if (rtnl_addr_get_family(a) != AF_INET) continue;
    rows.push_back({Ipv4Of(rtnl_addr_get_local(a)), MaskOf(rtnl_addr_get_prefixlen(a)),
                    rtnl_addr_get_ifindex(a)});
  }
  return true;
}

// A main-table route with what its key needs beyond RouteRow: the kernel tells IPv4 routes apart
// by destination, prefix length, TOS and metric -- not by protocol.
struct KernelRoute {
  RouteRow row;
  int prefixlen;
  uint8_t tos;
};

bool ReadMainRoutes(nl_sock* sk, std::vector<KernelRoute>& routes) {
  nl_cache* raw = nullptr;
  if (rtnl_route_alloc_cache(sk, AF_INET, 0, &raw) < 0) return false;
  Cache cache(raw);
  for (nl_object* o = nl_cache_get_first(raw); o != nullptr; o = nl_cache_get_next(o)) {
    auto* r = reinterpret_cast<rtnl_route*>(o);
    if (rtnl_route_get_family(r) != AF_INET || rtnl_route_get_table(r) != RT_TABLE_MAIN ||
        rtnl_route_get_type(r) != RTN_UNICAST)
      continue;
    nl_addr* dst = rtnl_route_get_dst(r);
    int prefixlen = dst != nullptr ? static_cast<int>(nl_addr_get_prefixlen(dst)) : 0;
    KernelRoute k{};
    k.row.destination = Ipv4Of(dst);
    k.row.netmask = MaskOf(prefixlen);
    k.row.metric = rtnl_route_get_priority(r);
    k.row.protocol = rtnl_route_get_protocol(r);
    if (rtnl_route_get_nnexthops(r) > 0) {
      rtnl_nexthop* nh = rtnl_route_nexthop_n(r, 0);
      k.row.next_hop = Ipv4Of(rtnl_route_nh_get_gateway(nh));
      k.row.ifindex = rtnl_route_nh_get_ifindex(nh);
    }
    k.prefixlen = prefixlen;
    k.tos = rtnl_route_get_tos(r);
    routes.push_back(k);
  }
  return true;
}

// Deletes the route with this key and tag. The request carries the tag, so the kernel itself
// passes over a route of the same key that someone else put there since the table was read.
int DeleteTaggedRoute(nl_sock* sk, uint32_t destination, int prefixlen, uint8_t tos,
                      uint32_t metric, uint8_t protocol) {
  Route route(rtnl_route_alloc());
  Addr dst = MakeAddr(destination, prefixlen);
  if (!route || !dst) return -NLE_NOMEM;
  rtnl_route_set_family(route.get(), AF_INET);
  if (rtnl_route_set_dst(route.get(), dst.get()) < 0) return -NLE_NOMEM;
  rtnl_route_set_tos(route.get(), tos);
  rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
  rtnl_route_set_protocol(route.get(), protocol);
  rtnl_route_set_priority(route.get(), metric);
  rtnl_route_set_scope(route.get(), RT_SCOPE_NOWHERE);  // any scope
  return rtnl_route_delete(sk, route.get(), 0);
}

struct NeighbourState {
  uint16_t state;
  uint8_t protocol;
};

struct NeighbourQuery {
  int ifindex;
  uint32_t ip;
  std::optional<NeighbourState> found;
};

int OnNeighbour(nl_msg* msg, void* arg) {
  auto* q = static_cast<NeighbourQuery*>(arg);
  nlmsghdr* h = nlmsg_hdr(msg);
  if (h->nlmsg_type != RTM_NEWNEIGH || !nlmsg_valid_hdr(h, sizeof(ndmsg))) return NL_OK;
  const auto* ndm = static_cast<const ndmsg*>(nlmsg_data(h));
  if (ndm->ndm_family != AF_INET || ndm->ndm_ifindex != q->ifindex) return NL_OK;
  nlattr* tb[NDA_MAX + 1];
  if (nlmsg_parse(h, sizeof(ndmsg), tb, NDA_MAX, nullptr) < 0) return NL_OK;
  if (tb[NDA_DST] == nullptr || nla_len(tb[NDA_DST]) != 4) return NL_OK;
  uint32_t dst;
  std::memcpy(&dst, nla_data(tb[NDA_DST]), 4);
  if (dst != q->ip) return NL_OK;
  uint8_t protocol = tb[NDA_PROTOCOL] != nullptr ? nla_get_u8(tb[NDA_PROTOCOL]) : 0;
  q->found = NeighbourState{ndm->ndm_state, protocol};
  return NL_OK;
}

// Reads the neighbour entry for ip on the interface, if there is one.
bool FindNeighbour(nl_sock* sk, int ifindex, uint32_t ip, std::optional<NeighbourState>& out) {
  ndmsg ndm{};
  ndm.ndm_family = AF_INET;
  NeighbourQuery q{ifindex, ip, std::nullopt};
  if (nl_socket_modify_cb(sk, NL_CB_VALID, NL_CB_CUSTOM, OnNeighbour, &q) < 0) return false;
  bool ok = nl_send_simple(sk, RTM_GETNEIGH, NLM_F_DUMP, &ndm, sizeof ndm) >= 0 &&
            nl_recvmsgs_default(sk) >= 0;
  nl_socket_modify_cb(sk, NL_CB_VALID, NL_CB_DEFAULT, nullptr, nullptr);
  if (ok) out = q.found;
  return ok;
}

// Sends RTM_NEWNEIGH (a permanent entry ip -> mac tagged protocol) or RTM_DELNEIGH (mac null)
// and waits for the kernel's answer: 0 or a negative libnl error.
int ChangeNeighbour(nl_sock* sk, int type, int flags, int ifindex, uint32_t ip, const uint8_t* mac,
                    uint8_t protocol) {
  Msg msg(nlmsg_alloc_simple(type, flags));
  if (!msg) return -NLE_NOMEM;
  ndmsg ndm{};
  ndm.ndm_family = AF_INET;
  ndm.ndm_ifindex = ifindex;
  if (mac != nullptr) ndm.ndm_state = NUD_PERMANENT;
  if (nlmsg_append(msg.get(), &ndm, sizeof ndm, NLMSG_ALIGNTO) < 0 ||
      nla_put(msg.get(), NDA_DST, 4, &ip) < 0)
    return -NLE_NOMEM;
  if (mac != nullptr && (nla_put(msg.get(), NDA_LLADDR, 6, mac) < 0 ||
                         nla_put_u8(msg.get(), NDA_PROTOCOL, protocol) < 0))
    return -NLE_NOMEM;
  int err = nl_send_auto(sk, msg.get());
  if (err < 0) return err;
  return nl_wait_for_ack(sk);
}

// A static entry (permanent, or made with "nud noarp") with another tag: the user's, or another
// component's.
bool IsForeignStatic(const NeighbourState& n, uint8_t protocol) {
  return (n.state & (NUD_PERMANENT | NUD_NOARP)) != 0 && n.protocol != protocol;
}

}  // namespace

bool ReadAddressTable(std::vector<AddressRow>& rows) {
  rows.clear();
  Sock sk = Open();
  return sk && ReadAddresses(sk.get(), rows);
}

bool ReadRouteTable(std::vector<RouteRow>& rows) {
  rows.clear();
  Sock sk = Open();
  std::vector<KernelRoute> routes;
  if (!sk || !ReadMainRoutes(sk.get(), routes)) return false;
  for (const KernelRoute& k : routes) rows.push_back(k.row);
  return true;
}

bool IsPlainUnicast(uint32_t address) {
  uint32_t first = ntohl(address) >> 24;
  // 0/8 ("this network"), loopback, multicast (224/4) and class E with broadcast (240/4).
  return first != 0 && first != 127 && first < 224;
}

bool IsOtherHost(uint32_t address, const std::vector<AddressRow>& local_addresses) {
  if (!IsPlainUnicast(address)) return false;
  for (const AddressRow& row : local_addresses) {
    if (row.address == address) return false;
    // /31 and /32 subnets have no broadcast address.
    const bool has_broadcast = (ntohl(row.netmask) & 0x2u) == 0;
    if (has_broadcast && (row.address | ~row.netmask) == address) return false;
  }
  return true;
}

bool IsPlainUnicastMac(const uint8_t mac[6]) {
  if ((mac[0] & 0x01) != 0) return false;  // multicast, broadcast included
  for (int i = 0; i < 6; ++i)
    if (mac[i] != 0) return true;
  return false;
}

bool SetStaticNeighbour(int ifindex, uint32_t ip, const uint8_t mac[6], uint8_t protocol) {
  if (ifindex <= 0 || !IsPlainUnicast(ip) || mac == nullptr || !IsPlainUnicastMac(mac))
    return false;
  Sock sk = Open();
  if (!sk) return false;
  // The kernel does not match a neighbour by protocol, so the entry is read first. An absent one
  // is created exclusively; should one appear meanwhile (ARP learns it, or the user adds it), it
  // is read and judged again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::optional<NeighbourState> existing;
    if (!FindNeighbour(sk.get(), ifindex, ip, existing)) return false;
    if (existing && IsForeignStatic(*existing, protocol)) return false;
    int flags = NLM_F_CREATE | (existing ? NLM_F_REPLACE : NLM_F_EXCL);
    int err = ChangeNeighbour(sk.get(), RTM_NEWNEIGH, flags, ifindex, ip, mac, protocol);
    if (err != -NLE_EXIST) return err == 0;
  }
  return false;
}

bool RemoveStaticNeighbour(int ifindex, uint32_t ip, uint8_t protocol) {
  if (ifindex <= 0 || !IsPlainUnicast(ip)) return false;
  Sock sk = Open();
  if (!sk) return false;
  std::optional<NeighbourState> existing;
  if (!FindNeighbour(sk.get(), ifindex, ip, existing)) return false;
  if (!existing || existing->protocol != protocol) return false;
  return ChangeNeighbour(sk.get(), RTM_DELNEIGH, 0, ifindex, ip, nullptr, protocol) == 0;
}

bool AddRoute(uint32_t destination, uint32_t netmask, uint32_t next_hop, int ifindex,
              uint32_t metric, uint8_t protocol) {
  int prefixlen = PrefixOf(netmask);
  if (prefixlen < 0 || !IsPlainUnicast(destination) || (destination & ~netmask) != 0 ||
      (next_hop != 0 && !IsPlainUnicast(next_hop)) || ifindex <= 0)
    return false;
  Sock sk = Open();
  if (!sk) return false;

  bool on_link = next_hop == 0;
  if (!on_link) {
    std::vector<AddressRow> addresses;
    if (!ReadAddresses(sk.get(), addresses)) return false;
    for (const AddressRow& a : addresses)
      if (a.address == next_hop && a.ifindex == ifindex) on_link = true;
  }

  // A route of the same key with another tag stays; one with this tag is replaced.
  std::vector<KernelRoute> routes;
  if (!ReadMainRoutes(sk.get(), routes)) return false;
  for (const KernelRoute& k : routes) {
    if (k.row.destination != destination || k.prefixlen != prefixlen || k.tos != 0 ||
        k.row.metric != metric)
      continue;
    if (k.row.protocol != protocol) return false;
    int err = DeleteTaggedRoute(sk.get(), destination, prefixlen, 0, metric, protocol);
    if (err < 0 && err != -NLE_OBJ_NOTFOUND) return false;
  }

  Route route(rtnl_route_alloc());
  Addr dst = MakeAddr(destination, prefixlen);
  rtnl_nexthop* nh = rtnl_route_nh_alloc();
  if (!route || !dst || nh == nullptr) {
    if (nh != nullptr) rtnl_route_nh_free(nh);
    return false;
  }
  rtnl_route_nh_set_ifindex(nh, ifindex);
  if (!on_link) {
    Addr gateway = MakeAddr(next_hop, 32);
    if (!gateway) {
      rtnl_route_nh_free(nh);
      return false;
    }
    rtnl_route_nh_set_gateway(nh, gateway.get());
  }
  rtnl_route_add_nexthop(route.get(), nh);  // the route owns nh from here on
  rtnl_route_set_family(route.get(), AF_INET);
  if (rtnl_route_set_dst(route.get(), dst.get()) < 0) return false;
  rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
  rtnl_route_set_type(route.get(), RTN_UNICAST);
  rtnl_route_set_protocol(route.get(), protocol);
  rtnl_route_set_priority(route.get(), metric);
  rtnl_route_set_scope(route.get(), on_link ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE);
  // Exclusive: a route of the same key that appeared since the table was read is not replaced.
  return rtnl_route_add(sk.get(), route.get(), NLM_F_EXCL) == 0;
}

int RemoveKitRoutes(uint32_t destination, uint8_t protocol, RouteNetmasks netmasks) {
  if (!IsPlainUnicast(destination)) return 0;  // AddRoute never adds a route there
  Sock sk = Open();
  if (!sk) return -1;
  std::vector<KernelRoute> routes;
  if (!ReadMainRoutes(sk.get(), routes)) return -1;
  int deleted = 0;
  for (const KernelRoute& k : routes) {
    if (k.row.destination != destination || k.row.protocol != protocol ||
        (netmasks == RouteNetmasks::kHostOnly && k.prefixlen != 32))
      continue;
    int err = DeleteTaggedRoute(sk.get(), destination, k.prefixlen, k.tos, k.row.metric, protocol);
    if (err == 0)
      ++deleted;
    else if (err != -NLE_OBJ_NOTFOUND)
      break;  // no right to change the table, or the kernel refuses: the rest would fail alike
  }
  return deleted;
}

}  // namespace iphelp
