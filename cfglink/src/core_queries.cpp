// Module record refresh and locate.
#include <cstring>

#include "codes.h"
#include "common/byteorder.h"
#include "handlers.h"
#include "query_frame.h"

namespace cfglink {
namespace {

constexpr int kSearchReplySize = 24;

bool AllZero(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

}  // namespace

// Zero fields of the caller's record are filled from the reply; nonzero ones must match it. The
// checks run in order, so with ap_id 0 and model_id 5 against a reply with model 7, ap_id is
// filled before kMismatch comes back.
int QueryDSINFO(const QueryContext& q, void* first, void*) {
  auto& rec = *static_cast<DSINFO*>(first);
  // The refresh request is the bare first 8 bytes of a header: no DeviceKey.
  uint8_t request[8] = {1, 0, 0, 8, 0, 0, 0, 0};
  uint8_t buf[kSearchReplySize];
  ReplyBuffer reply{buf, sizeof buf, 0, kSearchReplySize};
  int r = QueryDevice(1, q.set, q.ip, request, sizeof request, reply, q.s);
  if (r != 1) return r;
  uint32_t ap_id = kit::GetU32LE(buf + 8);
  uint16_t model_id = kit::GetU16LE(buf + 12);
  const uint8_t* mac = buf + 14;
  if (rec.ap_id == 0) rec.ap_id = ap_id;
  else if (rec.ap_id != ap_id) return kMismatch;
  if (rec.model_id == 0) rec.model_id = model_id;
  else if (rec.model_id != model_id) return kMismatch;
  if (AllZero(rec.mac, 6)) std::memcpy(rec.mac, mac, 6);
  else if (std::memcmp(rec.mac, mac, 6) != 0) return kMismatch;
  // The address is filled when zero but not compared, so a module that answers with another
  // address is no mismatch.
  if (rec.device_ip == 0) rec.device_ip = kit::GetIPv4(buf + 20);
  return kSuccess;
}

// Only the low 16 bits of the int travel, little-endian after the header; the reply buffer has
// room for a header alone.
int QueryLocate(const QueryContext& q, void* first, void*) {
  int on = *static_cast<const int*>(first);
  uint8_t request[kQueryHeaderSize + 2];
  PutQueryHeader(request, 2, 2, q.rec);
  kit::PutU16LE(request + kQueryHeaderSize, static_cast<uint16_t>(on));
  uint8_t buf[kQueryHeaderSize];
  ReplyBuffer reply{buf, sizeof buf};
  return QueryDevice(2, q.set, q.ip, request, sizeof request, reply, q.s);
}

}  // namespace cfglink
