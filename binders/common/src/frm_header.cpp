/*
 * Fills in and encodes the header that opens a firmware file. ForApAndKernel works out where the
 * two parts lie, and Encode writes the fixed fields and then each section entry, all numbers
 * little-endian.
 */
#include "binders/frm_header.h"

#include "common/byteorder.h"

namespace binders {
namespace {

constexpr uint8_t kMagic[4] = {'*', 'F', 'R', 'M'};
constexpr uint32_t kFixedWord = 0x01000000;  // no reader looks at it

}  // namespace

// Bytes 2 and 3 are written as zero, which puts the offset at byte 4.
void FrmSection::EncodeTo(uint8_t* p) const {
  kit::PutU16LE(p + 0, type);
  kit::PutU16LE(p + 2, 0);
  kit::PutU32LE(p + 4, offset);
  kit::PutU32LE(p + 8, length);
  kit::PutU32LE(p + 12, version);
}

// An AP of 1000 bytes and a kernel of 5000 start at 96 and 1096, with a total of 6096. The sums
// are 32-bit and would wrap, so callers check the sizes first.
FrmHeader FrmHeader::ForApAndKernel(uint32_t apLength, uint16_t apVersionHigh,
                                    uint32_t kernelLength) {
  FrmHeader h;
  h.totalLength = uint32_t(kFrmHeaderSize) + apLength + kernelLength;
  h.sections[0] = {kFrmSectionAp, uint32_t(kFrmHeaderSize), apLength, apVersionHigh};
  h.sections[1] = {kFrmSectionKernel, uint32_t(kFrmHeaderSize) + apLength, kernelLength, 0};
  return h;
}

std::array<uint8_t, kFrmHeaderSize> FrmHeader::Encode() const {
  // Zero-filled, so bytes 16 to 63, between the fixed fields and the sections, stay zero.
  std::array<uint8_t, kFrmHeaderSize> b{};
  for (std::size_t i = 0; i < sizeof kMagic; ++i) b[i] = kMagic[i];
  kit::PutU32LE(&b[4], kFixedWord);
  kit::PutU32LE(&b[8], totalLength);
  kit::PutU16LE(&b[12], uint16_t(kFrmHeaderSize));
  kit::PutU16LE(&b[14], uint16_t(kFrmSectionCount));
  for (std::size_t i = 0; i < kFrmSectionCount; ++i)
    sections[i].EncodeTo(&b[kFrmSectionsOffset + i * kFrmSectionSize]);
  return b;
}

}  // namespace binders
