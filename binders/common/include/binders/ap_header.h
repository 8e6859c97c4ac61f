// The 256-byte header in front of every AP file, and the layout of the fields that follow it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace binders {

inline constexpr std::size_t kApHeaderSize = 256;

// Field offsets; all multi-byte fields are little-endian.
namespace ap_offset {
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kVersionHigh = 2;
inline constexpr std::size_t kImageLength = 4;
inline constexpr std::size_t kChecksum = 8;
inline constexpr std::size_t kEntryOffset = 12;
inline constexpr std::size_t kEntrySegment = 14;
inline constexpr std::size_t kCodeBase = 16;
inline constexpr std::size_t kDataBase = 18;
inline constexpr std::size_t kDataSegment = 20;
inline constexpr std::size_t kStackPointer = 22;
inline constexpr std::size_t kFirstDataParagraph = 24;
inline constexpr std::size_t kYear = 26;
inline constexpr std::size_t kMonth = 28;
inline constexpr std::size_t kDay = 29;
inline constexpr std::size_t kHour = 30;
inline constexpr std::size_t kMinute = 31;
inline constexpr std::size_t kReserved = 32;
inline constexpr std::size_t kName = 52;
inline constexpr std::size_t kDataSize = 184;  // .exe images only; the .com name runs over these
inline constexpr std::size_t kEndSegment = 186;
inline constexpr std::size_t kFreeBytes = 188;
inline constexpr std::size_t kRest = 192;
}  // namespace ap_offset

inline constexpr std::size_t kComNameField = kApHeaderSize - ap_offset::kName;
inline constexpr std::size_t kExeNameField = ap_offset::kDataSize - ap_offset::kName;
static_assert(ap_offset::kMinute + 1 == ap_offset::kReserved);
static_assert(ap_offset::kReserved + 20 == ap_offset::kName);
static_assert(ap_offset::kFreeBytes + 4 == ap_offset::kRest);
static_assert(ap_offset::kRest + 64 == kApHeaderSize);
static_assert(kComNameField == 204 && kExeNameField == 132);

inline constexpr uint16_t kApMagicCom = 0x5041;  // "AP"
inline constexpr uint16_t kApMagicExe = 0x7061;  // "ap"

struct ApHeader {
  uint16_t magic = kApMagicCom;
  uint16_t versionHigh = 0;
  uint32_t imageLength = 0;
  uint32_t checksum = 0;
  uint16_t entryOffset = 0;
  uint16_t entrySegment = 0;
  uint16_t codeBase = 0;  // the run segment of a .com image
  uint16_t dataBase = 0;  // 0x0100 in a .com image
  uint16_t dataSegment = 0;
  uint16_t stackPointer = 0;
  uint16_t firstDataParagraph = 0;
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0;
  std::string name;  // cut to fit its field, which always keeps a NUL
  // .exe images only.
  uint16_t dataSize = 0;
  uint16_t endSegment = 0;
  uint32_t freeBytes = 0;

  bool IsExe() const { return magic == kApMagicExe; }
  std::array<uint8_t, kApHeaderSize> Encode() const;
};

}  // namespace binders
