// The 20-byte header of every UDP query and its reply.
#pragma once

#include <cstdint>
#include <cstring>

#include "cfglink.h"
#include "common/byteorder.h"
#include "socket_set.h"

namespace cfglink {

// Writes the header for a request of 20 + payload bytes to the module of rec: command, status 0,
// total length big-endian, sequence 0, the module's DeviceKey.
inline void PutQueryHeader(uint8_t* buf, int command, int payload, const DSINFO& rec) {
  buf[0] = static_cast<uint8_t>(command);
  buf[1] = 0;
  kit::PutU16BE(buf + 2, static_cast<uint16_t>(kQueryHeaderSize + payload));
  kit::PutU32LE(buf + 4, 0);
  kit::PutU32LE(buf + 8, rec.ap_id);
  kit::PutU16LE(buf + 12, rec.model_id);
  std::memcpy(buf + 14, rec.mac, 6);
}

}  // namespace cfglink
