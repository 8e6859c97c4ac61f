// Iphelp in the private test network: what it adds and removes, checked as iproute2 prints the
// PC namespace's tables. The namespace is the test program's own (kit_netmain enters it).
#include "shared/iphelp.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <string>

#include "testing/testnet.h"

using testnet::Ipv4;
using testnet::Side;
using testnet::TestNetwork;

namespace {

// Calls Iphelp to add and remove static neighbour entries and host routes, then reads the kernel's
// tables back through the ip command and searches its output. Each test gets its own fixture: the
// network is checked and Iphelp initialised before the body, and Iphelp is shut down after it. The
// deletes must take what Iphelp added and leave entries made by hand in place. Two tables of bad
// arguments must leave nothing behind, and the last test moves the Init and Done calls around.
constexpr uint32_t kLocal = testnet::kPcAddress;  // 10.77.0.1/16 on pc0
constexpr uint32_t kModule = Ipv4(10, 88, 0, 5);  // outside every PC subnet
// The low bit of the first byte is clear, so this is a unicast MAC, which the refusal table needs
// as its good value.
constexpr uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x05};
constexpr uint32_t kNone = 0xFFFFFFFFu;

class IphelpTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips IphelpInit and the test body, but gtest still runs TearDown.
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    IphelpInit();
  }
  void TearDown() override { IphelpDone(); }

  // Callers search for "lladdr" instead of expecting empty text, because ip can also list an entry
  // that has no link-layer address.
  std::string Neigh(uint32_t ip) {
    return net_.Ip(Side::kPc, "-4 neigh show " + testnet::Dotted(ip) + " dev pc0").output;
  }
  // A bare address selects routes with exactly that /32 prefix, so a wider or default route never
  // shows up here.
  std::string Routes(uint32_t ip) {
    return net_.Ip(Side::kPc, "-4 route show " + testnet::Dotted(ip)).output;
  }
  // The ASSERT returns from this helper only; after a failed command the calling test is marked
  // failed but goes on.
  void Ip(const std::string& args) {
    testnet::CommandResult r = net_.Ip(Side::kPc, args);
    ASSERT_TRUE(r.ok()) << args << ": " << r.output;
  }

  // A member outlives TearDown, so IphelpDone still runs with the network in place.
  TestNetwork net_;
};

TEST_F(IphelpTest, AddsAndRemovesItsOwnNeighbourEntry) {
  AddStaticArp(kModule, kMac, kLocal);
  std::string entry = Neigh(kModule);
  EXPECT_NE(entry.find("lladdr 02:00:00:00:00:05"), std::string::npos) << entry;
  EXPECT_NE(entry.find("PERMANENT"), std::string::npos) << entry;

  // The library removes only entries with its own tag: this one outlives its exchanges.
  iphelp::RemoveStaticNeighbour(static_cast<int>(if_nametoindex("pc0")), kModule);
  EXPECT_NE(Neigh(kModule).find("lladdr"), std::string::npos);

  // The local address and the MAC come in the opposite order to AddStaticArp.
  DeleteStaticArp(kModule, kLocal, kMac);
  EXPECT_EQ(Neigh(kModule).find("lladdr"), std::string::npos) << Neigh(kModule);
}

TEST_F(IphelpTest, LeavesTheUsersStaticEntryAlone) {
  // The last MAC byte is 07 here and 05 in kMac, so the printed entry tells whose it is after the
  // add and after the delete.
  Ip("-4 neigh add 10.88.0.5 lladdr 02:00:00:00:00:07 dev pc0 nud permanent");
  AddStaticArp(kModule, kMac, kLocal);
  EXPECT_NE(Neigh(kModule).find("02:00:00:00:00:07"), std::string::npos) << Neigh(kModule);
  DeleteStaticArp(kModule, kLocal, kMac);
  EXPECT_NE(Neigh(kModule).find("02:00:00:00:00:07"), std::string::npos) << Neigh(kModule);
}

TEST_F(IphelpTest, RefusesWhatIsNoPlainUnicastOrNoLocalAddress) {
  const uint8_t broadcast_mac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const uint8_t zero_mac[6] = {};
  // Each row spoils one argument and keeps the others good, so a failure points to one check.
  struct Case {
    const char* what;
    uint32_t device;
    const uint8_t* mac;
    uint32_t local;
  } cases[] = {
      {"device 0", 0, kMac, kLocal},
      {"device 255.255.255.255", kNone, kMac, kLocal},
      {"multicast device", Ipv4(224, 0, 0, 5), kMac, kLocal},
      {"loopback device", Ipv4(127, 0, 0, 9), kMac, kLocal},
      {"broadcast MAC", kModule, broadcast_mac, kLocal},
      {"zero MAC", kModule, zero_mac, kLocal},
      {"local address not the PC's", kModule, kMac, Ipv4(10, 99, 0, 1)},
      {"the PC's own address", kLocal, kMac, kLocal},
      {"the subnet's directed broadcast", Ipv4(10, 77, 255, 255), kMac, kLocal},
  };
  for (const Case& c : cases) {
    AddStaticArp(c.device, c.mac, c.local);
    // Nothing is cleaned up between rows, so an entry left by one row also fails the rows after
    // it.
    EXPECT_EQ(net_.Ip(Side::kPc, "-4 neigh show nud permanent").output, "") << c.what;
  }
}

