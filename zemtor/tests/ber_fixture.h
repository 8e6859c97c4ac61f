// Builds BER test messages by hand, independently of the client's encoder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zemtor::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The length takes the shortest form: 5 gives 05, 200 gives 81 C8 and 300 gives 82 01 2C. Two
// length bytes are the most it writes, so content must stay within 65535 bytes.
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, uint8_t(n)});
  } else {
    out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// 1.3.6.1.4.1.47.2.<group>.<item>.0
inline Bytes UnitOid(uint8_t group, uint8_t item) {
  // The first two arcs share one byte, 1 * 40 + 3 = 43 = 0x2B. Group and item are written as
  // single bytes and must be below 0x80, where the high bit would announce a further byte.
  return Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x2F, 0x02, group, item, 0x00});
}

inline Bytes Binding(const Bytes& name, const Bytes& value) { return Tlv(0x30, Cat({name, value})); }

// Expects bindings that are already encoded and joined. The id, the error fields and the version
// get one content byte each, so values from 0x80 would read as negative.
inline Bytes Message(const Bytes& bindings, uint8_t pdu_type = 0xA2, uint8_t request_id = 7,
                     uint8_t error_status = 0, uint8_t error_index = 0,
                     const std::string& community = "public", uint8_t version = 0) {
  const Bytes pdu = Tlv(pdu_type, Cat({Tlv(0x02, {request_id}), Tlv(0x02, {error_status}),
                                       Tlv(0x02, {error_index}), Tlv(0x30, bindings)}));
  return Tlv(0x30, Cat({Tlv(0x02, {version}), Tlv(0x04, Text(community)), pdu}));
}

}  // namespace zemtor::test
