#include "socket_set.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "clock.h"
#include "codes.h"
#include "common/byteorder.h"

namespace cfglink {
namespace {

// Opens one broadcast-enabled UDP socket on an ephemeral port. With an address it is tied to that
// address's interface and sends from it (IP_PKTINFO); where the interface cannot be bound, it is
// bound to the address itself, which still receives unicast replies.
int OpenOne(const LocalAddress* at, SocketSet::Entry& entry) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kSocketError;
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    ::close(fd);
    return kSocketError;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  entry = SocketSet::Entry{fd, 0, 0};
  if (at != nullptr) {
    // Room for the burst of replies that a broadcast search brings.
    int room = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    entry.local = at->address;
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, at->ifname, std::strlen(at->ifname)) == 0)
      entry.ifindex = at->ifindex;
    else
      addr.sin_addr.s_addr = at->address;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return 0;  // not usable; the caller goes on with the next address
  }
  return 1;
}

int SendOne(const SocketSet::Entry& e, const sockaddr_in& to, const void* data, int len) {
  iovec iov{const_cast<void*>(data), static_cast<size_t>(len)};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(&to);
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  if (e.ifindex != 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(e.ifindex);
    info.ipi_spec_dst.s_addr = e.local;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  return ::sendmsg(e.socket, &msg, MSG_NOSIGNAL) == len ? 1 : kSocketError;
}

}  // namespace

SocketSet::~SocketSet() { CloseSocketSet(*this); }

int OpenSocketSet(SocketSet& set, bool per_address, const LocalAddressList* addresses) {
  set.count = 0;
  int wanted = per_address ? (addresses ? addresses->count : 0) : 1;
  for (int i = 0; i < wanted && set.count < SocketSet::kMax; ++i) {
    const LocalAddress* at = per_address ? &addresses->entries[i] : nullptr;
    int r = OpenOne(at, set.entries[set.count]);
    if (r == kSocketError) {
      CloseSocketSet(set);
      return kSocketError;
    }
    if (r == 1) ++set.count;
  }
  return set.count > 0 ? 1 : kSocketError;
}

int CloseSocketSet(SocketSet& set) {
  for (int i = 0; i < set.count; ++i) {
    if (set.entries[i].socket >= 0) ::close(set.entries[i].socket);
    set.entries[i].socket = -1;
  }
  return 1;
}

int SendToAll(const SocketSet& set, uint32_t ip, uint16_t port, const void* data, int len) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = ip;
  int failed = 0;
  for (int i = 0; i < set.count; ++i)
    if (set.entries[i].socket < 0 || SendOne(set.entries[i], to, data, len) != 1) ++failed;
  return failed == set.count ? kSocketError : 1;
}

int PollReply(const SocketSet& set, void* buf, int cap, int* len, sockaddr_in* from,
              uint32_t* local) {
  return ReceiveWithin(set, 0, buf, cap, len, from, local);
}

int ReceiveWithin(const SocketSet& set, int wait_ms, void* buf, int cap, int* len,
                  sockaddr_in* from, uint32_t* local) {
  *len = 0;
  *from = sockaddr_in{};
  *local = 0;
  pollfd fds[SocketSet::kMax];
  int index[SocketSet::kMax];
  int n = 0;
  for (int i = 0; i < set.count; ++i) {
    if (set.entries[i].socket < 0) continue;
    index[n] = i;
    fds[n++] = pollfd{set.entries[i].socket, POLLIN, 0};
  }
  int r = ::poll(fds, n, wait_ms);
  if (r < 0) return errno == EINTR ? 1 : kSocketError;
  for (int k = 0; k < n; ++k) {
    if (!(fds[k].revents & (POLLIN | POLLERR))) continue;
    const SocketSet::Entry& e = set.entries[index[k]];
    *local = e.local;
    uint8_t datagram[kMaxDatagram];
    iovec iov{datagram, sizeof datagram};
    msghdr msg{};
    msg.msg_name = from;
    msg.msg_namelen = sizeof *from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t got = ::recvmsg(e.socket, &msg, MSG_DONTWAIT);
    if (got < 0) {
      // An ICMP error queued on the socket is not a reply; anything else is a socket failure.
      return errno == EAGAIN || errno == ECONNREFUSED || errno == EHOSTUNREACH ||
                     errno == ENETUNREACH
                 ? 1
                 : kSocketError;
    }
    if (msg.msg_flags & MSG_TRUNC) return 1;  // larger than any reply: dropped
    *len = std::min(static_cast<int>(got), cap);
    std::memcpy(buf, datagram, static_cast<size_t>(*len));
    return 1;
  }
  return 1;
}

int WaitReply(const SocketSet& set, int command, uint32_t sequence, ReplyBuffer& reply,
              sockaddr_in* from, uint32_t* local, const LibSettings& s, uint32_t sender) {
  const int64_t start = NowMs();
  const int64_t timeout = std::max<int64_t>(0, s.timeout);
  for (;;) {
    if (!ReportProgress(s, command)) return kAborted;
    // Waiting in poll (at most 10 ms, so ProgressProc keeps its cadence) takes a reply the moment
    // it arrives; a time-out of 0 still looks once.
    int wait = static_cast<int>(std::clamp<int64_t>(timeout - (NowMs() - start), 0, 10));
    int got = 0;
    if (ReceiveWithin(set, wait, reply.data, reply.cap, &got, from, local) != 1)
      return kSocketError;
    int64_t elapsed = NowMs() - start;
    if (got > 0) {
      auto* b = static_cast<const uint8_t*>(reply.data);
      if (got >= std::min(reply.min_len, reply.cap) && got >= 8 &&
          (sender == 0 || from->sin_addr.s_addr == sender) &&
          b[0] == ((command | 0x80) & 0xFF) && b[1] == 0 && kit::GetU32LE(b + 4) == sequence) {
        reply.len = got;
        return 1;
      }
      if (elapsed > timeout) return kTimeout;
      continue;
    }
    if (elapsed >= timeout) return kTimeout;
  }
}

int QueryDevice(int command, const SocketSet& set, uint32_t ip, const void* request, int len,
                ReplyBuffer& reply, const LibSettings& s) {
  if (SendToAll(set, ip, kQueryPort, request, len) != 1) return kSocketError;
  // The module answers from the address it was asked at; a datagram from anywhere else is foreign.
  const uint32_t sender = ip == 0xFFFFFFFFu ? 0 : ip;
  for (int timeouts = 0;;) {
    sockaddr_in from;
    uint32_t local;
    int r = WaitReply(set, command, 0, reply, &from, &local, s, sender);
    if (r != kTimeout) return r;
    if (++timeouts >= s.retries) return kTimeout;
    if (SendToAll(set, ip, kQueryPort, request, len) != 1) return kSocketError;
  }
}

}  // namespace cfglink
