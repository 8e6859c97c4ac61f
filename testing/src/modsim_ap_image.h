// What a module makes of an AP image it takes (an AP upload, or the AP section of a firmware
// file) and of Clear AP: the AP information its queries report.
#pragma once

#include <span>

#include "testing/modsim.h"

namespace modsim {

// Installs the image: the AP information becomes its header's name, version, date and size, and
// the AP is stopped. Bytes that do not start with an AP header ("AP" or "ap", 256 bytes) are
// stored as they came but change nothing the queries report.
void InstallApImage(Settings& settings, std::span<const uint8_t> image);
// Removes the AP: no AP is installed, and its information is empty.
void ClearApImage(Settings& settings);

}  // namespace modsim
