// Builds a firmware file: the 96-byte header with its two sections, the AP file made from the
// program, then the kernel file byte for byte. The AP file exists only in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "binders/binder_messages.h"

namespace binders {

struct FirmwareJob {
  std::string programPath;
  std::string firmwarePath;  // also the name in the AP header
  std::string kernelPath;
  std::string versionText;   // empty: the version follows the marker in the program
};

// The whole firmware file for an AP file and a kernel.
std::vector<uint8_t> BuildFirmwareImage(std::span<const uint8_t> ap, uint16_t apVersionHigh,
                                        std::span<const uint8_t> kernel);

// Returns false after a message; an existing firmware file stays as it was on failure.
bool MergeFirmware(const Reporter& reporter, const FirmwareJob& job);

}  // namespace binders
