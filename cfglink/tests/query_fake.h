// A module on 127.0.0.1:4800 for the query tests: answers each command with the payload set for
// it (the 20-byte header is written here from the wire layout), stays silent for the others, and
// keeps every request it saw.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "udp_peer.h"
#include "query_bytes.h"

struct ModuleKey {
  uint32_t ap_id;
  uint16_t model_id;
  uint8_t mac[6];
};

class FakeModule {
 public:
  using Handler = std::function<std::optional<Bytes>(const Bytes& request)>;

  explicit FakeModule(const ModuleKey& key) : key_(key) {}

  // The reply payload of a command; a handler sees the request and may stay silent.
  void Set(uint8_t code, Bytes payload) {
    std::lock_guard lock(mutex_);
    handlers_[code] = [payload](const Bytes&) { return std::optional<Bytes>(payload); };
  }
  void Set(uint8_t code, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[code] = std::move(handler);
  }
  std::vector<Bytes> Requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void ClearRequests() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

  // Header of a reply: command | 0x80, status 0, total length big-endian, sequence 0, the key.
  Bytes Reply(uint8_t code, const Bytes& payload) const {
    Bytes r = Wire{}
                  .U8(code | 0x80)
                  .U8(0)
                  .U16BE(uint16_t(20 + payload.size()))
                  .U32(0)
                  .U32(key_.ap_id)
                  .U16(key_.model_id);
    r.insert(r.end(), key_.mac, key_.mac + 6);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
  }

 private:
  std::vector<Bytes> Answer(const Bytes& request) {
    std::lock_guard lock(mutex_);
    seen_.push_back(request);
    auto row = handlers_.find(request.empty() ? 0 : request[0]);
    if (row == handlers_.end()) return {};
    std::optional<Bytes> payload = row->second(request);
    if (!payload) return {};
    return {Reply(request[0], *payload)};
  }

  const ModuleKey key_;
  mutable std::mutex mutex_;
  std::map<uint8_t, Handler> handlers_;
  std::vector<Bytes> seen_;
  UdpPeer peer_{[this](const Bytes& request) { return Answer(request); }};  // last: stops first
};