TEST_F(IphelpTest, AddsAndRemovesItsOwnHostRoute) {
  // The next hop equals the local address, which asks for an on-link route: scope link and no
  // "via".
  AddHostRoute(kModule, kNone, kLocal, kLocal, 1);
  std::string route = Routes(kModule);
  EXPECT_NE(route.find("dev pc0"), std::string::npos) << route;
  EXPECT_NE(route.find("scope link"), std::string::npos) << route;
  EXPECT_NE(route.find("metric 1"), std::string::npos) << route;
  EXPECT_EQ(route.find(" via "), std::string::npos) << route;

  iphelp::RemoveKitRoutes(kModule);  // the library's removal passes over it
  EXPECT_NE(Routes(kModule).find("dev pc0"), std::string::npos);

  DeleteHostRoute(kModule);
  EXPECT_EQ(Routes(kModule), "");
}

TEST_F(IphelpTest, DeleteHostRouteKeepsTheUsersRouteToTheSameAddress) {
  // Metric 7 against metric 1 lets both routes to the same /32 exist side by side.
  Ip("-4 route add 10.88.0.5/32 via 10.77.0.2 dev pc0 metric 7");
  AddHostRoute(kModule, kNone, kLocal, kLocal, 1);
  EXPECT_NE(Routes(kModule).find("metric 1"), std::string::npos) << Routes(kModule);
  DeleteHostRoute(kModule);
  std::string left = Routes(kModule);
  EXPECT_NE(left.find("via 10.77.0.2"), std::string::npos) << left;
  EXPECT_EQ(left.find("metric 1"), std::string::npos) << left;
}

TEST_F(IphelpTest, AddHostRouteRefusesWhatItMustNotAdd) {
  struct Case {
    const char* what;
    uint32_t destination;
    uint32_t mask;
    uint32_t next_hop;
    uint32_t local;
  } cases[] = {
      {"next hop in another subnet", kModule, kNone, Ipv4(10, 78, 0, 1), kLocal},
      {"destination not aligned to the mask", kModule, Ipv4(255, 255, 255, 0), kLocal, kLocal},
      {"destination 255.255.255.255", kNone, kNone, kLocal, kLocal},
      {"next hop 0", kModule, kNone, 0, kLocal},
      {"next hop 255.255.255.255", kModule, kNone, kNone, kLocal},
      {"local 255.255.255.255", kModule, kNone, kLocal, kNone},
      {"local address not the PC's", kModule, kNone, Ipv4(10, 99, 0, 1), Ipv4(10, 99, 0, 1)},
      {"multicast destination", Ipv4(224, 0, 0, 5), kNone, kLocal, kLocal},
      {"the PC's own address", kLocal, kNone, kLocal, kLocal},
      {"the subnet's directed broadcast", Ipv4(10, 77, 255, 255), kNone, kLocal, kLocal},
  };
  for (const Case& c : cases) {
    AddHostRoute(c.destination, c.mask, c.next_hop, c.local, 1);
    // Filtering by Iphelp's protocol number keeps the namespace's other routes out of the check.
    std::string routes =
        net_.Ip(Side::kPc, "-4 route show proto " + std::to_string(kIphelpProtocol)).output;
    EXPECT_EQ(routes, "") << c.what;
  }
}

TEST_F(IphelpTest, DoesNothingOutsideInitAndDone) {
  IphelpDone();
  AddStaticArp(kModule, kMac, kLocal);
  AddHostRoute(kModule, kNone, kLocal, kLocal, 1);
  EXPECT_EQ(Neigh(kModule).find("lladdr"), std::string::npos);
  EXPECT_EQ(Routes(kModule), "");
  IphelpInit();
  AddHostRoute(kModule, kNone, kLocal, kLocal, 1);
  IphelpDone();
  DeleteHostRoute(kModule);  // after Done: stays
  EXPECT_NE(Routes(kModule), "");
  IphelpInit();
  // A later session still removes the route that an earlier one added.
  DeleteHostRoute(kModule);
  EXPECT_EQ(Routes(kModule), "");
}

}  // namespace
