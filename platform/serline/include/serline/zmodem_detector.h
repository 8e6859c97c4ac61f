// Recognises the header with which a ZModem sender opens a transfer (ZRQINIT, binary or hex) in
// the bytes a terminal receives, so that the terminal can start the receive. One detector per
// port; fed on the port's receive thread, reset by the terminal while that thread is paused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serline/xfer_crc.h"

namespace serline {

struct ZmodemDetector {
  bool star_seen = false;
  bool zdle_seen = false;
  bool collecting = false;
  uint8_t kind = 0;  // 'A' binary, 'B' hex
  int count = 0;
  uint8_t header[100] = {};
};

// Feeds one run of received bytes; true when a ZRQINIT header with a good CRC ended in it (the
// detector then stays collecting until it is reset).
bool ScanZmodemHeader(ZmodemDetector& detector, const uint8_t* bytes, size_t length);
void ResetZmodemDetector(ZmodemDetector& detector);
// Un-escapes `count` collected bytes (ZDLE x -> x ^ 0x40) into at most `maximum`; how many.
int ZdleDecode(const uint8_t* collected, int count, uint8_t* out, int maximum);
// The value of two hex digits (either case), or -1.
int HexByteValue(char high, char low);

}  // namespace serline
