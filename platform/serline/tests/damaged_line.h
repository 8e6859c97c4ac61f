// Test support: one ZModem, YModem or XModem file sent through a damaging relay (line_relay.h),
// lrzsz to lrzsz as the measure, or with our call on one end; what each end said and kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "line_relay.h"
#include "pty_pair.h"

namespace serline::test {

enum class Road { kSzToRz, kSzToOurs, kOursToRz };
const char* RoadName(Road road);
// XModem: with CRC, in 128-byte blocks (sx and rx -c, our XModem-CRC calls).
enum class Protocol { kZmodem, kYmodem, kXmodem };

struct Outcome {
  bool equal = false;  // the receiver has the file as sent, and both ends said so
  bool clean = false;  // or the failure was said, and nothing partial was kept as if whole
  double seconds = 0;
  std::string Describe() const;
};

// Sends `data` along `road` on a fresh line with our end as COM`port`; `forth` damages what the
// sender writes, `back` what the receiver writes. lrzsz waits `retry_ms` before it asks again, as
// ours does with the transfer time-outs set. An XModem file may have gained its last block's
// padding. With `baud` the relay paces the line at baud / 10 bytes a second each way and our
// port is set to that speed.
Outcome SendThroughDamage(const serline::testing::ConfigHome& home, int port, Road road,
                          const std::vector<uint8_t>& data, const serline::testing::Damage& forth,
                          const serline::testing::Damage& back, int retry_ms,
                          Protocol protocol = Protocol::kZmodem, int baud = 0);

}  // namespace serline::test
