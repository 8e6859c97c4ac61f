/*
 * Turns down typed addresses that cannot serve as a host, netmask or gateway. CheckStaticAddress
 * first runs the host and netmask checks, so its own parsing of both texts cannot fail. It then
 * compares subnets in host byte order, where masks work as plain numbers.
 */
#include "config_checks.h"

#include <arpa/inet.h>

#include "shared/dotted.h"

namespace {

constexpr char kInvalidIp[] = "Invalid IP address!";
constexpr char kInvalidNetmask[] = "Invalid netmask!";
constexpr char kInvalidGateway[] = "Invalid gateway IP address!";

bool IsHost(uint32_t address) {
  return address != 0xFFFFFFFFu && (ntohl(address) & 0xFF) != 0;
}

// The one bits are contiguous from the top: the zero bits below them form 2^n - 1.
bool IsContiguous(uint32_t netmask) {
  const uint32_t host_bits = ~ntohl(netmask);
  return (host_bits & (host_bits + 1)) == 0;
}

}  // namespace

const char* CheckHost(const QString& text) {
  std::optional<uint32_t> address = ParseDotted(text);
  return address && IsHost(*address) ? nullptr : kInvalidIp;
}

const char* CheckNetmask(const QString& text) {
  std::optional<uint32_t> netmask = ParseDotted(text);
  if (!netmask) return kInvalidIp;
  if (*netmask == 0 || *netmask == 0xFFFFFFFFu || !IsContiguous(*netmask)) return kInvalidNetmask;
  return nullptr;
}

const char* CheckStaticAddress(const QString& ip, const QString& netmask, const QString& gateway) {
  if (const char* failure = CheckHost(ip)) return failure;
  if (const char* failure = CheckNetmask(netmask)) return failure;
  const uint32_t host = ntohl(*ParseDotted(ip));
  const uint32_t mask = ntohl(*ParseDotted(netmask));
  if ((host & ~mask) == 0 || (host & ~mask) == ~mask) return kInvalidIp;
  if (gateway.isEmpty()) return nullptr;
  if (gateway.count('.') != 3) return kInvalidIp;
  std::optional<uint32_t> parsed = ParseDotted(gateway);
  if (!parsed) return kInvalidGateway;
  if (*parsed == 0) return nullptr;
  const uint32_t via = ntohl(*parsed);
  if (!IsHost(*parsed) || (via & mask) != (host & mask) || (via & ~mask) == ~mask)
    return kInvalidGateway;
  return nullptr;
}

// Text that does not parse becomes all ones, which differs from the 0 of an empty field.
uint32_t GatewayValue(const QString& text) {
  return text.isEmpty() ? 0 : ParseDotted(text).value_or(0xFFFFFFFFu);
}
