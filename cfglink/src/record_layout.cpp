/*
 * Copies the fields of one reply record into a caller's struct by walking a table of Field rows.
 * DecodeRecord checks no bounds, so its caller must first make sure the reply is long enough;
 * WireSize gives the minimum. Record bytes that no row covers stay as they were.
 */
#include "record_layout.h"

#include <algorithm>
#include <cstring>

#include "common/byteorder.h"

namespace cfglink {
namespace {

int WidthOnWire(const Field& f) {
  switch (f.take) {
    case Take::kU8:
    case Take::kU8ToInt: return 1;
    case Take::kU16:
    case Take::kU16ToInt:
    case Take::kU16Flag: return 2;
    case Take::kU32: return 4;
    default: return f.width;
  }
}

template <typename T>
void Store(uint8_t* at, T value) {
  // memcpy lets the value land at any offset, aligned for T or not.
  std::memcpy(at, &value, sizeof value);
}

// A module may fill a text field to the last byte; the caller still gets a terminated text.
size_t TextLength(const uint8_t* wire, int width) {
  // The last byte is left out of the search, so a 40-byte field without a zero gives 39.
  const void* zero = std::memchr(wire, 0, static_cast<size_t>(width - 1));
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - wire)
              : static_cast<size_t>(width - 1);
}

}  // namespace

int WireSize(Layout layout) {
  int size = 0;
  // Takes the furthest end, not the sum, so gaps count: U8(0) and U32(4) give 8.
  for (const Field& f : layout) size = std::max(size, f.from + WidthOnWire(f));
  return size;
}

void DecodeRecord(Layout layout, const uint8_t* wire, void* record) {
  auto* out = static_cast<uint8_t*>(record);
  for (const Field& f : layout) {
    const uint8_t* in = wire + f.from;
    uint8_t* to = out + f.to;
    switch (f.take) {
      case Take::kU8: *to = *in; break;
      case Take::kU16: Store(to, kit::GetU16LE(in)); break;
      case Take::kU32: Store(to, kit::GetU32LE(in)); break;
      case Take::kBytes: std::memcpy(to, in, f.width); break;
      case Take::kText:
      case Take::kTextOnly: {
        size_t n = TextLength(in, f.width);
        std::memcpy(to, in, n);
        // With 5 characters in a 40-byte field, kText writes 35 zeros and kTextOnly one.
        size_t fill = f.take == Take::kText ? f.width - n : 1;
        std::memset(to + n, 0, fill);
        break;
      }
      case Take::kU8ToInt: Store<int32_t>(to, *in); break;
      case Take::kU16ToInt: Store<int32_t>(to, kit::GetU16LE(in)); break;
      case Take::kU16Flag: Store<int32_t>(to, kit::GetU16LE(in) != 0 ? 1 : 0); break;
    }
  }
}

}  // namespace cfglink
