// The UDP query channel: sets of broadcast-enabled sockets, send to all, poll, wait, resend.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "local_addresses.h"
#include "settings.h"

namespace cfglink {

inline constexpr uint16_t kQueryPort = 4800;
inline constexpr int kQueryHeaderSize = 20;
inline constexpr int kMaxDatagram = 2048;

// Sockets opened for one search or one query dispatch; closed when the set goes out of scope.
struct SocketSet {
  static constexpr int kMax = 16;
  struct Entry {
    int socket = -1;
    uint32_t local = 0;    // address the socket sends from (network order); 0 for any
    unsigned ifindex = 0;  // interface the socket is tied to; 0 for any
  };
  int count = 0;
  Entry entries[kMax];

  SocketSet() = default;
  SocketSet(const SocketSet&) = delete;
  SocketSet& operator=(const SocketSet&) = delete;
  ~SocketSet();
};

// per_address true: one socket for each local address, tied to that address's interface so that it
// also receives broadcast replies; false: one socket bound to any address. 1 or kSocketError.
int OpenSocketSet(SocketSet& set, bool per_address, const LocalAddressList* addresses);
int CloseSocketSet(SocketSet& set);

// Sends the datagram to ip:port through every socket; kSocketError when every send failed.
int SendToAll(const SocketSet& set, uint32_t ip, uint16_t port, const void* data, int len);

// Takes one waiting datagram without blocking; *len is 0 when nothing waits or the datagram was
// larger than kMaxDatagram (then it is dropped). 1 or kSocketError.
int PollReply(const SocketSet& set, void* buf, int cap, int* len, sockaddr_in* from,
              uint32_t* local);
// As PollReply, but waits up to wait_ms for a datagram first.
int ReceiveWithin(const SocketSet& set, int wait_ms, void* buf, int cap, int* len,
                  sockaddr_in* from, uint32_t* local);

// Where a reply is received: the caller's buffer, its capacity, the length received (at most cap)
// and the shortest datagram that can be a reply (shorter ones are foreign).
struct ReplyBuffer {
  void* data;
  int cap;
  int len = 0;
  int min_len = kQueryHeaderSize;
};

// Waits up to s.timeout for a datagram with command | 0x80, status 0 and the sequence number,
// from sender when it is not 0. 1, kTimeout, kSocketError or kAborted.
int WaitReply(const SocketSet& set, int command, uint32_t sequence, ReplyBuffer& reply,
              sockaddr_in* from, uint32_t* local, const LibSettings& s, uint32_t sender = 0);

// Sends the request to ip:4800 and waits for the reply from ip, resending on time-out;
// max(1, retries) sends in all.
int QueryDevice(int command, const SocketSet& set, uint32_t ip, const void* request, int len,
                ReplyBuffer& reply, const LibSettings& s);

}  // namespace cfglink
