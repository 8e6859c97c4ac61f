// SNMP PDU records and their variable bindings, as the monitor builds and reads them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zemtor {

// Tags of the universal, application and context types the client knows.
namespace asn {
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kObjectId = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kIpAddress = 0x40;
constexpr uint8_t kCounter32 = 0x41;
constexpr uint8_t kGauge32 = 0x42;
constexpr uint8_t kTimeTicks = 0x43;
constexpr uint8_t kOpaque = 0x44;
constexpr uint8_t kNsapAddress = 0x45;
constexpr uint8_t kCounter64 = 0x46;
constexpr uint8_t kUInteger32 = 0x47;
constexpr uint8_t kNoSuchObject = 0x80;
constexpr uint8_t kNoSuchInstance = 0x81;
constexpr uint8_t kEndOfMibView = 0x82;

constexpr uint8_t kGetRequest = 0xA0;
constexpr uint8_t kGetNextRequest = 0xA1;
constexpr uint8_t kGetResponse = 0xA2;
constexpr uint8_t kSetRequest = 0xA3;
constexpr uint8_t kTrap = 0xA4;
constexpr uint8_t kGetBulkRequest = 0xA5;
}  // namespace asn

using Oid = std::vector<uint32_t>;

// The value of a binding: none, INTEGER, a 32-bit unsigned type, Counter64, the bytes of an
// octet-string type (also BIT STRING), or an OBJECT IDENTIFIER.
using VarValue = std::variant<std::monostate, int32_t, uint32_t, uint64_t, std::string, Oid>;

struct VarBind {
  Oid oid;
  uint8_t type = asn::kNull;
  VarValue value;
};

struct PduRecord {
  sockaddr_in peer{};  // a request's destination, a response's sender
  int type = asn::kGetRequest;
  int32_t request_id = 0;
  int32_t error_status = -1;
  int32_t error_index = -1;
  std::vector<VarBind> bindings;  // in message order
};

std::unique_ptr<PduRecord> CreatePdu(int type);

// Appends a binding with a copy of the OID and no value (NULL).
VarBind& AppendVarBind(PduRecord& pdu, const uint32_t* oid, size_t count);

void SetIntegerValue(VarBind& binding, int32_t value);

// Compares count sub-identifiers as unsigned numbers: -1, 0 or 1.
int CompareOid(const uint32_t* a, const uint32_t* b, size_t count);

}  // namespace zemtor
