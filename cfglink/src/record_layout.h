// How the data of a module's reply lands in the caller's records: one row per field, read from the
// wire with explicit byte order and stored at the record's own offset.
#pragma once

#include <cstdint>
#include <span>

namespace cfglink {

enum class Take : uint8_t {
  kU8,         // same width on both sides; multi-byte fields little-endian on the wire
  kU16,
  kU32,
  kBytes,      // width bytes as they stand: addresses, fields passed through
  kText,       // a text field of width bytes: at most width - 1 characters, zero-filled behind
  kTextOnly,   // as kText, but the record's bytes behind the terminating zero are left alone
  kU8ToInt,    // widened into an int
  kU16ToInt,
  kU16Flag,    // an int: 1 for any non-zero value, else 0
};

struct Field {
  uint16_t from;  // offset in the reply data
  uint16_t to;    // offset in the caller's record
  Take take;
  uint16_t width = 0;  // kBytes, kText and kTextOnly
};

using Layout = std::span<const Field>;

constexpr Field U8(uint16_t at) { return {at, at, Take::kU8}; }
constexpr Field U16(uint16_t at) { return {at, at, Take::kU16}; }
constexpr Field U32(uint16_t at) { return {at, at, Take::kU32}; }
constexpr Field Bytes(uint16_t at, uint16_t width) { return {at, at, Take::kBytes, width}; }
constexpr Field Text(uint16_t at, uint16_t width) { return {at, at, Take::kText, width}; }

// The number of reply bytes that the layout reads.
int WireSize(Layout layout);

// Fills the record's fields from wire, which holds at least WireSize(layout) bytes.
void DecodeRecord(Layout layout, const uint8_t* wire, void* record);

}  // namespace cfglink
