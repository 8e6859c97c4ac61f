// The AP version: four hexadecimal parts a.b.c.d, typed by the user or found after the marker
// "SDK User AP V" inside the program.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace binders {

// Parses "a.b.c.d" as sscanf("%lx.%lx.%lx.%lx") would: parts that are missing or not hexadecimal
// stay 0. The parts are not masked, so a part above 0xFF spills into its left neighbour.
uint32_t ParseApVersion(std::string_view text);

// Scans the bytes for the marker and, when found, sets the version from the (at most) 20 bytes
// after it; otherwise leaves the version as it was. Returns whether the marker was found.
bool FindApVersionMarker(std::span<const uint8_t> bytes, uint32_t& version);

}  // namespace binders
