/*
 * Appends tag, length and content to the end of a growing byte vector. Because the length precedes
 * the content, the content's size must be known before its header is written. The number encoders
 * lay a value out big-endian at full width and leave the shortening to AppendMinimal. Lengths
 * above 65535 are refused, by which time the tag may already be in the buffer.
 */
#include "ber_writer.h"

namespace zemtor {
namespace {

// Appends a big-endian two's-complement number without the leading bytes that only repeat the
// sign, as DER asks for INTEGER contents.
bool AppendMinimal(Bytes& out, uint8_t tag, const uint8_t* be, size_t n) {
  size_t first = 0;
  // 00 00 00 C8 (200) becomes 00 C8, since C8 alone would read as negative, and FF FF FF FF (-1)
  // becomes FF. The last byte is never dropped, so zero is sent as 00.
  while (first + 1 < n && ((be[first] == 0x00 && !(be[first + 1] & 0x80)) ||
                           (be[first] == 0xFF && (be[first + 1] & 0x80)))) {
    ++first;
  }
  if (!BerEncodeHeader(out, tag, n - first)) return false;
  out.insert(out.end(), be + first, be + n);
  return true;
}

// Collects seven-bit groups from the lowest up, then writes them in reverse with the high bit set
// on all but the last: 300 gives 82 2C. Ten groups are enough for 64 bits.
void AppendBase128(Bytes& out, uint64_t value) {
  uint8_t groups[10];
  size_t n = 0;
  do {
    groups[n++] = uint8_t(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(uint8_t(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

}  // namespace

bool BerEncodeLength(Bytes& out, size_t length) {
  if (length < 0x80) {
    out.push_back(uint8_t(length));
  } else if (length < 0x100) {
    out.insert(out.end(), {0x81, uint8_t(length)});
  } else if (length <= 0xFFFF) {
    out.insert(out.end(), {0x82, uint8_t(length >> 8), uint8_t(length)});
  } else {
    return false;
  }
  return true;
}

bool BerEncodeHeader(Bytes& out, uint8_t tag, size_t length) {
  out.push_back(tag);
  return BerEncodeLength(out, length);
}

bool BerEncodeSequenceHeader(Bytes& out, uint8_t tag, size_t length) {
  if (length > 0xFFFF) return false;
  out.insert(out.end(), {tag, 0x82, uint8_t(length >> 8), uint8_t(length)});
  return true;
}

bool BerEncodeInteger(Bytes& out, uint8_t tag, int32_t value) {
  const auto v = uint32_t(value);
  const uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return AppendMinimal(out, tag, be, 4);
}

bool BerEncodeUnsigned(Bytes& out, uint8_t tag, uint32_t value) {
  // The zero in front keeps large values positive: 0xFFFFFFFF goes out as 00 FF FF FF FF, while 5
  // shrinks to 05.
  const uint8_t be[5] = {0, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                         uint8_t(value)};
  return AppendMinimal(out, tag, be, 5);
}

bool BerEncodeCounter64(Bytes& out, uint8_t tag, uint64_t value) {
  uint8_t be[9] = {0};
  // be[0] stays zero for the same reason as in BerEncodeUnsigned; the lowest byte lands in be[8].
  for (int i = 0; i < 8; ++i) be[8 - i] = uint8_t(value >> (8 * i));
  return AppendMinimal(out, tag, be, 9);
}

bool BerEncodeOid(Bytes& out, uint8_t tag, const Oid& oid) {
  // The first two arcs share one sub-identifier 40·x + y; x is 0, 1 or 2, and y below 40 unless
  // x is 2.
  if (oid.size() < 2 || oid[0] > 2 || (oid[0] < 2 && oid[1] >= 40)) return false;
  Bytes content;
  // 1.3 gives 43, the single byte 2B. The sum is taken in 64 bits because under arc 2 it can
  // exceed 32.
  AppendBase128(content, uint64_t(oid[0]) * 40 + oid[1]);
  for (size_t i = 2; i < oid.size(); ++i) AppendBase128(content, oid[i]);
  if (!BerEncodeHeader(out, tag, content.size())) return false;
  out.insert(out.end(), content.begin(), content.end());
  return true;
}

bool BerEncodeOctets(Bytes& out, uint8_t tag, std::string_view bytes) {
  if (!BerEncodeHeader(out, tag, bytes.size())) return false;
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

bool BerEncodeBitString(Bytes& out, uint8_t tag, std::string_view bytes) {
  // The count byte must be there even for a string of no bits.
  if (bytes.empty() || uint8_t(bytes[0]) > 7) return false;
  return BerEncodeOctets(out, tag, bytes);
}

bool BerEncodeNull(Bytes& out, uint8_t tag) { return BerEncodeHeader(out, tag, 0); }

}  // namespace zemtor
