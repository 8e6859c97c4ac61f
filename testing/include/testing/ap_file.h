// AP file bytes for tests, written from the AP header's layout (256 bytes, little-endian): what a
// binder would write for a program, without running one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/byteorder.h"
#include "testing/modsim.h"

namespace modsim {

struct ApFileFields {
  std::string name = "blink.ap";
  uint16_t version_high = 0x0102;             // the version's high half: 1.2
  std::array<uint8_t, 6> date{0xEA, 0x07, 12, 17, 9, 30};  // u16 year, month, day, hour, minute
  bool exe = false;                           // "ap" instead of "AP"
};

// The header followed by `image` (padded to an even length, as the binders do).
inline Bytes ApFile(const ApFileFields& f, Bytes image) {
  if (image.size() % 2 != 0) image.push_back(0);
  Bytes file(256 + image.size(), 0);
  file[0] = f.exe ? 'a' : 'A';
  file[1] = f.exe ? 'p' : 'P';
  kit::PutU16LE(file.data() + 2, f.version_high);
  kit::PutU32LE(file.data() + 4, uint32_t(image.size()));
  uint32_t sum = 0;
  for (uint8_t b : image) sum += b;
  kit::PutU32LE(file.data() + 8, sum);
  std::memcpy(file.data() + 26, f.date.data(), f.date.size());
  std::memcpy(file.data() + 52, f.name.data(), std::min<size_t>(f.name.size(), 203));
  std::copy(image.begin(), image.end(), file.begin() + 256);
  return file;
}

}  // namespace modsim
