// Queries that concern the module as a whole: identity, versions, network interfaces, time,
// sockets, routes and alerts.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "codes.h"
#include "common/byteorder.h"
#include "handlers.h"
#include "queries.h"
#include "query_exchange.h"
#include "slots.h"

namespace cfglink {
namespace {

constexpr Field kInt16[] = {{0, 0, Take::kU16ToInt}};
constexpr Field kFlag16[] = {{0, 0, Take::kU16Flag}};
constexpr Field kIntByte[] = {{0, 0, Take::kU8ToInt}};
constexpr Field kByte[] = {U8(0)};
constexpr Field kWord[] = {U32(0)};
constexpr Field kTwoWords[] = {U32(0), U32(4)};
constexpr Field kAddress[] = {Bytes(0, 4)};
constexpr Field kTwoAddresses[] = {Bytes(0, 4), Bytes(4, 4)};
constexpr Field kMac[] = {Bytes(0, 6)};
constexpr Field kName[] = {Text(0, 40)};

constexpr Field kFsInfo[] = {U32(0), Text(4, 44)};
constexpr Field kAPInfo[] = {Text(0, 40), U32(40), U16(44), U8(46),
                             U8(47),      U8(48),  U8(49),  U32(52)};  // 50 and 51 untouched
constexpr Field kKernelInfo[] = {U32(0), U32(4), U32(8), U16(12), U16(14)};
constexpr Field kDeviceTime[] = {U16(0), U16(2), U16(4), U16(6), U16(8), U16(10), U16(12), U16(14)};
constexpr Field kIPLocation[] = {Text(0, 40), U16(40), U16(42)};
// The second and third texts trade places between the wire and the record.
constexpr Field kSNMPConfig[] = {
    U8(0), Text(4, 40), {84, 44, Take::kText, 40}, {44, 84, Take::kText, 40}, Text(124, 40)};
constexpr Field kMailAlertConfig[] = {Text(0, 40),  U32(40),      Text(44, 64), Text(108, 64),
                                      Text(172, 64), Text(236, 64), Text(300, 64)};
constexpr Field kPHYStatus[] = {U8(0), U8(1), U16(2), U8(4), U8(5), U8(6), U8(7)};
constexpr Field kGraArpConfig[] = {U8(0), U8(1), U16(2)};
constexpr Field kAlertConfig[] = {U16(0), U16(2), U16(4)};
// Byte 15 is not taken: it stays 0 from the zeroing of the list.
constexpr Field kNetstatEntry[] = {Bytes(0, 4), Bytes(4, 4), U16(8),  U16(10),
                                   U8(12),      U8(13),      U8(14)};
constexpr Field kIfConfigEntry[] = {U16(0), U16(2), Bytes(4, 4), Bytes(8, 4), Bytes(12, 4)};

// The layouts give offsets as bare numbers. If one of these members moved, the build would stop
// here rather than decode into the wrong bytes.
static_assert(offsetof(APInfo, size) == 52 && offsetof(FsInfo, header) == 4);
static_assert(offsetof(SNMPConfig, text) == 4 && offsetof(MailAlertConfig, texts) == 44);

using A = Argument;
// The size column is the caller's output, not the wire size: code 36 reads one byte but fills an
// int. It matters where the last column is true, as GetRecord then zeroes that many bytes on
// failure. Codes 19 and 23 share a layout, yet only 19 clears its int.
constexpr RecordQuery kRecordQueries[] = {
    {16, 60, A::kNone, kName, 40, false},
    {17, 68, A::kNone, kFsInfo, sizeof(FsInfo), false},
    {18, 22, A::kNone, kFlag16, sizeof(int), false},
    {19, 22, A::kNone, kInt16, sizeof(int), true},
    {21, 76, A::kNone, kAPInfo, sizeof(APInfo), false},
    {22, 36, A::kNone, kKernelInfo, sizeof(KernelInfo), false},
    {23, 22, A::kNone, kInt16, sizeof(int), false},
    {24, 22, A::kNone, kInt16, sizeof(int), false},
    {25, 22, A::kNone, kInt16, sizeof(int), true},
    {26, 36, A::kNone, kDeviceTime, sizeof(DeviceTime), true},
    {27, 60, A::kNone, kName, 40, true},
    {28, 28, A::kNone, kTwoWords, 2 * sizeof(int), true},
    {33, 24, A::kIfIndex, kAddress, 4, false},
    {34, 24, A::kIfIndex, kAddress, 4, false},
    {35, 24, A::kIfIndex, kAddress, 4, false},
    {36, 21, A::kIfIndex, kIntByte, sizeof(int), false},
    {37, 64, A::kIfIndex, kIPLocation, sizeof(IPLocation), false},
    {39, 28, A::kIfIndex, kTwoAddresses, 8, true},
    {40, 184, A::kNone, kSNMPConfig, sizeof(SNMPConfig), true},
    {41, 384, A::kNone, kMailAlertConfig, sizeof(MailAlertConfig), true},
    {42, 32, A::kByte, kPHYStatus, sizeof(PHYStatus), true},
    {43, 28, A::kIfIndex, kMac, 6, false},
    {46, 26, A::kNone, kGraArpConfig, sizeof(GraArpConfig), false},
    {82, 28, A::kNone, kAlertConfig, sizeof(AlertConfig), true},
    {100, 28, A::kNone, kTwoWords, 2 * sizeof(int), true},
    {101, 21, A::kNone, kByte, 1, true},
    {102, 24, A::kNone, kWord, sizeof(int), false},
};

Layout EntryLayout(int code) { return code == 38 ? Layout(kIfConfigEntry) : Layout(kNetstatEntry); }

// Rows are compared one by one, so their order is free. An unlisted code gives null, which
// GetRecord reports as an argument error.
const RecordQuery* FindRecordQuery(int code) {
  for (const RecordQuery& q : kRecordQueries)
    if (q.code == code) return &q;
  return nullptr;
}

// The entries of a list reply: n of them (at most max), each decoded into the caller's list at
// position at + i. kMismatch when the reply holds fewer entries than it counts.
int TakeEntries(const QueryReply& reply, const ListCall& call, int at, int* taken) {
  // Callers check for the 4 leading bytes before this read. With max 50 and at 48, a reply
  // counting 5 gives n = 2, and the size check below then asks for 4 + 2 * 16 = 36 bytes.
  const int n = std::min<int>(call.max - at, kit::GetU16LE(reply.data()));
  if (!reply.Holds(4 + n * kListEntrySize)) return kMismatch;
  auto* list = static_cast<uint8_t*>(call.list);
  for (int i = 0; i < n; ++i)
    DecodeRecord(EntryLayout(call.code), reply.data() + 4 + i * kListEntrySize,
                 list + (at + i) * kListEntrySize);
  *taken = n;
  return kSuccess;
}

int ListRequest(const QueryContext& q, int code, int wanted, int start, QueryReply& reply) {
  uint8_t payload[4];
  // The two fields differ in byte order: a wanted count of 100 goes out as 00 64, a start of 40 as
  // 28 00.
  kit::PutU16BE(payload, static_cast<uint16_t>(wanted));
  kit::PutU16LE(payload + 2, static_cast<uint16_t>(start));
  // Only the paged query sends the start index.
  return Exchange(q, code, std::span(payload, code == 29 ? 4 : 2), kMaxQueryReply, reply);
}

}  // namespace

// Sends the argument in the form the table row names, then decodes the reply into the caller's
// record. That output stays untouched until the exchange has succeeded and the reply has proved
// long enough for the layout.
int QueryRecord(const QueryContext& q, void* first, void*) {
  const auto& call = *static_cast<const RecordCall*>(first);
  const RecordQuery& query = call.query;
  uint8_t payload[2] = {};
  int len = 0;
  if (query.argument == Argument::kIfIndex) {
    kit::PutU16LE(payload, static_cast<uint16_t>(call.argument));
    len = 2;
  } else if (query.argument == Argument::kByte) {
    // Cut to its low byte without a check, so 257 is sent as 1.
    payload[0] = static_cast<uint8_t>(call.argument);
    len = 1;
  }
  QueryReply reply;
  int r = Exchange(q, query.code, std::span(payload, len), query.cap, reply);
  if (r != kSuccess) return r;
  if (!reply.Holds(WireSize(query.layout))) return kMismatch;
  DecodeRecord(query.layout, reply.data(), call.out);
  return kSuccess;
}

int QueryList(const QueryContext& q, void* first, void*) {
  const auto& call = *static_cast<const ListCall*>(first);
  QueryReply reply;
  int r = ListRequest(q, call.code, call.max, 0, reply);
  if (r != kSuccess) return r;
  if (!reply.Holds(4)) return kMismatch;
  // Cleared only once the head of a reply is there, so a failed exchange leaves the caller's list
  // as it was. Entries past the reply's count stay zero.
  std::memset(call.list, 0, static_cast<size_t>(call.max) * kListEntrySize);
  int n = 0;
  r = TakeEntries(reply, call, 0, &n);
  if (r == kSuccess) *call.count = n;
  return r;
}

// Gathers the socket list over several requests, each asking for the room that is left. The list
// is cleared before the first one; if a later page fails, earlier entries stay in it but the count
// is not written.
int QueryNetstatPaged(const QueryContext& q, void* first, void*) {
  const auto& call = *static_cast<const ListCall*>(first);
  std::memset(call.list, 0, static_cast<size_t>(call.max) * kListEntrySize);
  int got = 0;
  int start = 0;
  QueryReply reply;
  for (;;) {
    int r = ListRequest(q, 29, call.max - got, start, reply);
    if (r != kSuccess) return r;
    if (!reply.Holds(4)) return kMismatch;
    int n = 0;
    r = TakeEntries(reply, call, got, &n);
    if (r != kSuccess) return r;
    got += n;
    // Each round brings at least one entry, so the pages end after at most max requests.
    const uint16_t continuation = kit::GetU16LE(reply.data() + 2);
    // A continuation of 0 marks the last page. The n == 0 test ends the loop for a reply that
    // names a continuation but brings no entry.
    if (continuation == 0 || got >= call.max || n == 0) break;
    // The continuation is one below the next start: after 40 entries with continuation 39, the
    // next request starts at 40 and, for a max of 100, wants 60.
    start = continuation + 1;
  }
  *call.count = got;
  return kSuccess;
}

// RoutingCall carries no maximum, so the caller's list must have room for kMaxRoutes entries. The
// count is written last and stays as it was on failure.
int QueryRouting(const QueryContext& q, void* first, void*) {
  const auto& call = *static_cast<const RoutingCall*>(first);
  const uint8_t zeros[4] = {};
  QueryReply reply;
  int r = Exchange(q, 115, zeros, 664, reply);
  if (r != kSuccess) return r;
  if (!reply.Holds(4)) return kMismatch;
  // The count stands in the second byte, not the first.
  const int n = std::min<int>(reply.data()[1], kMaxRoutes);
  if (!reply.Holds(4 + n * static_cast<int>(sizeof(RouteEntry)))) return kMismatch;
  // The entries are copied as received, without a layout, so RouteEntry must match the wire byte
  // for byte.
  std::memcpy(call.list, reply.data() + 4, n * sizeof(RouteEntry));
  *call.count = n;
  return kSuccess;
}

// The address goes out high byte first. The reply is a status byte followed by the value, so a
// length of 4 needs 5 bytes; neither output is written when the reply is shorter.
int QueryMemValue(const QueryContext& q, void* first, void*) {
  const auto& call = *static_cast<const MemoryCall*>(first);
  uint8_t payload[6];
  kit::PutU32BE(payload, call.address);
  payload[4] = static_cast<uint8_t>(call.kind);
  payload[5] = static_cast<uint8_t>(call.length);
  QueryReply reply;
  int r = Exchange(q, 31, payload, 37, reply);
  if (r != kSuccess) return r;
  if (!reply.Holds(1 + call.length)) return kMismatch;
  *call.status = static_cast<char>(reply.data()[0]);
  std::memcpy(call.data, reply.data() + 1, static_cast<size_t>(call.length));
  return kSuccess;
}

int GetRecord(DeviceHandle h, int code, int argument, void* out) {
  AttachSlot* slot = AttachedSlot(h);
  const RecordQuery* query = FindRecordQuery(code);
  if (slot == nullptr || out == nullptr || query == nullptr) return DSC_ERR_ARGUMENT;
  if (query->argument == Argument::kIfIndex && (argument < 0 || argument > kMaxIfIndex))
    return DSC_ERR_ARGUMENT;
  RecordCall call{*query, argument, out};
  int r = DispatchQuery(code, *slot->record, &call, nullptr, slot->settings);
  // Reached only past the argument checks, so a rejected call leaves the output untouched. A reply
  // too short for the layout counts as a failure too.
  if (r != kSuccess && query->always) std::memset(out, 0, query->size);
  return MapResult(r);
}

int GetList(DeviceHandle h, int code, int max, int* count, void* list) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr || count == nullptr || list == nullptr) return DSC_ERR_ARGUMENT;
  // The bound keeps the clearing in the handlers to at most 256 * 16 = 4096 bytes and the wanted
  // count within its 16-bit field.
  if (max < 1 || max > kMaxListEntries) return DSC_ERR_ARGUMENT;
  ListCall call{code, max, count, list};
  int r = DispatchQuery(code, *slot->record, &call, nullptr, slot->settings);
  // The interface list reports its count also after a failure.
  if (r != kSuccess && code == 38) *count = 0;
  return MapResult(r);
}

}  // namespace cfglink
