// The private test network: the test process's namespace plays the PC, a second network namespace
// plays the LAN with the modules.
//
//   PC namespace                         sim namespace
//   pc0 10.77.0.1/16  <---- veth ---->   sim0 10.77.0.2/16  (+ macvlans "modN" with module MACs)
//   pc1 10.78.0.1/16  <---- veth ---->   sim1 10.78.0.2/16  (AddSecondLink)
//
// Module addresses answer in the sim namespace through local (AnyIP) routes:
//   10.77.1.0/24 .. 10.77.9.0/24   inside pc0's subnet (InsideAddress)
//   10.88.0.0/16                   outside every PC subnet (OutsideAddress); the PC reaches it only
//                                  through a host route and a static neighbour entry to the
//                                  module's MAC, which needs AddModuleMac for that MAC
//   10.78.1.0/24                   inside pc1's subnet (SecondLinkAddress), after AddSecondLink
// Reverse-path filtering is off in both namespaces (a module outside the subnet answers a broadcast
// from an address the PC has no route to, as on a plain LAN) and IPv6 is off, so that the links
// carry only what a test sends.
//
// Build it on a thread of the PC namespace (a test program linked with kit_netmain). The sim
// namespace lives as long as this object, the Simulator's sockets and any thread in it; destroying
// this object deletes pc0 and pc1, which takes their sim ends with them.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace testnet {

// a.b.c.d in network order, as in_addr.s_addr holds it.
constexpr uint32_t Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  if constexpr (std::endian::native == std::endian::little)
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
  else
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}
std::string Dotted(uint32_t address);

inline constexpr char kPcLink[] = "pc0";
inline constexpr char kSimLink[] = "sim0";
inline constexpr char kPcLink2[] = "pc1";
inline constexpr char kSimLink2[] = "sim1";
inline constexpr uint32_t kPcAddress = Ipv4(10, 77, 0, 1);
inline constexpr uint32_t kSimAddress = Ipv4(10, 77, 0, 2);
inline constexpr uint32_t kPcAddress2 = Ipv4(10, 78, 0, 1);
inline constexpr uint32_t kSimAddress2 = Ipv4(10, 78, 0, 2);
inline constexpr uint32_t kBroadcast = 0xFFFFFFFFu;

// The i-th module address of each range; i counts from 0, 254 hosts per /24.
inline constexpr int kInsideCount = 9 * 254;
inline constexpr int kOutsideCount = 256 * 254;
inline constexpr int kSecondLinkCount = 254;
uint32_t InsideAddress(int i);      // 10.77.1.1, 10.77.1.2, ... 10.77.9.254
uint32_t OutsideAddress(int i);     // 10.88.0.1, ... 10.88.255.254
uint32_t SecondLinkAddress(int i);  // 10.78.1.1, ... 10.78.1.254

enum class Side { kPc, kSim };

struct CommandResult {
  int status = -1;     // exit status; -1 when the program could not run or was killed
  std::string output;  // standard output and standard error together
  bool ok() const { return status == 0; }
};

// Runs fn on a new thread that enters the network namespace first, and waits for it. Sockets made
// by fn belong to that namespace for their whole life. False (fn not run) when it cannot enter.
bool RunInNamespace(int netns_fd, const std::function<void()>& fn);

class TestNetwork {
 public:
  TestNetwork();  // builds pc0 <-> sim0; check ok()
  ~TestNetwork();
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  int NamespaceFd(Side side) const { return side == Side::kPc ? pc_ns_.get() : sim_ns_.get(); }

  // pc1 10.78.0.1/16 <-> sim1 10.78.0.2/16 and the module range 10.78.1.0/24.
  bool AddSecondLink();
  // A macvlan on sim0 with this MAC, so that frames sent to the MAC reach the sim namespace (a
  // module outside the subnet is addressed by its MAC through a static neighbour entry). It does
  // not answer ARP. Returns the link's name ("mod0", "mod1", ...), empty on failure.
  std::string AddModuleMac(const uint8_t mac[6]);

  // Runs a program (looked up in PATH) in a namespace and collects its output.
  CommandResult Run(Side side, const std::vector<std::string>& argv) const;
  // `ip` with the arguments split at spaces: Ip(Side::kPc, "-4 neigh show dev pc0").
  CommandResult Ip(Side side, std::string_view args) const;
  // The MAC address of a link, "aa:bb:cc:dd:ee:ff"; empty when it cannot be read.
  std::string LinkMac(Side side, const std::string& link) const;

 private:
  bool Build();
  bool IpBatch(Side side, const std::vector<std::string>& lines, int pass_fd = -1);
  bool WriteSysctl(Side side, const std::string& path, const std::string& value, bool required);
  bool WaitRunning(Side side, const std::string& link);
  bool PinPcNeighbour(const char* pc_link, uint32_t pc_address, const char* sim_link);

  kit::UniqueFd pc_ns_;
  kit::UniqueFd sim_ns_;
  bool second_link_ = false;
  int macvlans_ = 0;
  std::string error_;
};

}  // namespace testnet
