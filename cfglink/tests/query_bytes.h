// Bytes that the query tests write themselves (wire layouts) and check (the caller's outputs).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Wire bytes written field by field: multi-byte values little-endian unless named BE.
class Wire {
 public:
  Wire& U8(uint8_t v) { return Put({v}); }
  Wire& U16(uint16_t v) { return Put({uint8_t(v), uint8_t(v >> 8)}); }
  Wire& U16BE(uint16_t v) { return Put({uint8_t(v >> 8), uint8_t(v)}); }
  Wire& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
  Wire& U32BE(uint32_t v) { return U16BE(uint16_t(v >> 16)).U16BE(uint16_t(v)); }
  Wire& Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return Put({a, b, c, d}); }
  Wire& Fill(size_t n, uint8_t v) { return bytes_.insert(bytes_.end(), n, v), *this; }
  // A text field of width bytes, zero-filled behind the text.
  Wire& Text(std::string_view s, size_t width) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return Fill(width - s.size(), 0);
  }
  Wire& Put(std::initializer_list<uint8_t> b) {
    bytes_.insert(bytes_.end(), b);
    return *this;
  }
  operator Bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Fills an output with 0xAA, so that bytes the library leaves alone show.
template <typename T>
void Mark(T& out) {
  std::memset(static_cast<void*>(&out), 0xAA, sizeof out);
}
template <typename T>
bool AllZero(const T& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(&out);
  return std::all_of(p, p + sizeof out, [](uint8_t b) { return b == 0; });
}
