// Per-port queries (serial ports, IP filter, PPP) and the digital I/O queries.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "codes.h"
#include "handlers.h"
#include "queries.h"
#include "query_exchange.h"
#include "slots.h"

namespace cfglink {
namespace {

constexpr Field kOneByte[] = {U8(0)};
constexpr Field kIntByte[] = {{0, 0, Take::kU8ToInt}};
constexpr Field kLow16[] = {U16(0)};  // the low half of a 4-byte record
constexpr Field kPortName[] = {{0, 0, Take::kTextOnly, 16}};
constexpr Field kSerialIOCtl[] = {U32(0), U8(4), U8(5)};  // 6 and 7 stay 0
constexpr Field kSerialDataCount[] = {U32(0), U32(4), U32(8), U32(12)};
constexpr Field kDataPackingConfig[] = {U8(0), U8(1), U8(2), U8(3), U32(4)};
constexpr Field kTCPServerModeConfig[] = {U16(0), U16(2), U8(4), Bytes(5, 3)};
constexpr Field kTCPClientModeConfig[] = {Text(0, 40), Text(40, 40), Text(80, 40), Text(120, 40),
                                          U16(160),    U16(162),     U16(164),     U16(166),
                                          U8(168),     Bytes(169, 3)};
constexpr Field kUDPModeConfig[] = {Bytes(0, 48), U16(48), Bytes(50, 2)};
constexpr Field kPortAlertConfig[] = {U8(0), U8(1), U8(2), U8(3)};
constexpr Field kRaw12[] = {Bytes(0, 12)};
constexpr Field kRaw16[] = {Bytes(0, 16)};

static_assert(offsetof(TCPClientModeConfig, ports) == 160 &&
              offsetof(TCPClientModeConfig, value) == 168);
static_assert(offsetof(UDPModeConfig, value) == 48 && offsetof(DataPackingConfig, value) == 4);

constexpr int kAny = INT_MIN;
constexpr int kAll = INT_MAX;
// The IP filter takes any index: it is sent as its low byte, and only 0 asks for the whole table.
constexpr PortQuery kPortQueries[] = {
    {49, 152, true, 0, 0, kMaxPorts, 8, 8, kSerialIOCtl, true},
    {50, 40, true, 0, 0, kMaxPorts, 1, 1, kOneByte, true},
    {54, 280, false, 0, 0, kMaxPorts, 16, 16, kSerialDataCount, true},
    {53, 40, false, 0, 0, kMaxPorts, 1, 1, kOneByte, true},
    {52, 40, true, 0, 0, kMaxPorts, 1, 1, kOneByte, true},
    // A name takes its bytes up to the zero; the caller's bytes behind it stay as they were.
    {55, 280, false, 0, 0, kMaxPorts, 16, 16, kPortName, false},
    {65, 40, false, 0, 0, kMaxPorts, 1, sizeof(int), kIntByte, true},
    {66, 152, false, 1, 0, kMaxPorts, 8, 8, kDataPackingConfig, true},
    {68, 88, false, 0, 0, kMaxPorts, 4, 2, kLow16, true},
    {69, 88, false, 0, 0, kMaxPorts, 4, 2, kLow16, true},
    {70, 40, false, 0, 0, kMaxPorts, 1, 1, kOneByte, true},
    {71, 152, false, 0, 0, kMaxPorts, 8, 8, kTCPServerModeConfig, true},
    {72, 196, false, 0, 1, kMaxPorts, 172, 172, kTCPClientModeConfig, true},
    {73, 858, false, 0, 0, kMaxPorts, 52, 52, kUDPModeConfig, true},
    {81, 216, false, 0, kAny, kAll, 12, 12, kRaw12, true},
    {83, 88, false, 0, 0, kMaxPorts, 4, 4, kPortAlertConfig, true},
    {113, 216, false, 3, 0, kMaxPorts, 12, 12, kRaw12, true},
    {114, 280, false, 3, 0, kMaxPorts, 16, 16, kRaw16, true},
};

const PortQuery* FindPortQuery(int code) {
  for (const PortQuery& q : kPortQueries)
    if (q.code == code) return &q;
  return nullptr;
}

}  // namespace

int QueryPorts(const QueryContext& q, void* first, void*) {
  const auto& call = *static_cast<const PortCall*>(first);
  const PortQuery& query = call.query;
  uint8_t payload[kMaxQueryPayload] = {static_cast<uint8_t>(call.port)};
  int len = 1;
  if (query.mode) payload[len++] = static_cast<uint8_t>(call.mode);
  len += query.zeros;
  QueryReply reply;
  int r = Exchange(q, query.code, std::span(payload, len), query.cap, reply);
  if (r != kSuccess) return r;
  if (!reply.Holds(4)) return kMismatch;
  // All ports: as many records as the reply counts, up to 16; one port: the first record.
  const int n = call.port == 0 ? std::min<int>(reply.data()[1], kMaxPorts) : 1;
  if (!reply.Holds(4 + n * query.record)) return kMismatch;
  if (call.enabled != nullptr) *call.enabled = reply.data()[2];
  auto* out = static_cast<uint8_t*>(call.out);
  for (int i = 0; i < n; ++i) {
    uint8_t* entry = out + i * query.stride;
    if (query.zero_first) std::memset(entry, 0, query.stride);
    DecodeRecord(query.layout, reply.data() + 4 + i * query.record, entry);
  }
  return kSuccess;
}

int QueryDIO(const QueryContext& q, void* first, void*) {
  const auto& call = *static_cast<const DioCall*>(first);
  const uint8_t payload[3] = {static_cast<uint8_t>(call.end > 1 ? 1 : 0),
                              static_cast<uint8_t>(call.first), static_cast<uint8_t>(call.end)};
  QueryReply reply;
  int r = Exchange(q, call.code, payload, 24, reply);
  if (r != kSuccess) return r;
  if (!reply.Holds(4)) return kMismatch;
  // One mask byte: each channel's bit in place; channels 8 and above read 0. The frame keeps end
  // within the limit (at most 9), so the shift stays inside an unsigned int.
  const unsigned mask = reply.data()[3];
  for (int c = call.first; c < call.end; ++c)
    call.values[c - call.first] = static_cast<int>(mask & (1u << c));
  return kSuccess;
}

int GetPorts(DeviceHandle h, int code, int port, int mode, void* out, int* enabled) {
  AttachSlot* slot = AttachedSlot(h);
  const PortQuery* query = FindPortQuery(code);
  if (slot == nullptr || out == nullptr || query == nullptr) return DSC_ERR_ARGUMENT;
  if (code == 81 && enabled == nullptr) return DSC_ERR_ARGUMENT;
  if (port < query->lowest || port > query->highest) return DSC_ERR_ARGUMENT;
  PortCall call{*query, port, mode, out, enabled};
  return MapResult(DispatchQuery(code, *slot->record, &call, nullptr, slot->settings));
}

int GetDio(DeviceHandle h, int code, int first, int end, int* values) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr || values == nullptr) return DSC_ERR_ARGUMENT;
  // Both bounds are checked on their own as well, so that no negative channel is ever shifted.
  if (first < 0 || end < 0 || end > slot->dio_limit || first > slot->dio_limit - end)
    return DSC_ERR_ARGUMENT;
  DioCall call{code, first, end, values};
  return MapResult(DispatchQuery(code, *slot->record, &call, nullptr, slot->settings));
}

}  // namespace cfglink
