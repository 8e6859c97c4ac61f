/*
 * Builds the simulator's replies to UDP queries. Each answer function decides whether the module
 * responds at all, an empty optional meaning silence, and hands its payload to MakeReply, which
 * puts the common header with the bytes from KeyOf in front. MakeReply reads the request's first 8
 * bytes untested, so a caller must not pass fewer.
 */
#include "modsim_queries.h"

#include <algorithm>

#include "common/byteorder.h"

namespace modsim {

ModuleConfig MakeModule(int n, uint32_t address) {
  ModuleConfig config;
  config.address = address;
  config.ap_id = 0x80001000u + uint32_t(n);
  // The top bit is set whatever n is and the low 15 bits repeat n: module 5 gets 0x8005.
  config.model_code = uint16_t(0x8000u | (uint32_t(n) & 0x7FFFu));
  config.mac = {0x02, 0x4d, 0x53, 0x00, uint8_t(n >> 8), uint8_t(n)};
  config.settings.name = "Module " + std::to_string(n);
  return config;
}

Key KeyOf(const ModuleConfig& config) {
  Key key;
  kit::PutU32LE(key.data(), config.ap_id);
  kit::PutU16LE(key.data() + 4, config.model_code);
  std::copy(config.mac.begin(), config.mac.end(), key.begin() + 6);
  return key;
}

Bytes MakeReply(const ModuleConfig& config, std::span<const uint8_t> request,
                std::span<const uint8_t> payload) {
  Bytes reply(kQueryHeaderSize + payload.size());
  reply[0] = uint8_t(request[0] | 0x80);
  reply[1] = 0;
  // The length counts the header too, so a search reply with its 4-byte address says 24.
  kit::PutU16BE(reply.data() + 2, uint16_t(reply.size()));
  kit::PutU32LE(reply.data() + 4, kit::GetU32LE(request.data() + 4));
  Key key = KeyOf(config);
  std::copy(key.begin(), key.end(), reply.begin() + 8);
  std::copy(payload.begin(), payload.end(), reply.begin() + kQueryHeaderSize);
  return reply;
}

std::optional<Bytes> AnswerSearch(Module& module, std::span<const uint8_t> request) {
  Key key = KeyOf(module.config);
  // A partial key at the end of the list is ignored.
  for (size_t at = kSearchRequestHeader; at + kKeySize <= request.size(); at += kKeySize) {
    if (std::equal(key.begin(), key.end(), request.begin() + at)) return std::nullopt;
  }
  uint8_t address[4];
  kit::PutIPv4(address, module.config.reported_address.value_or(module.config.address));
  return MakeReply(module.config, request, address);
}

std::optional<Bytes> AnswerLocate(Module& module, std::span<const uint8_t> request) {
  if (request.size() < kQueryHeaderSize + 2) return std::nullopt;
  module.locate = kit::GetU16LE(request.data() + kQueryHeaderSize);
  return MakeReply(module.config, request, {});
}

}  // namespace modsim
