// BER decoding primitives (X.690) of the SNMP client. A reader walks the bytes of one element's
// content and never looks past them, so every length is bounded by the enclosing element.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pdu.h"

namespace zemtor {

class BerReader {
 public:
  explicit BerReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool AtEnd() const { return bytes_.empty(); }

  // Reads a tag and a length and hands out the content. Fails on no bytes, a high tag number, an
  // indefinite or over-long length, or content that does not fit the bytes left.
  bool ReadElement(uint8_t& tag, std::span<const uint8_t>& content);
  // ReadElement that also asks for a given tag.
  bool Expect(uint8_t tag, std::span<const uint8_t>& content);

 private:
  bool ReadLength(size_t& length);

  std::span<const uint8_t> bytes_;
};

// Content decoders; each fails when the content breaks its limits.
bool BerDecodeInteger(std::span<const uint8_t> content, int32_t& value);    // 1..4 bytes
bool BerDecodeUnsigned(std::span<const uint8_t> content, uint32_t& value);  // 1..5, 5 after 0x00
bool BerDecodeCounter64(std::span<const uint8_t> content, uint64_t& value); // 1..9, 9 after 0x00
bool BerDecodeOctets(std::span<const uint8_t> content, size_t max, std::string& value);
bool BerDecodeOid(std::span<const uint8_t> content, size_t max, Oid& value);

}  // namespace zemtor
