// Tests of the host tables. They run inside the private user and network namespace that
// kit_netmain's main() enters, so the veth pair, addresses, neighbour entries and routes made here
// never touch the machine's own network. What the library did is checked twice: as iproute2 prints
// the kernel's tables, and as the library reads them back.
#include "iphelp/iphelp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Mac = std::array<uint8_t, 6>;

// First byte 0x02 has the multicast bit (0x01) clear, so IsPlainUnicastMac accepts both addresses.
// They differ only in the last byte, which is how a test tells a replaced entry from the first
// one.
constexpr Mac kMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x05};
constexpr Mac kOtherMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x06};

// inet_pton writes the bytes in network order, which is what the library takes and returns. The
// check is an EXPECT because an ASSERT cannot stand in a function that returns a value.
uint32_t Ip(const char* text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a.s_addr;
}

// Runs a shell command (iproute2) and returns its exit status.
int Sh(const std::string& command) {
  // std::system gives a wait status, not an exit code, so it is unpacked here. A shell that did
  // not exit normally gives -1, which no caller mistakes for success, since the setup steps
  // compare with 0.
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a command and returns its standard output as lines, trailing blanks cut.
std::vector<std::string> Lines(const std::string& command) {
  // The whole output is gathered before it is split, so a line that straddles two 4096-byte reads
  // stays in one piece. A pipe that cannot be opened gives an empty list.
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  pclose(pipe);
  std::istringstream in(text);
  // ip may end a line with a blank, while Has compares whole lines; without the trimming the
  // expected strings would have to carry that blank too.
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// "nud all": ip leaves NOARP entries out otherwise.
std::vector<std::string> Neighbours() { return Lines("ip -4 neigh show nud all"); }
// Without a table argument ip shows the main table, the same one that the library reads and
// changes.
std::vector<std::string> Routes() { return Lines("ip -4 route show"); }

// Equality, not a substring search: the line of an untagged entry is the beginning of the line of
// a tagged one, and the two must not be confused.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Lines that mention the kit's tag, as ip prints it.
int CountKitLines(const std::vector<std::string>& lines) {
  // 0xA5 is 165 in decimal, and either spelling counts. An entry with another tag, such as "proto
  // 166", does not.
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("proto 165") != std::string::npos || l.find("proto 0xa5") != std::string::npos;
  }));
}

