// Built with libnl's message API: libnl 3.7 sets no protocol on a neighbour object, and a route
// request made here the same way keeps the two kinds of request alike.
#include "shared/tagged_tables.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netlink/attr.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

#include <memory>
#include <optional>
#include <vector>

#include "iphelp/iphelp.h"

namespace tagged {
namespace {

// The tag is how the code below tells its own entries from others, both before replacing and
// before removing.
static_assert(kIphelpProtocol != iphelp::kKitProtocol, "Iphelp's entries need their own tag");

struct SockFree {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct MsgFree {
  void operator()(nl_msg* m) const { nlmsg_free(m); }
};
using Sock = std::unique_ptr<nl_sock, SockFree>;
using Msg = std::unique_ptr<nl_msg, MsgFree>;

// Null when either allocation or connection fails; the socket is closed and freed when the
// returned Sock goes out of scope.
Sock Connect() {
  Sock sk(nl_socket_alloc());
  if (!sk || nl_connect(sk.get(), NETLINK_ROUTE) < 0) return nullptr;
  return sk;
}

// One request with its fixed header, followed by attributes; Send waits for the kernel's answer.
class Request {
 public:
  template <typename Header>
  Request(int type, int flags, Header header) : msg_(nlmsg_alloc_simple(type, flags)) {
    // The header is copied into the message, so the by-value parameter need not outlive the
    // constructor. A failed allocation leaves ok_ false.
    ok_ = msg_ && nlmsg_append(msg_.get(), &header, sizeof header, NLMSG_ALIGNTO) >= 0;
  }
  Request& Put(int attr, const void* data, int len) {
    // A failure sticks: later Puts are skipped, and Send reports it without sending a partial
    // message. That lets callers chain Puts without checking each one.
    ok_ = ok_ && nla_put(msg_.get(), attr, len, data) >= 0;
    return *this;
  }
  Request& Put32(int attr, uint32_t value) { return Put(attr, &value, 4); }
  // 0, or a negative libnl error.
  int Send(nl_sock* sk) {
    if (!ok_) return -NLE_NOMEM;
    // Returns the byte count on success, so only negative values are errors. libnl adds the
    // request and acknowledge flags itself, which is why callers may pass flags of 0 and still get
    // an answer to wait for.
    int err = nl_send_auto(sk, msg_.get());
    return err < 0 ? err : nl_wait_for_ack(sk);
  }

