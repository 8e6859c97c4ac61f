// Block checks of the transfer protocols.
#pragma once

#include <cstddef>
#include <cstdint>

namespace serline {

// CRC-16/XMODEM: polynomial 0x1021, initial 0, most significant bit first, no final XOR.
uint16_t Crc16Xmodem(const uint8_t* bytes, size_t length, uint16_t crc = 0);
// CRC-32 as ZModem uses it (IEEE 802.3: reflected 0xEDB88320, initial and final XOR 0xFFFFFFFF).
uint32_t Crc32(const uint8_t* bytes, size_t length, uint32_t crc = 0);
// Kermit's block check 3: CRC-CCITT with the bits taken least significant first, initial 0.
uint16_t CrcKermit(const uint8_t* bytes, size_t length);

}  // namespace serline