std::string Dump(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "  " + l + "\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// Which addresses and MACs may stand in a host table.

struct UnicastCase {
  const char* address;
  // The answer expected of the function under test: IsPlainUnicast in the parameterized suite,
  // IsOtherHost in the table test that reuses this struct.
  bool plain;
};

class PlainUnicastTest : public ::testing::TestWithParam<UnicastCase> {};

TEST_P(PlainUnicastTest, Judges) {
  EXPECT_EQ(iphelp::IsPlainUnicast(Ip(GetParam().address)), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, PlainUnicastTest,
    ::testing::Values(UnicastCase{"0.0.0.0", false}, UnicastCase{"0.1.2.3", false},
                      UnicastCase{"255.255.255.255", false}, UnicastCase{"127.0.0.1", false},
                      UnicastCase{"127.255.1.2", false}, UnicastCase{"224.0.0.1", false},
                      UnicastCase{"239.255.255.250", false}, UnicastCase{"240.0.0.1", false},
                      UnicastCase{"254.1.2.3", false}, UnicastCase{"1.0.0.0", true},
                      UnicastCase{"10.88.0.5", true}, UnicastCase{"192.168.7.255", true},
                      UnicastCase{"223.255.255.254", true}, UnicastCase{"128.0.0.1", true}));

TEST(IsOtherHost, RefusesThePcsOwnAddressesAndItsSubnetsBroadcasts) {
  const std::vector<iphelp::AddressRow> pc = {
      {Ip("10.77.0.1"), Ip("255.255.0.0"), 2},
      {Ip("192.168.5.9"), Ip("255.255.255.0"), 3},
      {Ip("172.16.0.1"), Ip("255.255.255.254"), 4},  // a /31: no broadcast
      {Ip("127.0.0.1"), Ip("255.0.0.0"), 1},
  };
  const UnicastCase cases[] = {
      {"10.77.0.1", false},    {"192.168.5.9", false},  {"10.77.255.255", false},
      {"192.168.5.255", false}, {"255.255.255.255", false}, {"10.88.0.5", true},
      {"10.77.0.255", true},   {"192.168.6.255", true}, {"172.16.0.0", true},
  };
  for (const UnicastCase& c : cases) EXPECT_EQ(iphelp::IsOtherHost(Ip(c.address), pc), c.plain) << c.address;
}

struct MacCase {
  Mac mac;
  bool plain;
};

class PlainUnicastMacTest : public ::testing::TestWithParam<MacCase> {};

TEST_P(PlainUnicastMacTest, Judges) {
  EXPECT_EQ(iphelp::IsPlainUnicastMac(GetParam().mac.data()), GetParam().plain);
}

// 0xff, 0x01 and 0x33 are all odd, so the multicast bit alone refuses those three.
// 00:00:00:00:00:01 shows that a single non-zero byte, even the last, is enough for a MAC to pass.
INSTANTIATE_TEST_SUITE_P(
    Macs, PlainUnicastMacTest,
    ::testing::Values(MacCase{{0, 0, 0, 0, 0, 0}, false},
                      MacCase{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, false},
                      MacCase{{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, false},
                      MacCase{{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, false},
                      MacCase{{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, true},
                      MacCase{{0x00, 0x90, 0xe8, 0x12, 0x34, 0x56}, true},
                      MacCase{{0x02, 0x00, 0x00, 0x00, 0x00, 0x05}, true}));

// ---------------------------------------------------------------------------------------------
// The tables of a private namespace: a veth pair kit0/kit1, kit0 holding 192.168.7.1/24. The
// modules' addresses (10.88.0.x) lie outside that subnet, as those the kit routes to do.

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Sh("ip link add kit0 type veth peer name kit1"), 0);
    // A veth end has carrier only while its peer is up too. On a link without carrier ip adds
    // "linkdown" to the routes it prints, and the exact line comparisons would then miss.
    ASSERT_EQ(Sh("ip link set kit0 up && ip link set kit1 up"), 0);
    ASSERT_EQ(Sh("ip addr add 192.168.7.1/24 dev kit0"), 0);
    ifindex_ = static_cast<int>(if_nametoindex("kit0"));
    ASSERT_GT(ifindex_, 0);
  }
  // Deleting one end of a veth pair deletes the other as well, so the next test's SetUp can create
  // both names again.
  void TearDown() override { Sh("ip link del kit0"); }  // takes its entries and routes along

  // Looked up anew for each test, since the kernel numbers the interface when it is created.
  // if_nametoindex gives 0 for an unknown name, hence the check for a positive value in SetUp.
  int ifindex_ = 0;
};

// Must agree with kMac and kKitProtocol: the line spells out the first and shows 0xA5 as 165.
const std::string kKitNeighbour = "10.88.0.5 dev kit0 lladdr 02:00:00:00:00:05 PERMANENT proto 165";
// ip prints a /32 destination without its prefix length. There is no "via" because AddRoute turns
// a next hop that is the interface's own address into an on-link route, which is also why the
// scope is link.
const std::string kKitHostRoute = "10.88.0.5 dev kit0 proto 165 scope link metric 100";

TEST_F(TablesTest, ReadAddressTableGivesAddressNetmaskAndInterface) {
  ASSERT_EQ(Sh("ip addr add 10.1.2.3/16 dev kit0"), 0);
  std::vector<iphelp::AddressRow> rows{{1, 2, 3}};  // stale contents are dropped
  ASSERT_TRUE(iphelp::ReadAddressTable(rows));
  struct Want {
    const char* address;
    const char* netmask;
  };
  for (Want w : {Want{"192.168.7.1", "255.255.255.0"}, Want{"10.1.2.3", "255.255.0.0"}}) {
    auto row = std::find_if(rows.begin(), rows.end(), [&](const iphelp::AddressRow& r) {
      return r.address == Ip(w.address);
    });
    ASSERT_NE(row, rows.end()) << w.address;
    EXPECT_EQ(row->netmask, Ip(w.netmask)) << w.address;
    EXPECT_EQ(row->ifindex, ifindex_) << w.address;
  }
  // The stale row's address is the number 1, which on a little-endian machine is the bytes
  // 1.0.0.0. Finding it here would mean that the call appended to the vector instead of clearing
  // it first.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const iphelp::AddressRow& r) { return r.address == Ip("1.0.0.0"); }),
            0);
}

TEST_F(TablesTest, StaticNeighbourIsTaggedReplacedAndRemoved) {
  EXPECT_EQ(CountKitLines(Neighbours()), 0);

  ASSERT_TRUE(iphelp::SetStaticNeighbour(ifindex_, Ip("10.88.0.5"), kMac.data()));
  EXPECT_TRUE(Has(Neighbours(), kKitNeighbour)) << Dump(Neighbours());

  // The kit's own entry is replaced by the next call for the same address.
  ASSERT_TRUE(iphelp::SetStaticNeighbour(ifindex_, Ip("10.88.0.5"), kOtherMac.data()));
  // The entry found carries the caller's own tag, so SetStaticNeighbour asks for a replacement:
  // the MAC goes from :05 to :06 and the count below stays at 1.
  EXPECT_TRUE(Has(Neighbours(), "10.88.0.5 dev kit0 lladdr 02:00:00:00:00:06 PERMANENT proto 165"))
      << Dump(Neighbours());
  EXPECT_EQ(CountKitLines(Neighbours()), 1);

  EXPECT_TRUE(iphelp::RemoveStaticNeighbour(ifindex_, Ip("10.88.0.5")));
  EXPECT_EQ(CountKitLines(Neighbours()), 0) << Dump(Neighbours());
  EXPECT_FALSE(iphelp::RemoveStaticNeighbour(ifindex_, Ip("10.88.0.5")));  // nothing left
}

TEST_F(TablesTest, NeighbourOnAnotherInterfaceIsNotTheOneRemoved) {
  ASSERT_TRUE(iphelp::SetStaticNeighbour(ifindex_, Ip("10.88.0.5"), kMac.data()));
  int other = static_cast<int>(if_nametoindex("kit1"));
  // The dump is filtered by interface index, so the entry on kit0 is not found for kit1, and the
  // call returns false before it sends any delete request.
  EXPECT_FALSE(iphelp::RemoveStaticNeighbour(other, Ip("10.88.0.5")));
  EXPECT_TRUE(Has(Neighbours(), kKitNeighbour)) << Dump(Neighbours());
}

// A neighbour entry for the module's address that the user (or ARP) made first.
struct ForeignNeighbourCase {
  // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores.
  const char* name;
  const char* nud;       // as given to "ip neigh add"
  const char* shown;     // as ip shows the user's entry
  bool kit_may_replace;  // a learned entry may go; a static one stays
};

// TablesTest supplies the interfaces and WithParamInterface only adds GetParam; deriving from
// TestWithParam as well would bring in testing::Test a second time.
class ForeignNeighbourTest : public TablesTest,
                             public ::testing::WithParamInterface<ForeignNeighbourCase> {};

TEST_P(ForeignNeighbourTest, StaticStaysLearnedIsReplaced) {
  const ForeignNeighbourCase& c = GetParam();
  std::string add = "ip neigh add 10.88.0.5 lladdr 02:00:00:00:00:66 dev kit0 nud ";
  ASSERT_EQ(Sh(add + c.nud), 0);
  ASSERT_TRUE(Has(Neighbours(), c.shown)) << Dump(Neighbours());

  // The entry made by ip has no protocol attribute and reads as tag 0, not 0xA5. The state then
  // decides: permanent and noarp count as foreign and are kept, stale and reachable do not and are
  // overwritten.
  EXPECT_EQ(iphelp::SetStaticNeighbour(ifindex_, Ip("10.88.0.5"), kMac.data()), c.kit_may_replace);
  if (c.kit_may_replace) {
    EXPECT_TRUE(Has(Neighbours(), kKitNeighbour)) << Dump(Neighbours());
    EXPECT_TRUE(iphelp::RemoveStaticNeighbour(ifindex_, Ip("10.88.0.5")));
    // Once taken over, the entry is the kit's: removal deletes it outright, and the learned MAC
    // does not come back.
    EXPECT_EQ(Neighbours().size(), 0u) << Dump(Neighbours());
  } else {
    EXPECT_TRUE(Has(Neighbours(), c.shown)) << Dump(Neighbours());
    // The tag alone decides removal; 0 is not 0xA5, so no delete request is sent.
    EXPECT_FALSE(iphelp::RemoveStaticNeighbour(ifindex_, Ip("10.88.0.5")));
    EXPECT_TRUE(Has(Neighbours(), c.shown)) << Dump(Neighbours());
    EXPECT_EQ(CountKitLines(Neighbours()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ForeignNeighbourTest,
    ::testing::Values(
        ForeignNeighbourCase{"Permanent", "permanent",
                             "10.88.0.5 dev kit0 lladdr 02:00:00:00:00:66 PERMANENT", false},
        ForeignNeighbourCase{"Noarp", "noarp", "10.88.0.5 dev kit0 lladdr 02:00:00:00:00:66 NOARP",
                             false},
        ForeignNeighbourCase{"Stale", "stale", "10.88.0.5 dev kit0 lladdr 02:00:00:00:00:66 STALE",
                             true},
        ForeignNeighbourCase{"Reachable", "reachable",
                             "10.88.0.5 dev kit0 lladdr 02:00:00:00:00:66 REACHABLE", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments that never reach the tables: each changing call refuses them and nothing changes.
struct RefusedCase {
  // One row feeds both SetStaticNeighbour and AddRoute, so it must hold a reason for each to
  // refuse. Where the address itself is plain, that takes a bad MAC for the first and a bad
  // netmask, alignment or next hop for the second.
  const char* name;
  const char* ip;  // neighbour address, route destination
  Mac mac;
  const char* netmask;
  const char* next_hop;
};

class RefusedTest : public TablesTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, NothingAppears) {
  const RefusedCase& c = GetParam();
  // Taken before the calls, because the route list is not empty even now: it holds the connected
  // route of kit0's address.
  auto neighbours = Neighbours();
  auto routes = Routes();
  EXPECT_FALSE(iphelp::SetStaticNeighbour(ifindex_, Ip(c.ip), c.mac.data()));
  EXPECT_FALSE(iphelp::AddRoute(Ip(c.ip), Ip(c.netmask), Ip(c.next_hop), ifindex_, 100));
  EXPECT_EQ(Neighbours(), neighbours) << Dump(Neighbours());
  EXPECT_EQ(Routes(), routes) << Dump(Routes());
  // Removal checks nothing but the address and the interface index, so it is tried only for rows
  // whose address is refused. RemoveKitRoutes then answers 0, not -1, as it returns before opening
  // a socket.
  if (!iphelp::IsPlainUnicast(Ip(c.ip))) {
    EXPECT_FALSE(iphelp::RemoveStaticNeighbour(ifindex_, Ip(c.ip)));
    EXPECT_EQ(iphelp::RemoveKitRoutes(Ip(c.ip)), 0);
  }
}

constexpr Mac kZeroMac{0, 0, 0, 0, 0, 0};
constexpr Mac kBroadcastMac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr Mac kMulticastMac{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedTest,
    ::testing::Values(
        RefusedCase{"Zero", "0.0.0.0", kMac, "255.255.255.255", "192.168.7.1"},
        RefusedCase{"Broadcast", "255.255.255.255", kMac, "255.255.255.255", "192.168.7.1"},
        RefusedCase{"Loopback", "127.0.0.5", kMac, "255.255.255.255", "192.168.7.1"},
        RefusedCase{"Multicast", "224.0.0.5", kMac, "255.255.255.255", "192.168.7.1"},
        RefusedCase{"ClassE", "240.0.0.5", kMac, "255.255.255.255", "192.168.7.1"},
        RefusedCase{"ZeroMac", "10.88.0.5", kZeroMac, "255.255.255.255", "255.255.255.255"},
        RefusedCase{"BroadcastMac", "10.88.0.5", kBroadcastMac, "255.255.255.255", "224.0.0.1"},
        RefusedCase{"MulticastMac", "10.88.0.5", kMulticastMac, "255.255.255.255", "127.0.0.1"},
        RefusedCase{"NotAligned", "10.88.0.5", kZeroMac, "255.255.255.0", "192.168.7.1"},
        RefusedCase{"HolesInMask", "10.88.0.0", kZeroMac, "255.0.255.0", "192.168.7.1"},
        RefusedCase{"DefaultRoute", "0.0.0.0", kZeroMac, "0.0.0.0", "192.168.7.254"}),
    [](const auto& info) { return std::string(info.param.name); });

// A route that the kit adds is tagged, carries the caller's metric, and reads back.
struct KitRouteCase {
  const char* name;
  const char* destination;
  const char* netmask;
  const char* next_hop;
  const char* shown;  // as "ip -4 route show" prints it
  const char* read_next_hop;
};

class KitRouteTest : public TablesTest, public ::testing::WithParamInterface<KitRouteCase> {};

TEST_P(KitRouteTest, AddsTaggedRoute) {
  const KitRouteCase& c = GetParam();
  EXPECT_FALSE(Has(Routes(), c.shown));
  ASSERT_TRUE(iphelp::AddRoute(Ip(c.destination), Ip(c.netmask), Ip(c.next_hop), ifindex_, 100));
  EXPECT_TRUE(Has(Routes(), c.shown)) << Dump(Routes());

  std::vector<iphelp::RouteRow> rows;
  ASSERT_TRUE(iphelp::ReadRouteTable(rows));
  auto row = std::find_if(rows.begin(), rows.end(), [&](const iphelp::RouteRow& r) {
    return r.destination == Ip(c.destination) && r.protocol == iphelp::kKitProtocol;
  });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->netmask, Ip(c.netmask));
  EXPECT_EQ(row->next_hop, Ip(c.read_next_hop));
  EXPECT_EQ(row->ifindex, ifindex_);
  EXPECT_EQ(row->metric, 100u);

  // The same key again: the kit's own route is replaced, not doubled.
  ASSERT_TRUE(iphelp::AddRoute(Ip(c.destination), Ip(c.netmask), Ip(c.next_hop), ifindex_, 100));
  // The second AddRoute first deletes the route with the same key and tag, then adds exclusively;
  // had the deletion not happened, the add would fail on the existing key.
  EXPECT_EQ(CountKitLines(Routes()), 1) << Dump(Routes());
}

INSTANTIATE_TEST_SUITE_P(
    Routes, KitRouteTest,
    ::testing::Values(
        KitRouteCase{"HostThroughLocalAddress", "10.88.0.5", "255.255.255.255", "192.168.7.1",
                     "10.88.0.5 dev kit0 proto 165 scope link metric 100", "0.0.0.0"},
        KitRouteCase{"HostOnLink", "10.88.0.5", "255.255.255.255", "0.0.0.0",
                     "10.88.0.5 dev kit0 proto 165 scope link metric 100", "0.0.0.0"},
        KitRouteCase{"NetworkThroughGateway", "10.88.0.0", "255.255.0.0", "192.168.7.254",
                     "10.88.0.0/16 via 192.168.7.254 dev kit0 proto 165 metric 100",
                     "192.168.7.254"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TablesTest, HostRouteAddedAndRemoved) {
  ASSERT_TRUE(iphelp::AddRoute(Ip("10.88.0.5"), Ip("255.255.255.255"), Ip("192.168.7.1"),
                               ifindex_, 100));
  ASSERT_TRUE(iphelp::AddRoute(Ip("10.88.0.5"), Ip("255.255.255.255"), Ip("192.168.7.1"),
                               ifindex_, 7));  // another metric: another route
  EXPECT_TRUE(Has(Routes(), kKitHostRoute)) << Dump(Routes());
  EXPECT_EQ(CountKitLines(Routes()), 2) << Dump(Routes());

  // Both routes go, since removal matches destination, tag and prefix length but takes any metric.
  // The kernel's connected route below has another destination and tag, and stays.
  EXPECT_EQ(iphelp::RemoveKitRoutes(Ip("10.88.0.5")), 2);
  EXPECT_EQ(CountKitLines(Routes()), 0) << Dump(Routes());
  EXPECT_TRUE(Has(Routes(), "192.168.7.0/24 dev kit0 proto kernel scope link src 192.168.7.1"));
  EXPECT_EQ(iphelp::RemoveKitRoutes(Ip("10.88.0.5")), 0);
}

// Entries with another tag: each tag's calls change only its own entries, and removal of any
// netmask takes that tag's network routes too.
TEST_F(TablesTest, AnotherTagKeepsItsEntriesApart) {
  // 0xA6 is 166 in decimal, a tag that CountKitLines does not count; the lines of this tag are
  // therefore looked up in full.
  constexpr uint8_t kOther = 0xA6;
  ASSERT_TRUE(iphelp::SetStaticNeighbour(ifindex_, Ip("10.88.0.5"), kMac.data(), kOther));
  EXPECT_TRUE(Has(Neighbours(), "10.88.0.5 dev kit0 lladdr 02:00:00:00:00:05 PERMANENT proto 166"))
      << Dump(Neighbours());
  EXPECT_FALSE(iphelp::SetStaticNeighbour(ifindex_, Ip("10.88.0.5"), kOtherMac.data()));
  EXPECT_FALSE(iphelp::RemoveStaticNeighbour(ifindex_, Ip("10.88.0.5")));
  EXPECT_TRUE(iphelp::RemoveStaticNeighbour(ifindex_, Ip("10.88.0.5"), kOther));

  ASSERT_TRUE(iphelp::AddRoute(Ip("10.88.0.0"), Ip("255.255.0.0"), Ip("192.168.7.254"), ifindex_,
                               100, kOther));
  ASSERT_TRUE(iphelp::AddRoute(Ip("10.88.0.0"), Ip("255.255.0.0"), Ip("192.168.7.254"), ifindex_,
                               100, kOther));  // its own: replaced
  // Same destination, netmask and metric as the route above but the default tag: AddRoute finds
  // the key taken by another tag and gives up before it changes anything.
  EXPECT_FALSE(iphelp::AddRoute(Ip("10.88.0.0"), Ip("255.255.0.0"), Ip("192.168.7.254"), ifindex_,
                                100));
  EXPECT_TRUE(Has(Routes(), "10.88.0.0/16 via 192.168.7.254 dev kit0 proto 166 metric 100"))
      << Dump(Routes());
  // The destination and tag match, but the prefix length is 16 and the default considers only 32.
  // The next call allows any netmask and fails on the tag instead; only the third fits on both
  // counts.
  EXPECT_EQ(iphelp::RemoveKitRoutes(Ip("10.88.0.0"), kOther), 0);  // host routes only
  EXPECT_EQ(iphelp::RemoveKitRoutes(Ip("10.88.0.0"), iphelp::kKitProtocol,
                                    iphelp::RouteNetmasks::kAny),
            0);
  EXPECT_EQ(iphelp::RemoveKitRoutes(Ip("10.88.0.0"), kOther, iphelp::RouteNetmasks::kAny), 1);
  EXPECT_EQ(CountKitLines(Routes()), 0) << Dump(Routes());
  EXPECT_FALSE(Has(Routes(), "10.88.0.0/16 via 192.168.7.254 dev kit0 proto 166 metric 100"))
      << Dump(Routes());
}

// A route that the user made before: it survives the kit's add and removal.
struct UserRouteCase {
  const char* name;
  const char* add;    // arguments of "ip route add"
  const char* shown;  // as ip shows it
  // The kernel's key is destination, prefix length, TOS and metric. The next hop is not part of
  // it, so a route through a gateway with the same metric still blocks the kit's.
  bool kit_adds;      // false when it has the kit route's key
  int kit_removes;
};

class UserRouteTest : public TablesTest, public ::testing::WithParamInterface<UserRouteCase> {};

TEST_P(UserRouteTest, Survives) {
  const UserRouteCase& c = GetParam();
  ASSERT_EQ(Sh(std::string("ip route add ") + c.add), 0);
  ASSERT_TRUE(Has(Routes(), c.shown)) << Dump(Routes());

  EXPECT_EQ(iphelp::AddRoute(Ip("10.88.0.5"), Ip("255.255.255.255"), Ip("192.168.7.1"), ifindex_,
                             100),
            c.kit_adds);
  EXPECT_TRUE(Has(Routes(), c.shown)) << Dump(Routes());
  EXPECT_EQ(Has(Routes(), kKitHostRoute), c.kit_adds) << Dump(Routes());

  // The count covers only the kit's own route: 1 where the add succeeded, 0 where the user's route
  // held the key, since that route lacks the tag.
  EXPECT_EQ(iphelp::RemoveKitRoutes(Ip("10.88.0.5")), c.kit_removes);
  EXPECT_TRUE(Has(Routes(), c.shown)) << Dump(Routes());
  EXPECT_EQ(CountKitLines(Routes()), 0) << Dump(Routes());
}

INSTANTIATE_TEST_SUITE_P(
    Routes, UserRouteTest,
    ::testing::Values(
        UserRouteCase{"OtherMetric", "10.88.0.5/32 dev kit0 metric 50",
                      "10.88.0.5 dev kit0 scope link metric 50", true, 1},
        UserRouteCase{"SameMetric", "10.88.0.5/32 dev kit0 metric 100",
                      "10.88.0.5 dev kit0 scope link metric 100", false, 0},
        UserRouteCase{"SameMetricThroughGateway", "10.88.0.5/32 via 192.168.7.254 metric 100",
                      "10.88.0.5 via 192.168.7.254 dev kit0 metric 100", false, 0},
        UserRouteCase{"Network", "10.88.0.0/24 dev kit0 metric 100",
                      "10.88.0.0/24 dev kit0 scope link metric 100", true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Without CAP_NET_ADMIN the changing calls fail, change nothing and say nothing. A child process
// drops its capabilities and makes the calls, with its output caught in a pipe.
TEST_F(TablesTest, WithoutCapNetAdminNothingChangesQuietly) {
  ASSERT_TRUE(iphelp::SetStaticNeighbour(ifindex_, Ip("10.88.0.5"), kMac.data()));
  ASSERT_TRUE(iphelp::AddRoute(Ip("10.88.0.5"), Ip("255.255.255.255"), Ip("192.168.7.1"),
                               ifindex_, 100));
  auto neighbours = Neighbours();
  auto routes = Routes();

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The child inherits the stdio buffers. Emptying them first keeps text that was pending in the
  // parent from reaching the pipe and being taken for the library's output.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    // Version 3 of the capability header describes 64 bits in two data structs, hence the array of
    // two. Pid 0 means the caller, and the zeroed sets drop every capability.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // The six calls below can set at most 1+2+4+8+16+32 = 63, so 100 is not a possible mask and
    // marks a failed capset.
    if (syscall(SYS_capset, &header, data) != 0) _exit(100);
    int failures = 0;
    if (iphelp::SetStaticNeighbour(ifindex_, Ip("10.88.0.6"), kMac.data())) failures |= 1;
    if (iphelp::SetStaticNeighbour(ifindex_, Ip("10.88.0.5"), kOtherMac.data())) failures |= 2;
    if (iphelp::RemoveStaticNeighbour(ifindex_, Ip("10.88.0.5"))) failures |= 4;
    if (iphelp::AddRoute(Ip("10.88.0.6"), Ip("255.255.255.255"), 0, ifindex_, 100)) failures |= 8;
    // Aimed at the existing route: AddRoute would delete it before adding the new one, so the
    // refused deletion has to end the call with the old route still in place.
    if (iphelp::AddRoute(Ip("10.88.0.5"), Ip("255.255.255.255"), 0, ifindex_, 100)) failures |= 16;
    // 0 rather than -1 is expected, because reading the table needs no privilege; only the
    // deletion is refused, and the loop stops there.
    if (iphelp::RemoveKitRoutes(Ip("10.88.0.5")) != 0) failures |= 32;
    // _exit skips the exit handlers and buffers copied from the parent, so the child leaves
    // without running any of the test program's own shutdown.
    _exit(failures);
  }
  // The parent must drop its copy of the write end, or read would never report the end of the
  // data. The pipe is drained before waitpid so that a child with much to say cannot block on a
  // full pipe.
  close(out[1]);
  std::string said;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit mask of calls that succeeded";
  EXPECT_EQ(said, "");
  EXPECT_EQ(Neighbours(), neighbours) << Dump(Neighbours());
  EXPECT_EQ(Routes(), routes) << Dump(Routes());
}

// Calls from several threads at once, each for its own module.
TEST_F(TablesTest, ThreadsChangeTheTablesAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  // One counter per thread: each thread writes only its own element, so no lock is needed, and the
  // main thread reads them after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string text = "10.88.1." + std::to_string(t + 1);
      uint32_t ip = Ip(text.c_str());
      Mac mac{0x02, 0, 0, 0, 1, static_cast<uint8_t>(t + 1)};
      for (int r = 0; r < kRounds; ++r) {
        if (!iphelp::SetStaticNeighbour(ifindex_, ip, mac.data())) ++failures[t];
        if (!iphelp::AddRoute(ip, 0xFFFFFFFFu, Ip("192.168.7.1"), ifindex_, 100)) ++failures[t];
        std::vector<iphelp::RouteRow> rows;
        // Only success is checked, since the rows may hold whatever routes the other threads have
        // in place at that moment.
        if (!iphelp::ReadRouteTable(rows)) ++failures[t];
        // Exactly 1: the thread's own route from this round, with none left over from an earlier
        // round and none of another thread's counted.
        if (iphelp::RemoveKitRoutes(ip) != 1) ++failures[t];
        if (!iphelp::RemoveStaticNeighbour(ifindex_, ip)) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(CountKitLines(Neighbours()), 0) << Dump(Neighbours());
  EXPECT_EQ(CountKitLines(Routes()), 0) << Dump(Routes());
}

}  // namespace
