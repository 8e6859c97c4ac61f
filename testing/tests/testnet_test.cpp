#include "testing/testnet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "testing/modsim.h"

namespace testnet {
namespace {

bool LinkExists(const TestNetwork& net, Side side, const std::string& link) {
  return net.Ip(side, "link show dev " + link).ok();
}

TEST(TestNetworkTest, AddressesAndModuleRoutesStandOnTheirSides) {
  TestNetwork net;
  ASSERT_TRUE(net.ok()) << net.error();
  EXPECT_NE(net.Ip(Side::kPc, "-4 -o addr show dev pc0").output.find("10.77.0.1/16"),
            std::string::npos);
  EXPECT_NE(net.Ip(Side::kSim, "-4 -o addr show dev sim0").output.find("10.77.0.2/16"),
            std::string::npos);
  std::string local = net.Ip(Side::kSim, "-4 route show table local").output;
  for (const char* range : {"local 10.77.1.0/24", "local 10.77.9.0/24", "local 10.88.0.0/16"})
    EXPECT_NE(local.find(range), std::string::npos) << range << " in\n" << local;
  // 10.77.0.1 must stay the PC's: no module range may cover it.
  EXPECT_EQ(local.find("10.77.0.0"), std::string::npos) << local;
  // The PC itself has no way to the outside range until a test adds one.
  EXPECT_FALSE(net.Ip(Side::kPc, "-4 route get 10.88.0.1").ok());

  ASSERT_TRUE(net.AddSecondLink()) << net.error();
  EXPECT_NE(net.Ip(Side::kPc, "-4 -o addr show dev pc1").output.find("10.78.0.1/16"),
            std::string::npos);
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::string name = net.AddModuleMac(mac);
  ASSERT_EQ(name, "mod0") << net.error();
  EXPECT_EQ(net.LinkMac(Side::kSim, name), "02:11:22:33:44:55");
  EXPECT_FALSE(LinkExists(net, Side::kPc, name));
}

// The sim namespace must vanish with the network and the simulator: a veth pair with one end in
// it is deleted only when the namespace is. Built twice, so that the names are free again.
TEST(TestNetworkTest, NothingOutlivesTheNetwork) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      TestNetwork net;
      ASSERT_TRUE(net.ok()) << net.error();
      modsim::Simulator sim(net.NamespaceFd(Side::kSim));
      ASSERT_TRUE(sim.ok()) << sim.error();
      const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 1};
      ASSERT_FALSE(net.AddModuleMac(mac).empty()) << net.error();
      ASSERT_TRUE(net.Ip(Side::kSim, "link add probe0 type veth peer name probe1 netns /proc/" +
                                         std::to_string(::getpid()) + "/ns/net")
                      .ok());
      ASSERT_TRUE(LinkExists(net, Side::kPc, "probe1"));
    }
    TestNetwork after;  // only to look at the PC namespace
    ASSERT_TRUE(after.ok()) << after.error();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (LinkExists(after, Side::kPc, "probe1") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(LinkExists(after, Side::kPc, "probe1")) << "the sim namespace is still alive";
  }
}

}  // namespace
}  // namespace testnet
