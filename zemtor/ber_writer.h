// BER encoding primitives (X.690) of the SNMP client. Each appends one element to the buffer and
// fails, leaving the buffer unusable for the message, when the element cannot be encoded.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pdu.h"

namespace zemtor {

using Bytes = std::vector<uint8_t>;

// Shortest length form: one byte below 128, 0x81 n below 256, else 0x82 hi lo.
bool BerEncodeLength(Bytes& out, size_t length);
bool BerEncodeHeader(Bytes& out, uint8_t tag, size_t length);
// Always four bytes (tag, 0x82, hi, lo), whatever the length.
bool BerEncodeSequenceHeader(Bytes& out, uint8_t tag, size_t length);

bool BerEncodeInteger(Bytes& out, uint8_t tag, int32_t value);
bool BerEncodeUnsigned(Bytes& out, uint8_t tag, uint32_t value);
bool BerEncodeCounter64(Bytes& out, uint8_t tag, uint64_t value);
bool BerEncodeOid(Bytes& out, uint8_t tag, const Oid& oid);
bool BerEncodeOctets(Bytes& out, uint8_t tag, std::string_view bytes);
// The first byte of the value is the count of unused bits in the last byte (0..7).
bool BerEncodeBitString(Bytes& out, uint8_t tag, std::string_view bytes);
bool BerEncodeNull(Bytes& out, uint8_t tag);

}  // namespace zemtor