 private:
  Msg msg_;
  bool ok_ = false;
};

struct Neighbour {
  uint16_t state;
  uint8_t protocol;
};

// The first two fields are the search key; found stays empty unless the dump holds a matching
// entry.
struct NeighbourLookup {
  int ifindex;
  uint32_t ip;
  std::optional<Neighbour> found;
};

// Called by libnl for each message of the dump. It returns NL_OK for entries that do not match
// too, so that the whole dump is read and nothing is left on the socket for the next request.
int TakeNeighbour(nl_msg* msg, void* arg) {
  auto* lookup = static_cast<NeighbourLookup*>(arg);
  nlmsghdr* h = nlmsg_hdr(msg);
  if (h->nlmsg_type != RTM_NEWNEIGH || !nlmsg_valid_hdr(h, sizeof(ndmsg))) return NL_OK;
  const auto* nd = static_cast<const ndmsg*>(nlmsg_data(h));
  nlattr* attrs[NDA_MAX + 1];
  // The order matters: attrs is filled by nlmsg_parse, and the address is read only once it is
  // known to be present and four bytes long.
  if (nd->ndm_family != AF_INET || nd->ndm_ifindex != lookup->ifindex ||
      nlmsg_parse(h, sizeof(ndmsg), attrs, NDA_MAX, nullptr) < 0 || attrs[NDA_DST] == nullptr ||
      nla_len(attrs[NDA_DST]) != 4 || nla_get_u32(attrs[NDA_DST]) != lookup->ip)
    return NL_OK;
  // An entry without a protocol attribute gets 0, which differs from kIphelpProtocol, so it counts
  // as someone else's.
  lookup->found =
      Neighbour{nd->ndm_state, attrs[NDA_PROTOCOL] ? nla_get_u8(attrs[NDA_PROTOCOL]) : uint8_t(0)};
  return NL_OK;
}

// The entry for ip on the interface, read from a dump of the neighbour table.
bool ReadNeighbour(nl_sock* sk, NeighbourLookup& lookup) {
  ndmsg nd{};
  nd.ndm_family = AF_INET;
  // True from this function means that the dump was read, not that an entry exists; callers must
  // look at lookup.found.
  if (nl_socket_modify_cb(sk, NL_CB_VALID, NL_CB_CUSTOM, TakeNeighbour, &lookup) < 0) return false;
  bool ok = nl_send_simple(sk, RTM_GETNEIGH, NLM_F_DUMP, &nd, sizeof nd) >= 0 &&
            nl_recvmsgs_default(sk) >= 0;
  // Drops the pointer to the caller's lookup, since the same socket goes on to carry the change
  // request.
  nl_socket_modify_cb(sk, NL_CB_VALID, NL_CB_DEFAULT, nullptr, nullptr);
  return ok;
}

ndmsg NeighbourHeader(int ifindex, uint16_t state) {
  ndmsg nd{};
  nd.ndm_family = AF_INET;
  nd.ndm_ifindex = ifindex;
  nd.ndm_state = state;
  return nd;
}

// Counts the leading one bits, then rebuilds the mask from the count to detect gaps. 0xFFFFFF00 in
// host order gives 24; 0xFF00FF00 gives 8, rebuilds as 0xFF000000 and so returns -1.
int PrefixLength(uint32_t netmask) {
  uint32_t host = ntohl(netmask);
  int n = 0;
  while (n < 32 && (host & (0x80000000u >> n)) != 0) ++n;
  // Zero is handled apart because shifting a 32-bit value by 32 is undefined.
  uint32_t rebuilt = n == 0 ? 0 : ~0u << (32 - n);
  return rebuilt == host ? n : -1;
}

rtmsg RouteHeader(int prefix_length, unsigned char scope) {
  rtmsg rt{};
  rt.rtm_family = AF_INET;
  rt.rtm_dst_len = static_cast<unsigned char>(prefix_length);
  rt.rtm_table = RT_TABLE_MAIN;
  rt.rtm_protocol = kIphelpProtocol;  // on delete the kernel passes over routes of other tags
  rt.rtm_scope = scope;
  rt.rtm_type = RTN_UNICAST;
  return rt;
}

// RT_SCOPE_NOWHERE makes the kernel match a route of whatever scope, so link and gateway routes
// are deleted alike. The metric picks one among routes to the same destination.
int DeleteRoute(nl_sock* sk, uint32_t destination, int prefix_length, uint32_t metric) {
  return Request(RTM_DELROUTE, 0, RouteHeader(prefix_length, RT_SCOPE_NOWHERE))
      .Put32(RTA_DST, destination)
      .Put32(RTA_PRIORITY, metric)
      .Send(sk);
}

}  // namespace

bool SetNeighbour(int ifindex, uint32_t ip, const uint8_t mac[6]) {
  if (ifindex <= 0 || mac == nullptr || !iphelp::IsPlainUnicast(ip) ||
      !iphelp::IsPlainUnicastMac(mac))
    return false;
  Sock sk = Connect();
  if (!sk) return false;
  // The kernel keys a neighbour by address alone, so the present entry is judged first; should
  // one appear between the read and the exclusive create, it is read and judged again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    NeighbourLookup lookup{ifindex, ip, std::nullopt};
    if (!ReadNeighbour(sk.get(), lookup)) return false;
    // A permanent or NOARP entry with another tag is left alone and the call fails; an entry the
    // kernel learned by itself may be replaced.
    if (lookup.found && (lookup.found->state & (NUD_PERMANENT | NUD_NOARP)) != 0 &&
        lookup.found->protocol != kIphelpProtocol)
      return false;
    // With no entry seen, the create is exclusive, so one that appears in the meantime gives
    // -NLE_EXIST and another pass instead of being overwritten unjudged.
    int flags = NLM_F_CREATE | (lookup.found ? NLM_F_REPLACE : NLM_F_EXCL);
    uint8_t protocol = kIphelpProtocol;
    int err = Request(RTM_NEWNEIGH, flags, NeighbourHeader(ifindex, NUD_PERMANENT))
                  .Put32(NDA_DST, ip)
                  .Put(NDA_LLADDR, mac, 6)
                  .Put(NDA_PROTOCOL, &protocol, 1)
                  .Send(sk.get());
    // Any other result is final; after three passes that all met a new entry the call gives up.
    if (err != -NLE_EXIST) return err == 0;
  }
  return false;
}

bool RemoveNeighbour(int ifindex, uint32_t ip) {
  if (ifindex <= 0 || !iphelp::IsPlainUnicast(ip)) return false;
  Sock sk = Connect();
  if (!sk) return false;
  NeighbourLookup lookup{ifindex, ip, std::nullopt};
  // False also when there was nothing to remove, not only on an error.
  if (!ReadNeighbour(sk.get(), lookup) || !lookup.found ||
      lookup.found->protocol != kIphelpProtocol)
    return false;
  return Request(RTM_DELNEIGH, 0, NeighbourHeader(ifindex, 0)).Put32(NDA_DST, ip).Send(sk.get()) ==
         0;
}

bool AddRoute(uint32_t destination, uint32_t netmask, uint32_t next_hop, int ifindex,
              uint32_t metric) {
  const int prefix_length = PrefixLength(netmask);
  // Refuses netmasks with gaps and destinations with host bits set; a next_hop of 0 is allowed and
  // means a directly attached destination.
  if (prefix_length < 0 || ifindex <= 0 || !iphelp::IsPlainUnicast(destination) ||
      (destination & ~netmask) != 0 || (next_hop != 0 && !iphelp::IsPlainUnicast(next_hop)))
    return false;
  std::vector<iphelp::AddressRow> addresses;
  std::vector<iphelp::RouteRow> routes;
  if (!iphelp::ReadAddressTable(addresses) || !iphelp::ReadRouteTable(routes)) return false;
  // A next hop that is the PC's own address on this interface also means on-link: the route then
  // gets link scope and no gateway attribute.
  bool on_link = next_hop == 0;
  for (const iphelp::AddressRow& a : addresses)
    if (a.address == next_hop && a.ifindex == ifindex) on_link = true;
  int flags = NLM_F_CREATE | NLM_F_EXCL;
  for (const iphelp::RouteRow& r : routes) {
    // Routes that differ in netmask or metric can stand side by side, so only an exact match
    // counts as a conflict.
    if (r.destination != destination || r.netmask != netmask || r.metric != metric) continue;
    // Another owner's route is never replaced; one with this tag is, so repeating the call updates
    // it.
    if (r.protocol != kIphelpProtocol) return false;
    flags = NLM_F_CREATE | NLM_F_REPLACE;
  }
  Sock sk = Connect();
  if (!sk) return false;
  Request request(RTM_NEWROUTE, flags,
                  RouteHeader(prefix_length, on_link ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE));
  request.Put32(RTA_DST, destination).Put32(RTA_OIF, uint32_t(ifindex)).Put32(RTA_PRIORITY, metric);
  if (!on_link) request.Put32(RTA_GATEWAY, next_hop);
  return request.Send(sk.get()) == 0;
}

// Returns the number of routes deleted, or -1 when the table cannot be read or no socket opened.
int RemoveRoutes(uint32_t destination) {
  std::vector<iphelp::RouteRow> routes;
  if (!iphelp::ReadRouteTable(routes)) return -1;
  Sock sk = Connect();
  if (!sk) return -1;
  int deleted = 0;
  for (const iphelp::RouteRow& r : routes) {
    if (r.destination != destination || r.protocol != kIphelpProtocol) continue;
    // The list was read before the deletions, so a route may be gone by now; that answer is passed
    // over and the loop goes on.
    int err = DeleteRoute(sk.get(), destination, PrefixLength(r.netmask), r.metric);
    if (err == 0)
      ++deleted;
    else if (err != -NLE_OBJ_NOTFOUND)
      break;  // no right to change the table: the rest would fail alike
  }
  // Routes deleted before an early stop are still counted.
  return deleted;
}

}  // namespace tagged
