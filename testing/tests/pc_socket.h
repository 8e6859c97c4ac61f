// The PC's end for tests of the test network: a UDP socket on one PC link that sends the test's
// own request bytes and tells where each reply came from and was sent to.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "testing/modsim.h"
#include "testing/pktinfo.h"
#include "testing/testnet.h"

namespace testnet {

inline constexpr auto kReplyDeadline = std::chrono::seconds(10);

struct Datagram {
  modsim::Bytes bytes;
  uint32_t from = 0;  // network order
  uint32_t to = 0;    // the datagram's destination
};

class PcSocket {
 public:
  // Bound to any address and tied to the link, as the library's sockets are, so that it also
  // receives replies sent to 255.255.255.255. A default receive buffer holds some 256 small
  // datagrams: a test thread that the machine holds up for 25 ms would lose paced replies.
  explicit PcSocket(const std::string& link = kPcLink)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    int on = 1;
    int buffer = 1 << 20;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ok_ = fd_.valid() && ::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
          ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) == 0 &&
          ::setsockopt(fd_.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 &&
          ::setsockopt(fd_.get(), SOL_SOCKET, SO_BINDTODEVICE, link.c_str(), link.size()) == 0 &&
          ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  }

  bool ok() const { return ok_; }

  uint16_t port() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &len);
    return ntohs(local.sin_port);
  }

  bool Send(uint32_t to, const modsim::Bytes& bytes, uint16_t port = modsim::kQueryPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = to;
    return ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                    sizeof addr) == ssize_t(bytes.size());
  }

  // The next datagram, or nothing when none came before the deadline.
  std::optional<Datagram> Receive(std::chrono::milliseconds deadline = kReplyDeadline) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, int(deadline.count())) != 1) return std::nullopt;
    Datagram d;
    d.bytes.resize(65536);
    PktinfoMessage m(d.bytes.data(), d.bytes.size());
    ssize_t n = ::recvmsg(fd_.get(), &m.msg, 0);
    if (n < 0) return std::nullopt;
    d.bytes.resize(size_t(n));
    d.from = m.peer.sin_addr.s_addr;
    if (auto info = m.Received()) d.to = info->ipi_addr.s_addr;
    return d;
  }

 private:
  kit::UniqueFd fd_;
  bool ok_ = false;
};

}  // namespace testnet
