/*
 * Turns the fields of an AP header into its fixed-size byte form, with numbers little-endian at
 * the offsets named in ap_offset. The same encoder serves .com and .exe images; the kind decides
 * how much room the name gets and whether the three .exe fields are written.
 */
#include "binders/ap_header.h"

#include <algorithm>
#include <cstring>

#include "common/byteorder.h"

namespace binders {

std::array<uint8_t, kApHeaderSize> ApHeader::Encode() const {
  namespace o = ap_offset;
  // Zero-filled first, so bytes that no field covers are zero in the file.
  std::array<uint8_t, kApHeaderSize> b{};
  uint8_t* p = b.data();
  kit::PutU16LE(p + o::kMagic, magic);
  kit::PutU16LE(p + o::kVersionHigh, versionHigh);
  kit::PutU32LE(p + o::kImageLength, imageLength);
  kit::PutU32LE(p + o::kChecksum, checksum);
  kit::PutU16LE(p + o::kEntryOffset, entryOffset);
  kit::PutU16LE(p + o::kEntrySegment, entrySegment);
  kit::PutU16LE(p + o::kCodeBase, codeBase);
  kit::PutU16LE(p + o::kDataBase, dataBase);
  kit::PutU16LE(p + o::kDataSegment, dataSegment);
  kit::PutU16LE(p + o::kStackPointer, stackPointer);
  kit::PutU16LE(p + o::kFirstDataParagraph, firstDataParagraph);
  kit::PutU16LE(p + o::kYear, year);
  p[o::kMonth] = month;
  p[o::kDay] = day;
  p[o::kHour] = hour;
  p[o::kMinute] = minute;
  const std::size_t field = IsExe() ? kExeNameField : kComNameField;
  // At most field - 1 characters are copied, which leaves a zero after even the longest name; a
  // longer name is cut without a message.
  std::memcpy(p + o::kName, name.data(), std::min(name.size(), field - 1));
  if (IsExe()) {
    kit::PutU16LE(p + o::kDataSize, dataSize);
    kit::PutU16LE(p + o::kEndSegment, endSegment);
    kit::PutU32LE(p + o::kFreeBytes, freeBytes);
  }
  return b;
}

}  // namespace binders
