/*
 * Builds PDU records in memory: a record gets its type, bindings are appended in message order,
 * and a binding may then take an INTEGER in place of its default NULL.
 */
#include "pdu.h"

namespace zemtor {

std::unique_ptr<PduRecord> CreatePdu(int type) {
  auto pdu = std::make_unique<PduRecord>();
  pdu->type = type;
  return pdu;
}

// The returned reference points into the vector, so a later append to the same record may
// invalidate it; fill the binding in first.
VarBind& AppendVarBind(PduRecord& pdu, const uint32_t* oid, size_t count) {
  VarBind& binding = pdu.bindings.emplace_back();
  binding.oid.assign(oid, oid + count);
  return binding;
}

void SetIntegerValue(VarBind& binding, int32_t value) {
  binding.type = asn::kInteger;
  binding.value = value;
}

int CompareOid(const uint32_t* a, const uint32_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace zemtor
