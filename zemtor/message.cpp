/*
 * Builds a message from the inside out and reads one from the outside in. EncodeMessage encodes
 * the bindings, then the PDU body, then version, community and PDU, since each header needs the
 * size of what it encloses. DecodeMessage opens a BerReader for each nested level and requires
 * every level to be used up exactly. A binding's type tag picks both the codec and the variant
 * alternative that holds its value. When either function fails, its output may be partly written
 * and must be dropped.
 */
#include "message.h"

#include <cstdio>

#include "ber_reader.h"

namespace zemtor {
namespace {

// Null when the binding holds another alternative than the one asked for; EncodeValue then fails
// instead of sending a value that does not match its tag.
template <typename T>
const T* ValueAs(const VarBind& binding) {
  return std::get_if<T>(&binding.value);
}

bool EncodeValue(Bytes& out, const VarBind& b) {
  switch (b.type) {
    case asn::kInteger:
      if (auto v = ValueAs<int32_t>(b)) return BerEncodeInteger(out, b.type, *v);
      return false;
    case asn::kBitString:
      if (auto v = ValueAs<std::string>(b)) return BerEncodeBitString(out, b.type, *v);
      return false;
    case asn::kOctetString:
    case asn::kIpAddress:
    case asn::kOpaque:
    case asn::kNsapAddress:
      if (auto v = ValueAs<std::string>(b)) return BerEncodeOctets(out, b.type, *v);
      return false;
    // These tags go out with a length of zero, so whatever the value holds is ignored.
    case asn::kNull:
    case asn::kNoSuchObject:
    case asn::kNoSuchInstance:
    case asn::kEndOfMibView:
      return BerEncodeNull(out, b.type);
    case asn::kObjectId:
      if (auto v = ValueAs<Oid>(b)) return BerEncodeOid(out, b.type, *v);
      return false;
    case asn::kCounter32:
    case asn::kGauge32:
    case asn::kTimeTicks:
    case asn::kUInteger32:
      if (auto v = ValueAs<uint32_t>(b)) return BerEncodeUnsigned(out, b.type, *v);
      return false;
    case asn::kCounter64:
      if (auto v = ValueAs<uint64_t>(b)) return BerEncodeCounter64(out, b.type, *v);
      return false;
    default:
      return false;
  }
}

bool EncodeVarBind(Bytes& out, const VarBind& binding) {
  // Built apart, so that its size is known for the header and out gets nothing when the name or
  // the value fails.
  Bytes content;
  if (!BerEncodeOid(content, asn::kObjectId, binding.oid) || !EncodeValue(content, binding)) {
    return false;
  }
  if (!BerEncodeSequenceHeader(out, asn::kSequence, content.size())) return false;
  out.insert(out.end(), content.begin(), content.end());
  return true;
}

// Reads a binding's value by its tag. A value that breaks its type's limits is kept as none.
void DecodeValue(VarBind& b, std::span<const uint8_t> content) {
  // The cases below assign only on success, so an INTEGER of five bytes, for example, leaves the
  // binding without a value. Nothing is returned: a bad value does not make the message fail,
  // unlike a bad name or a broken length.
  b.value = std::monostate{};
  switch (b.type) {
    case asn::kInteger:
      if (int32_t v = 0; BerDecodeInteger(content, v)) b.value = v;
      break;
    case asn::kOctetString:
    case asn::kIpAddress:
    case asn::kOpaque:
    case asn::kNsapAddress:
      if (std::string v; BerDecodeOctets(content, kMaxMessage, v)) b.value = std::move(v);
      break;
    case asn::kNull:
    case asn::kNoSuchObject:
    case asn::kNoSuchInstance:
    case asn::kEndOfMibView:
      break;
    case asn::kObjectId:
      if (Oid v; BerDecodeOid(content, kMaxOidLength, v)) b.value = std::move(v);
      break;
    case asn::kCounter32:
    case asn::kGauge32:
    case asn::kTimeTicks:
    case asn::kUInteger32:
      if (uint32_t v = 0; BerDecodeUnsigned(content, v)) b.value = v;
      break;
    case asn::kCounter64:
      if (uint64_t v = 0; BerDecodeCounter64(content, v)) b.value = v;
      break;
    default:
      // The binding stays in the list, so those after it keep their positions.
      std::fprintf(stderr, "bad type returned (%x)\n", b.type);
      break;
  }
}

bool DecodeVarBind(PduRecord& pdu, BerReader& list) {
  std::span<const uint8_t> content, name, value;
  if (!list.Expect(asn::kSequence, content)) return false;
  BerReader binding(content);
  VarBind b;
  // A binding is exactly one name and one value; a third element makes the whole message fail. It
  // joins the list only once it is complete.
  if (!binding.Expect(asn::kObjectId, name) || !BerDecodeOid(name, kMaxOidLength, b.oid) ||
      !binding.ReadElement(b.type, value) || !binding.AtEnd()) {
    return false;
  }
  DecodeValue(b, value);
  pdu.bindings.push_back(std::move(b));
  return true;
}

bool DecodeInteger(BerReader& reader, int32_t& value) {
  std::span<const uint8_t> content;
  return reader.Expect(asn::kInteger, content) && BerDecodeInteger(content, value);
}

}  // namespace

bool EncodeMessage(int version, std::string_view community, const PduRecord& pdu, Bytes& out) {
  Bytes bindings;
  for (const VarBind& b : pdu.bindings) {
    // One binding that cannot be encoded fails the whole message, so a request never goes out with
    // fewer bindings than asked for.
    if (!EncodeVarBind(bindings, b)) return false;
  }
  Bytes body;
  if (!BerEncodeInteger(body, asn::kInteger, pdu.request_id) ||
      !BerEncodeInteger(body, asn::kInteger, pdu.error_status) ||
      !BerEncodeInteger(body, asn::kInteger, pdu.error_index) ||
      !BerEncodeHeader(body, asn::kSequence, bindings.size())) {
    return false;
  }
  body.insert(body.end(), bindings.begin(), bindings.end());

  Bytes message;
  // The PDU type is itself the tag that encloses the body.
  if (!BerEncodeInteger(message, asn::kInteger, version) ||
      !BerEncodeOctets(message, asn::kOctetString, community) ||
      !BerEncodeHeader(message, uint8_t(pdu.type), body.size())) {
    return false;
  }
  message.insert(message.end(), body.begin(), body.end());

  out.clear();
  if (!BerEncodeSequenceHeader(out, asn::kSequence, message.size())) return false;
  out.insert(out.end(), message.begin(), message.end());
  // Checked last because the limit covers the outer header too; an oversized message is already in
  // out when this returns false.
  return out.size() <= kMaxMessage;
}

bool DecodeMessage(PduRecord& pdu, std::span<const uint8_t> bytes) {
  BerReader datagram(bytes);
  std::span<const uint8_t> content;
  // Bytes left over after the outer sequence make the datagram invalid.
  if (!datagram.Expect(asn::kSequence, content) || !datagram.AtEnd()) return false;
  BerReader message(content);

  int32_t version = 0;
  std::span<const uint8_t> community_bytes;
  std::string community;
  if (!DecodeInteger(message, version) ||
      !message.Expect(asn::kOctetString, community_bytes) ||
      !BerDecodeOctets(community_bytes, kMaxCommunityIn, community)) {
    return false;
  }
  if (version < 0 || version > 2) {
    std::fprintf(stderr, "Wrong version: %ld\n", long(version));
    return false;
  }

  uint8_t type = 0;
  if (!message.ReadElement(type, content) || !message.AtEnd()) return false;
  // The monitor only ever waits for answers; anything else from the agent is not one.
  if (type != asn::kGetResponse) return false;
  BerReader body(content);
  // From here on the caller's record is overwritten, so a later failure leaves it with a mix of
  // old and new fields.
  pdu.type = type;
  if (!DecodeInteger(body, pdu.request_id) || !DecodeInteger(body, pdu.error_status) ||
      !DecodeInteger(body, pdu.error_index) || !body.Expect(asn::kSequence, content) ||
      !body.AtEnd()) {
    return false;
  }
  BerReader list(content);
  // Without this, a reused record would carry the bindings of an earlier message in front of the
  // new ones.
  pdu.bindings.clear();
  // An empty list is valid and gives a record without bindings.
  while (!list.AtEnd()) {
    if (!DecodeVarBind(pdu, list)) return false;
  }
  return true;
}

}  // namespace zemtor
