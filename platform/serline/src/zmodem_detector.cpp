/*
 * Spots the start of a ZModem transfer in a byte stream that arrives in pieces. ScanZmodemHeader
 * looks for '*', ZDLE and 'A' or 'B', then collects the header bytes and has them checked for type
 * 0 and a matching CRC. Its progress lives in the ZmodemDetector, so the same object must be
 * passed for successive pieces of one stream.
 */
#include "serline/zmodem_detector.h"

#include <cstring>

namespace serline {

namespace {

constexpr uint8_t ZDLE = 0x18;
constexpr int kBinaryLength = 7;  // type, four header bytes, CRC-16
constexpr int kHexLength = 14;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The decoded header of 7 bytes: CRC-16 of the first five, high byte first.
bool CrcMatches(const uint8_t* h) { return Crc16Xmodem(h, 5) == (h[5] << 8 | h[6]); }

// Checks a complete header; true when it is a ZRQINIT to act on. A header of another type leaves
// the detector collecting until its buffer is full.
bool CheckHeader(ZmodemDetector& d) {
  uint8_t decoded[kHexLength];
  uint8_t h[kBinaryLength];
  if (d.kind == 'A') {
    if (ZdleDecode(d.header, kBinaryLength, decoded, kBinaryLength) < kBinaryLength) {
      ResetZmodemDetector(d);
      return false;
    }
    std::memcpy(h, decoded, kBinaryLength);
  } else {
    if (ZdleDecode(d.header, kHexLength, decoded, kHexLength) < kHexLength) {
      ResetZmodemDetector(d);
      return false;
    }
    for (int i = 0; i < kBinaryLength; ++i) {
      int v = HexByteValue(static_cast<char>(decoded[2 * i]), static_cast<char>(decoded[2 * i + 1]));
      // A pair that is not hex becomes 0xFF, so a garbled type can't pass as type 0; in later
      // bytes the CRC has to catch it.
      h[i] = v < 0 ? 0xFF : static_cast<uint8_t>(v);
    }
  }
  if (h[0] != 0) return false;
  if (CrcMatches(h)) return true;
  ResetZmodemDetector(d);
  return false;
}

}  // namespace

void ResetZmodemDetector(ZmodemDetector& d) { d = ZmodemDetector{}; }

int ZdleDecode(const uint8_t* collected, int count, uint8_t* out, int maximum) {
  int produced = 0;
  bool marked = false;
  for (int i = 0; i < count && produced < maximum; ++i) {
    if (marked) {
      // An escaped byte travels with bit 6 flipped: 0x18 0x58 yields 0x18. A ZDLE at the very end
      // yields nothing, so the result is short.
      out[produced++] = collected[i] ^ 0x40;
      marked = false;
    } else if (collected[i] == ZDLE) {
      marked = true;
    } else {
      out[produced++] = collected[i];
    }
  }
  return produced;
}

int HexByteValue(char high, char low) {
  int h = HexDigit(high), l = HexDigit(low);
  // '3' and 'f' give 3 * 16 + 15 = 63; -1 lies outside the byte range and marks a bad digit.
  return h < 0 || l < 0 ? -1 : h * 16 + l;
}

bool ScanZmodemHeader(ZmodemDetector& d, const uint8_t* bytes, size_t length) {
  size_t i = 0;
  while (!d.collecting && i < length) {
    uint8_t c = bytes[i++];
    if (c == '*') {
      // Repeated stars keep the match alive, so "**" before ZDLE works too.
      d.star_seen = true;
      d.zdle_seen = false;
    } else if (c == ZDLE) {
      if (d.star_seen) d.zdle_seen = true;
    } else if ((c == 'A' || c == 'B') && d.star_seen && d.zdle_seen) {
      d.kind = c;
      d.collecting = true;
      d.count = 0;
    } else {
      d.star_seen = d.zdle_seen = false;
    }
  }
  for (; i < length; ++i) {
    // Tested before the write, so count never indexes past the buffer.
    if (d.count == static_cast<int>(sizeof d.header)) {
      ResetZmodemDetector(d);
      return false;
    }
    d.header[d.count++] = bytes[i];
    if ((d.kind == 'B' && d.count == kHexLength) || (d.kind == 'A' && d.count == kBinaryLength))
      return CheckHeader(d);
  }
  return false;
}

}  // namespace serline
