/*
 * Computes the transfer protocols' CRCs a byte at a time, from tables built at compile time. The
 * XMODEM one shifts left, high bit first; CRC-32 and Kermit's shift right, low bit first.
 */
#include "serline/xfer_crc.h"

#include <array>

namespace serline {

namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    // For i = 1, seven shifts bring 0x0100 to 0x8000 and the eighth leaves 0x1021.
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> MakeReflectedTable(uint32_t poly) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrc16Table = MakeCrc16Table();
constexpr auto kCrc32Table = MakeReflectedTable(0xEDB88320u);
// 0x8408 is 0x1021 with its 16 bits reversed.
constexpr auto kKermitTable = MakeReflectedTable(0x8408u);

}  // namespace

uint16_t Crc16Xmodem(const uint8_t* bytes, size_t length, uint16_t crc) {
  for (size_t i = 0; i < length; ++i)
    crc = static_cast<uint16_t>(kCrc16Table[((crc >> 8) ^ bytes[i]) & 0xFF] ^ (crc << 8));
  return crc;
}

uint32_t Crc32(const uint8_t* bytes, size_t length, uint32_t crc) {
  // The inversions here and at the end cancel out between calls, so a result passed back in as
  // `crc` continues over the next piece.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = kCrc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint16_t CrcKermit(const uint8_t* bytes, size_t length) {
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = kKermitTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return static_cast<uint16_t>(crc);
}

}  // namespace serline
