// SNMP messages: a PDU record with its community and version, to and from the bytes of one
// datagram.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ber_writer.h"
#include "pdu.h"

namespace zemtor {

constexpr size_t kMaxMessage = 4500;      // the largest datagram sent or received
constexpr size_t kMaxCommunityIn = 255;   // longest community accepted in a response
constexpr size_t kMaxOidLength = 128;     // most sub-identifiers accepted in a response

// Encodes the whole message; fails when a binding cannot be encoded or the message exceeds
// kMaxMessage.
bool EncodeMessage(int version, std::string_view community, const PduRecord& pdu, Bytes& out);

// Decodes a GetResponse into pdu (type, ids, bindings); other PDU types and any malformed or
// truncated element fail. Unknown value types are reported and kept without a value.
bool DecodeMessage(PduRecord& pdu, std::span<const uint8_t> bytes);

}  // namespace zemtor
