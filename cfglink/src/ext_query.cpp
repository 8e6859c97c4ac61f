// The extended queries over UDP: the request is a query header for command 87 with the sub-code
// at 24 and up to two argument bytes at 28; the answer stands from reply offset 28.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "codes.h"
#include "common/byteorder.h"
#include "ext.h"
#include "mask.h"
#include "query_frame.h"
#include "slots.h"

using namespace cfglink;

namespace cfglink {
namespace {

constexpr int kExtQueryHead = 28;
constexpr int kExtQueryWithArgs = 32;
constexpr int kMaxExtReply = 280;

int QueryExt(const QueryContext& q, uint32_t sub_code, ExtQueryCall& call) {
  uint8_t request[kExtQueryWithArgs] = {};
  const int len = call.arg_count > 0 ? kExtQueryWithArgs : kExtQueryHead;
  PutQueryHeader(request, kExtCommand, len - kQueryHeaderSize, q.rec);
  request[kQueryHeaderSize] = 1;
  PutSubCode(request + 24, sub_code);
  std::copy(call.args, call.args + call.arg_count, request + kExtQueryHead);
  ReplyBuffer reply{call.reply, call.cap};
  int r = QueryDevice(kExtCommand, q.set, q.ip, request, len, reply, q.s);
  if (r == kSuccess && reply.len < call.need) return kMismatch;
  return r;
}

struct ExtQueryRow {
  uint32_t sub_code;
  ExtQueryHandler handler;
};
// Rows are searched in order; the first row with the sub-code wins.
constexpr ExtQueryRow kExtQueryTable[] = {
    {kExtStrengthLed, QueryExt},  {kExtRfc2217, QueryExt},        {kExtNetSelect, QueryExt},
    {kExtWlanNetworkType, QueryExt}, {kExtWlanProfile, QueryExt}, {kExtWpaParameter, QueryExt},
    {kExtWlanStrength, QueryExt}, {kExtWlanSpeed, QueryExt},
};

}  // namespace

void PutSubCode(uint8_t* at, uint32_t sub_code) {
  kit::PutU16BE(at, static_cast<uint16_t>(sub_code));
  kit::PutU16BE(at + 2, static_cast<uint16_t>(sub_code >> 16));
}

int DispatchExtQuery(uint32_t sub_code, const DSINFO& rec, ExtQueryCall& call,
                     const LibSettings& s) {
  SocketSet set;
  if (OpenSocketSet(set, false, nullptr) != 1) return kSocketError;
  Reachability reach = ReachabilityFor(rec);
  for (const ExtQueryRow& row : kExtQueryTable)
    if (row.sub_code == sub_code)
      return row.handler(QueryContext{set, rec.reply_address, rec, s}, sub_code, call);
  return kStatus251;
}

}  // namespace cfglink

namespace {

// The frame of an extended query: handle and pointer checks, then the query; take(reply) copies
// the answer on success. The reply buffer is wiped: it may hold WPA parameters.
template <typename Take>
int ExtQuery(DeviceHandle h, bool pointers_ok, uint32_t sub_code, std::initializer_list<int> args,
             int cap, int need, Take&& take) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr || !pointers_ok) return DSC_ERR_ARGUMENT;
  uint8_t reply[kMaxExtReply];
  ExtQueryCall call{static_cast<int>(args.size()), {}, reply, cap, need};
  int i = 0;
  for (int arg : args) call.args[i++] = static_cast<uint8_t>(arg);
  int r = DispatchExtQuery(sub_code, *slot->record, call, slot->settings);
  if (r == kSuccess) take(reply + kExtQueryHead);
  WipeSecret(reply, sizeof reply);
  return MapResult(r);
}

// A one-byte answer at reply offset 28; reply buffer 32 bytes.
int ByteQuery(DeviceHandle h, uint32_t sub_code, int* value) {
  return ExtQuery(h, value != nullptr, sub_code, {}, 32, kExtQueryHead + 1,
                  [&](const uint8_t* answer) { *value = answer[0]; });
}

// A u32 answer at reply offset 28, copied unchanged.
int WordQuery(DeviceHandle h, uint32_t sub_code, int* value) {
  return ExtQuery(h, value != nullptr, sub_code, {}, 32, kExtQueryHead + 4,
                  [&](const uint8_t* answer) { std::memcpy(value, answer, 4); });
}

}  // namespace

extern "C" {

int dsc_GetWLANStrengthLEDFunction(DeviceHandle h, int* value) {
  return ByteQuery(h, kExtStrengthLed, value);
}

int dsc_GetRFC2217Config(DeviceHandle h, int port, uint16_t* tcp_port) {
  if (port < 1 || port > 16) return DSC_ERR_ARGUMENT;
  return ExtQuery(h, tcp_port != nullptr, kExtRfc2217, {port}, 36, 34,
                  [&](const uint8_t* answer) { *tcp_port = kit::GetU16BE(answer + 4); });
}

int dsc_GetNetSelect(DeviceHandle h, int* value) { return ByteQuery(h, kExtNetSelect, value); }

int dsc_GetWlanNetworkType(DeviceHandle h, int* type) {
  return ByteQuery(h, kExtWlanNetworkType, type);
}

int dsc_GetWlanProfile(DeviceHandle h, int a, int b, WlanProfile* p) {
  return ExtQuery(h, p != nullptr, kExtWlanProfile, {a, b}, 96, kExtQueryHead + 68,
                  [&](const uint8_t* answer) {
                    std::memcpy(p, answer, sizeof *p);
                    p->value = kit::GetU16BE(answer + 34);
                  });
}

int dsc_GetWPAParameter(DeviceHandle h, int a, int b, WPAParameter* p) {
  return ExtQuery(h, p != nullptr, kExtWpaParameter, {a, b}, 280, kExtQueryHead + 252,
                  [&](const uint8_t* answer) { std::memcpy(p, answer, sizeof *p); });
}

int dsc_GetWlanStrength(DeviceHandle h, int* value) {
  return WordQuery(h, kExtWlanStrength, value);
}

int dsc_GetWlanSpeed(DeviceHandle h, int* value) { return WordQuery(h, kExtWlanSpeed, value); }

}  // extern "C"
