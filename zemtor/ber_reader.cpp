/*
 * Cuts BER elements off the front of a byte span and turns their contents into numbers, strings
 * and object identifiers. BerReader shrinks its span past what it has read, and the contents it
 * hands out point into the same buffer, which must outlive them. After a failure the reader may
 * stand in the middle of an element, so it cannot be used to try again.
 */
#include "ber_reader.h"

namespace zemtor {
namespace {

// Sign-extended big-endian number of up to 9 bytes, where the ninth may only be a leading 0x00.
bool DecodeNumber(std::span<const uint8_t> content, size_t max, uint64_t& value) {
  if (content.empty() || content.size() > max) return false;
  if (content.size() == max && max > 4 && content[0] != 0x00) return false;
  // Starting from all ones carries the sign into the bytes that were not sent: FF 38 gives -200.
  uint64_t v = (content[0] & 0x80) ? ~uint64_t(0) : 0;
  for (uint8_t b : content) v = (v << 8) | b;
  value = v;
  return true;
}

}  // namespace

bool BerReader::ReadLength(size_t& length) {
  if (bytes_.empty()) return false;
  const uint8_t first = bytes_[0];
  bytes_ = bytes_.subspan(1);
  if (first < 0x80) {
    length = first;
    return true;
  }
  const size_t count = first & 0x7F;  // 0 is the indefinite form
  // Four length bytes at most keep the number within 32 bits. 82 01 2C gives 300; a longer form
  // than needed is accepted, so 81 05 gives 5.
  if (count == 0 || count > 4 || count > bytes_.size()) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < count; ++i) v = (v << 8) | bytes_[i];
  bytes_ = bytes_.subspan(count);
  length = size_t(v);
  return true;
}

bool BerReader::ReadElement(uint8_t& tag, std::span<const uint8_t>& content) {
  if (bytes_.empty()) return false;
  tag = bytes_[0];
  if ((tag & 0x1F) == 0x1F) return false;
  bytes_ = bytes_.subspan(1);
  size_t length = 0;
  if (!ReadLength(length) || length > bytes_.size()) return false;
  content = bytes_.first(length);
  bytes_ = bytes_.subspan(length);
  return true;
}

// An element with the wrong tag is consumed all the same.
bool BerReader::Expect(uint8_t tag, std::span<const uint8_t>& content) {
  uint8_t found = 0;
  return ReadElement(found, content) && found == tag;
}

bool BerDecodeInteger(std::span<const uint8_t> content, int32_t& value) {
  uint64_t v = 0;
  if (!DecodeNumber(content, 4, v)) return false;
  value = int32_t(uint32_t(v));
  return true;
}

bool BerDecodeUnsigned(std::span<const uint8_t> content, uint32_t& value) {
  uint64_t v = 0;
  if (!DecodeNumber(content, 5, v)) return false;
  value = uint32_t(v);
  return true;
}

bool BerDecodeCounter64(std::span<const uint8_t> content, uint64_t& value) {
  return DecodeNumber(content, 9, value);
}

bool BerDecodeOctets(std::span<const uint8_t> content, size_t max, std::string& value) {
  if (content.size() > max) return false;
  value.assign(content.begin(), content.end());
  return true;
}

bool BerDecodeOid(std::span<const uint8_t> content, size_t max, Oid& value) {
  Oid oid;
  uint64_t sub = 0;
  bool pending = false;
  for (uint8_t b : content) {
    // Seven bits come from each byte, and a set high bit says that more follow: 81 04 gives 132.
    // The limit below is checked at every byte, so the shift cannot overflow.
    sub = (sub << 7) | (b & 0x7F);
    pending = true;
    // The first sub-identifier carries two arcs, so it may exceed 32 bits by up to 80.
    if (sub > uint64_t(UINT32_MAX) + (oid.empty() ? 80 : 0)) return false;
    if (b & 0x80) continue;
    if (oid.empty()) {
      // The first arc is at most 2, so everything from 80 up belongs to it: 43 gives 1.3 and 1079
      // gives 2.999.
      const uint32_t x = sub < 40 ? 0 : sub < 80 ? 1 : 2;
      oid.push_back(x);
      oid.push_back(uint32_t(sub - 40 * x));
    } else {
      oid.push_back(uint32_t(sub));
    }
    if (oid.size() > max) return false;
    sub = 0;
    pending = false;
  }
  // Still pending means that the last byte announced another one. The caller's value is untouched
  // on failure.
  if (pending || oid.empty()) return false;
  value = std::move(oid);
  return true;
}

}  // namespace zemtor
