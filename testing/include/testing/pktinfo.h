// One datagram's msghdr with room for an IP_PKTINFO control message: the destination address and
// link of a datagram received, the source address and link of one sent.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace testnet {

struct PktinfoMessage {
  sockaddr_in peer{};  // sender of a datagram received, receiver of one sent
  iovec iov{};
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};

  PktinfoMessage(const void* data, size_t len) {
    iov = {const_cast<void*>(data), len};
    msg.msg_name = &peer;
    msg.msg_namelen = sizeof peer;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  PktinfoMessage(const PktinfoMessage&) = delete;
  PktinfoMessage& operator=(const PktinfoMessage&) = delete;

  // After recvmsg on a socket with IP_PKTINFO on.
  std::optional<in_pktinfo> Received() {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        return info;
      }
    }
    return std::nullopt;
  }

  // Before sendmsg: ipi_spec_dst is the source address, ipi_ifindex the link (0: as routed).
  void SetSendInfo(const in_pktinfo& info) {
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
};

}  // namespace testnet
