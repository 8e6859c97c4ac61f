// Millisecond clock of the waits; 64-bit, so sums never wrap.
#pragma once

#include <chrono>
#include <cstdint>

namespace cfglink {

inline int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace cfglink
