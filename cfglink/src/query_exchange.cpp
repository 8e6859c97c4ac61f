#include "query_exchange.h"

#include <algorithm>
#include <cstring>

#include "query_frame.h"

namespace cfglink {

int Exchange(const QueryContext& q, int command, std::span<const uint8_t> payload, int cap,
             QueryReply& reply) {
  uint8_t request[kQueryHeaderSize + kMaxQueryPayload] = {};
  const int n = static_cast<int>(std::min<size_t>(payload.size(), kMaxQueryPayload));
  PutQueryHeader(request, command, n, q.rec);
  if (n > 0) std::memcpy(request + kQueryHeaderSize, payload.data(), static_cast<size_t>(n));
  // Any reply of 20 bytes or more with the right command is taken; the handlers check that it
  // holds what they read, so a short reply fails as a mismatch rather than timing out.
  ReplyBuffer buffer{reply.buf_, std::min(cap, kMaxQueryReply)};
  reply.len_ = 0;
  int r = QueryDevice(command, q.set, q.ip, request, kQueryHeaderSize + n, buffer, q.s);
  if (r == 1) reply.len_ = buffer.len;
  return r;
}

}  // namespace cfglink
