// Per-handle (and search) wait parameters.
#pragma once

#include <cstdint>

#include "cfglink.h"

namespace cfglink {

struct LibSettings {
  int32_t timeout = 1000;         // one wait, milliseconds
  int32_t retries = 5;            // UDP sends in all; connect multiplier; extra idle session waits
  ProgressProc proc = nullptr;    // called while waiting
  int32_t user = 0;               // passed back to proc
  int32_t write_timeout = 60000;  // device write time-out of the upload streams, milliseconds
};

// Codes passed to ProgressProc while waiting.
inline constexpr int kProgressConnecting = static_cast<int>(0x80000001u);
inline constexpr int kProgressSessionFlag = static_cast<int>(0x80000000u);

// Calls s.proc when set; false means the caller asked to abort.
inline bool ReportProgress(const LibSettings& s, int code, int phase = 0, int percent = 0) {
  return s.proc == nullptr || s.proc(code, phase, percent, s.user) != 0;
}

}  // namespace cfglink
