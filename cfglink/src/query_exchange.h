// The one exchange that every module query makes: a header with the handle's DeviceKey and a
// short payload out, one reply back into a buffer of the query's capacity.
#pragma once

#include <cstdint>
#include <span>

#include "dispatch.h"
#include "socket_set.h"

namespace cfglink {

// The largest capacity of any query: a list reply of 256 entries of 16 bytes.
inline constexpr int kMaxQueryReply = kQueryHeaderSize + 4 + 256 * 16;
inline constexpr int kMaxQueryPayload = 8;

class QueryReply {
 public:
  // Reply offset 20 + n.
  const uint8_t* data() const { return buf_ + kQueryHeaderSize; }
  // Whether the reply brought at least n data bytes. Fields past the end of a short reply are
  // never read: the buffer would hold whatever an earlier reply left there.
  bool Holds(int n) const { return len_ - kQueryHeaderSize >= n; }

 private:
  friend int Exchange(const QueryContext&, int, std::span<const uint8_t>, int, QueryReply&);
  uint8_t buf_[kMaxQueryReply];
  int len_ = 0;
};

// Sends the command with the payload to the module and reads the reply, cut to cap bytes. The
// result of QueryDevice: 1, kTimeout, kSocketError or kAborted.
int Exchange(const QueryContext& q, int command, std::span<const uint8_t> payload, int cap,
             QueryReply& reply);

}  // namespace cfglink
