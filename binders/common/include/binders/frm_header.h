// The 96-byte header of a firmware file and its two 16-byte section entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace binders {

inline constexpr std::size_t kFrmHeaderSize = 96;
inline constexpr std::size_t kFrmSectionSize = 16;
inline constexpr std::size_t kFrmSectionsOffset = 64;
inline constexpr std::size_t kFrmSectionCount = 2;
static_assert(kFrmSectionsOffset + kFrmSectionCount * kFrmSectionSize == kFrmHeaderSize);

// Section types known to the module's loader.
inline constexpr uint16_t kFrmSectionKernel = 1;
inline constexpr uint16_t kFrmSectionFile = 2;
inline constexpr uint16_t kFrmSectionAp = 3;

struct FrmSection {
  uint16_t type = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t version = 0;

  void EncodeTo(uint8_t* p) const;  // writes kFrmSectionSize bytes
};

struct FrmHeader {
  uint32_t totalLength = 0;
  std::array<FrmSection, kFrmSectionCount> sections{};

  // The header of a file holding the AP file, then the kernel file.
  static FrmHeader ForApAndKernel(uint32_t apLength, uint16_t apVersionHigh, uint32_t kernelLength);
  std::array<uint8_t, kFrmHeaderSize> Encode() const;
};

}  // namespace binders
