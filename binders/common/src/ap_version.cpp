#include "binders/ap_version.h"

#include <algorithm>
#include <array>

namespace binders {
namespace {

constexpr std::string_view kMarker = "SDK User AP V";
constexpr std::size_t kVersionTextAfterMarker = 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One "%lx" conversion: leading blanks, an optional sign, an optional 0x, hex digits.
bool ScanHex(std::string_view text, std::size_t& pos, uint32_t& value) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos + 2 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
      HexDigit(text[pos + 2]) >= 0)
    pos += 2;
  if (pos >= text.size() || HexDigit(text[pos]) < 0) return false;
  uint32_t v = 0;
  for (; pos < text.size() && HexDigit(text[pos]) >= 0; ++pos) v = v * 16 + uint32_t(HexDigit(text[pos]));
  value = negative ? 0u - v : v;
  return true;
}

}  // namespace

uint32_t ParseApVersion(std::string_view text) {
  std::array<uint32_t, 4> part{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') break;
      ++pos;
    }
    if (!ScanHex(text, pos, part[i])) break;
  }
  return (part[0] << 24) | (part[1] << 16) | (part[2] << 8) | part[3];
}

bool FindApVersionMarker(std::span<const uint8_t> bytes, uint32_t& version) {
  // A mismatching byte resets the count and is not tried again as the marker's first byte, so
  // "SSDK User AP V" is not found at that place.
  std::size_t matched = 0;
  std::size_t offset = 0;
  while (offset < bytes.size() && matched < kMarker.size()) {
    matched = bytes[offset] == uint8_t(kMarker[matched]) ? matched + 1 : 0;
    ++offset;
  }
  if (matched < kMarker.size()) return false;
  const std::size_t n = std::min(kVersionTextAfterMarker, bytes.size() - offset);
  version = ParseApVersion(
      std::string_view(reinterpret_cast<const char*>(bytes.data() + offset), n));
  return true;
}

}  // namespace binders
