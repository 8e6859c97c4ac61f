#include "modsim_ap_image.h"

#include <algorithm>
#include <cstring>

#include "common/byteorder.h"

namespace modsim {
namespace {

// The header fields the module reports (little-endian, as the binders write them).
constexpr size_t kHeaderSize = 256;
constexpr size_t kVersionHigh = 2;  // u16: the high half of the 32-bit version
constexpr size_t kImageLength = 4;  // u32
constexpr size_t kDate = 26;        // u16 year, month, day, hour, minute
constexpr size_t kName = 52;        // NUL-terminated
constexpr size_t kReportedName = 39;  // the AP name of the query holds 40 bytes with its NUL

bool IsApHeader(std::span<const uint8_t> image) {
  return image.size() >= kHeaderSize &&
         ((image[0] == 'A' && image[1] == 'P') || (image[0] == 'a' && image[1] == 'p'));
}

}  // namespace

void InstallApImage(Settings& settings, std::span<const uint8_t> image) {
  if (!IsApHeader(image)) return;
  const auto name = image.subspan(kName, kHeaderSize - kName);
  const auto end = std::find(name.begin(), name.end(), uint8_t{0});
  settings.ap_name.assign(name.begin(), name.begin() + std::min<long>(end - name.begin(), long(kReportedName)));
  settings.ap_version = uint32_t(kit::GetU16LE(image.data() + kVersionHigh)) << 16;
  std::memcpy(settings.ap_date.data(), image.data() + kDate, settings.ap_date.size());
  settings.ap_size = kit::GetU32LE(image.data() + kImageLength);
  settings.ap_installed = true;
  settings.ap_running = false;
}

void ClearApImage(Settings& settings) {
  settings.ap_installed = false;
  settings.ap_running = false;
  settings.ap_name.clear();
  settings.ap_version = 0;
  settings.ap_date = {};
  settings.ap_size = 0;
}

}  // namespace modsim
