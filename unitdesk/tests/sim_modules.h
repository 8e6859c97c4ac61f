// Simulated modules with what the device manager's search reads from them. The query replies
// come from canned payloads per module, served by handlers installed here; an empty payload is a
// reply too short for its query, which the library refuses at once (-1).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "testing/modsim.h"
#include "testing/testnet.h"

struct ModuleSetup {
  int n = 1;  // MakeModule's n: AP ID 0x80001000 + n, MAC 02:4d:53:00:00:n
  uint32_t address = 0;
  uint16_t model = 0xC128;
  std::string name = "Alpha";
  uint32_t kernel_version = 0x02013100;
  uint32_t serial_number = 1001;
  uint16_t kernel_flags = 0;  // bit 0: has a password
  std::string password;
  std::string ap_name = "blink.exe";
  uint32_t ap_version = 0x01020000;
  uint16_t environment_mode = 1;
  uint32_t netmask = testnet::Ipv4(255, 255, 0, 0);
  uint32_t gateway = 0;
  std::vector<uint8_t> failing;  // query codes answered with a reply too short for them

  // setup.set(&ModuleSetup::name, "Alpha").set(&ModuleSetup::kernel_flags, 1) ...
  template <typename T, typename V>
  ModuleSetup& set(T ModuleSetup::*field, V&& value) {
    this->*field = static_cast<T>(std::forward<V>(value));
    return *this;
  }
};

inline ModuleSetup SimModule(int n, uint32_t address) {
  ModuleSetup s;
  s.n = n;
  s.address = address;
  return s;
}

// The codes of the search's queries.
inline constexpr uint8_t kSearchQueryCodes[] = {16, 21, 22, 24, 33, 34, 35, 36, 37, 38, 49, 50, 52};

inline modsim::Bytes Text(const std::string& s, size_t size) {
  modsim::Bytes b(size, 0);
  std::memcpy(b.data(), s.data(), std::min(s.size(), size - 1));
  return b;
}

inline modsim::Bytes Address(uint32_t a) {
  modsim::Bytes b(4);
  kit::PutIPv4(b.data(), a);
  return b;
}

// One port's record after the 4-byte head of a port reply (byte 1: the count).
inline modsim::Bytes PortReply(const modsim::Bytes& record) {
  modsim::Bytes b(4 + record.size(), 0);
  b[1] = 1;
  std::copy(record.begin(), record.end(), b.begin() + 4);
  return b;
}

inline modsim::ModuleConfig MakeConfig(const ModuleSetup& s) {
  modsim::ModuleConfig m = modsim::MakeModule(s.n, s.address);
  m.model_code = s.model;
  m.settings.name = s.name;
  m.settings.password = s.password;
  auto& p = m.settings.payloads;
  p[16] = Text(s.name, 40);
  modsim::Bytes ap = Text(s.ap_name, 56);
  kit::PutU32LE(ap.data() + 40, s.ap_version);
  p[21] = ap;
  modsim::Bytes kernel(16, 0);
  kit::PutU32LE(kernel.data(), s.kernel_version);
  kit::PutU32LE(kernel.data() + 8, s.serial_number);
  kit::PutU16LE(kernel.data() + 12, s.kernel_flags);
  p[22] = kernel;
  modsim::Bytes mode(2);
  kit::PutU16LE(mode.data(), s.environment_mode);
  p[24] = mode;
  p[33] = Address(s.address);
  p[34] = Address(s.netmask);
  p[35] = Address(s.gateway);
  p[36] = {0};
  modsim::Bytes location = Text("10.77.0.1", 44);
  kit::PutU16LE(location.data() + 40, 4801);
  kit::PutU16LE(location.data() + 42, 30);
  p[37] = location;
  modsim::Bytes ifconfig(4 + 16, 0);
  kit::PutU16LE(ifconfig.data(), 1);
  kit::PutU16LE(ifconfig.data() + 4, 1);
  kit::PutIPv4(ifconfig.data() + 8, s.address);
  kit::PutIPv4(ifconfig.data() + 12, s.netmask);
  kit::PutIPv4(ifconfig.data() + 16, s.gateway);
  p[38] = ifconfig;
  modsim::Bytes ioctl(8, 0);
  kit::PutU32LE(ioctl.data(), 115200);
  ioctl[4] = 0x03;
  p[49] = PortReply(ioctl);
  p[50] = PortReply({1});
  p[52] = PortReply({0});
  for (uint8_t code : s.failing) p[code] = {};
  return m;
}

// Serves the search's queries from each module's payloads.
inline void ServePayloads(modsim::Simulator& sim) {
  for (uint8_t code : kSearchQueryCodes) {
    sim.SetQueryHandler(code,
                        [code](modsim::Module& module,
                               std::span<const uint8_t> request) -> std::optional<modsim::Bytes> {
                          auto it = module.config.settings.payloads.find(code);
                          if (it == module.config.settings.payloads.end()) return std::nullopt;
                          return modsim::MakeReply(module.config, request, it->second);
                        });
  }
}

// The query codes (search excepted) that a module was asked, in order.
inline std::vector<uint8_t> CodesAsked(const modsim::Simulator& sim, int module) {
  std::vector<uint8_t> codes;
  for (const modsim::Request& r : sim.Requests())
    if (r.module == module && !r.bytes.empty() && r.bytes[0] != 1) codes.push_back(r.bytes[0]);
  return codes;
}
