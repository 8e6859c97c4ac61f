// The simulator's own MD5 (RFC 1321), written apart from the library's so that a login digest or
// a masked field that the library got wrong does not pass by agreeing with itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace modsim {

std::array<uint8_t, 16> Md5(std::span<const uint8_t> message);

}  // namespace modsim
