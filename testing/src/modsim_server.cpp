// The simulator's thread: its sockets, the queue of replies waiting for their time, and the TCP
// sessions. Everything here belongs to that one thread; the Simulator's shared state is reached
// only through its locked methods.
#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <list>

#include "common/byteorder.h"
#include "testing/modsim.h"
#include "testing/pktinfo.h"

namespace modsim {
namespace {

using Clock = std::chrono::steady_clock;
using kit::UniqueFd;

constexpr int kReceiveBuffer = 1 << 20;
constexpr int kMaxReadsPerWake = 256;

bool SetOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

std::string Failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

class Simulator::Server {
 public:
  explicit Server(Simulator& sim) : sim_(sim) {}

  std::string Open() {
    udp_.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!udp_.valid()) return Failure("udp socket");
    if (!SetOption(udp_.get(), SOL_SOCKET, SO_BROADCAST, 1) ||
        !SetOption(udp_.get(), IPPROTO_IP, IP_PKTINFO, 1) ||
        !SetOption(udp_.get(), SOL_SOCKET, SO_RCVBUF, kReceiveBuffer))
      return Failure("udp socket option");
    if (!Bind(udp_.get(), kQueryPort)) return Failure("bind udp 4800");

    listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener_.valid()) return Failure("tcp socket");
    if (!SetOption(listener_.get(), SOL_SOCKET, SO_REUSEADDR, 1) ||
        !Bind(listener_.get(), kSessionPort) || ::listen(listener_.get(), 64) != 0)
      return Failure("listen tcp 4900");
    return {};
  }

  void Run() {
    for (;;) {
      std::vector<pollfd> fds = {{sim_.wake_.get(), POLLIN, 0},
                                 {udp_.get(), short(POLLIN | (send_blocked_ ? POLLOUT : 0)), 0},
                                 {listener_.get(), POLLIN, 0}};
      for (const Connection& c : connections_)
        fds.push_back({c.fd.get(), short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      timespec wait{};
      timespec* timeout = NextTimeout(&wait);
      if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) return;
      if (fds[0].revents && !TakePosted()) return;
      if (fds[1].revents & POLLOUT) send_blocked_ = false;
      if (fds[1].revents & POLLIN) ReceiveDatagrams();
      if (fds[2].revents & POLLIN) Accept();
      auto c = connections_.begin();
      for (size_t i = 3; i < fds.size(); ++i) {
        bool keep = (!fds[i].revents && !Timed(c->session)) || Service(*c, fds[i].revents);
        if (!keep) sim_.EndSession(c->session);
        c = keep ? std::next(c) : connections_.erase(c);
      }
      SendDue();
    }
  }

 private:
  struct Connection {
    kit::UniqueFd fd;
    Session session;
    Bytes in;
    Bytes out;
  };

  static bool Bind(int fd, uint16_t port) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  }

  // Whether the session has an answer that leaves at a time of its own (held, or a flood).
  static bool Timed(const Session& s) { return !s.held.empty() || !s.flood.empty(); }

  // Null (wait for a socket) when nothing is queued, held or flooding; else until the first reply
  // is due, but not before the next burst may leave.
  timespec* NextTimeout(timespec* wait) const {
    std::optional<Clock::time_point> next;
    if (!queue_.empty() && !send_blocked_) next = std::max(queue_.begin()->first, next_burst_);
    auto until = [&next](Clock::time_point at) { next = std::min(next.value_or(at), at); };
    for (const Connection& c : connections_) {
      if (!c.session.held.empty()) until(c.session.held_until);
      if (!c.session.flood.empty()) until(c.session.flood_next);
    }
    if (!next) return nullptr;
    auto at = *next;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - Clock::now()).count();
    if (ns < 0) ns = 0;
    wait->tv_sec = time_t(ns / 1000000000);
    wait->tv_nsec = long(ns % 1000000000);
    return wait;
  }

  // The eventfd woke us: false to stop, else the datagrams posted by the Simulator join the
  // queue.
  bool TakePosted() {
    uint64_t count;
    if (::read(sim_.wake_.get(), &count, sizeof count) < 0 && errno != EAGAIN) return false;
    std::lock_guard lock(sim_.mutex_);
    if (sim_.stopping_) return false;
    for (Outgoing& o : sim_.posted_) queue_.emplace(o.due, std::move(o));
    sim_.posted_.clear();
    return true;
  }

  void ReceiveDatagrams() {
    uint8_t buf[65536];
    for (int n = 0; n < kMaxReadsPerWake; ++n) {
      testnet::PktinfoMessage m(buf, sizeof buf);
      ssize_t len = ::recvmsg(udp_.get(), &m.msg, MSG_DONTWAIT);
      if (len < 0) return;
      in_pktinfo info = m.Received().value_or(in_pktinfo{});
      uint32_t destination = info.ipi_addr.s_addr;
      if (destination == 0xFFFFFFFFu && !IsPrimaryLink(info.ipi_ifindex)) continue;
      std::vector<Outgoing> out;
      sim_.HandleDatagram({buf, size_t(len)},
                          {m.peer.sin_addr.s_addr, ntohs(m.peer.sin_port), info.ipi_ifindex},
                          destination, out);
      for (Outgoing& o : out) queue_.emplace(o.due, std::move(o));
    }
  }

  // A broadcast reaches sim0 and every macvlan on it; only the copy on a link that is not a
  // macvlan counts.
  bool IsPrimaryLink(int ifindex) {
    auto known = primary_.find(ifindex);
    if (known != primary_.end()) return known->second;
    bool primary = true;
    ifreq req{};
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    req.ifr_data = reinterpret_cast<char*>(&info);
    if (::if_indextoname(unsigned(ifindex), req.ifr_name) &&
        ::ioctl(udp_.get(), SIOCETHTOOL, &req) == 0)
      primary = std::strcmp(info.driver, "macvlan") != 0;
    primary_[ifindex] = primary;
    return primary;
  }

  void SendDue() {
    int burst;
    std::chrono::microseconds interval;
    {
      std::lock_guard lock(sim_.mutex_);
      burst = sim_.burst_;
      interval = sim_.interval_;
    }
    auto now = Clock::now();
    if (now < next_burst_) return;
    int sent = 0;
    while (!queue_.empty() && queue_.begin()->first <= now && (burst <= 0 || sent < burst)) {
      if (!Send(queue_.begin()->second)) {
        // A full socket buffer says when it has room; a full device queue does not: retry later.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          send_blocked_ = true;
          return;
        }
        if (errno == ENOBUFS) {
          next_burst_ = now + std::chrono::milliseconds(1);
          return;
        }
      }
      queue_.erase(queue_.begin());
      ++sent;
    }
    if (burst > 0 && sent >= burst) next_burst_ = now + interval;
  }

  // Sends from the module's own address: IP_PKTINFO names it as the source (the AnyIP route
  // makes it local) and, for a broadcast, the link to leave by.
  bool Send(const Outgoing& o) {
    testnet::PktinfoMessage m(o.bytes.data(), o.bytes.size());
    m.peer.sin_family = AF_INET;
    m.peer.sin_port = htons(o.port);
    m.peer.sin_addr.s_addr = o.to;
    in_pktinfo info{};
    info.ipi_ifindex = o.ifindex;
    info.ipi_spec_dst.s_addr = o.from;
    m.SetSendInfo(info);
    return ::sendmsg(udp_.get(), &m.msg, MSG_DONTWAIT) >= 0;
  }

  // A connection is kept only when it was made to a module's address.
  void Accept() {
    for (;;) {
      sockaddr_in peer{};
      socklen_t peer_len = sizeof peer;
      kit::UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len,
                      SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd.valid()) return;
      sockaddr_in local{};
      socklen_t local_len = sizeof local;
      if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
      int module;
      {
        std::lock_guard lock(sim_.mutex_);
        module = sim_.ModuleAt(local.sin_addr.s_addr);
      }
      if (module < 0) continue;
      Connection c;
      c.fd = std::move(fd);
      c.session.module = module;
      c.session.peer = peer.sin_addr.s_addr;
      c.session.peer_port = ntohs(peer.sin_port);
      connections_.push_back(std::move(c));
    }
  }

  // Reads whole requests (header and the payload its length names) and writes the replies.
  // False: the connection is over.
  bool Service(Connection& c, short events) {
    if (events & POLLIN) {
      ssize_t n = ::recv(c.fd.get(), rx_.data(), rx_.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
      if (n > 0) Take(c, {rx_.data(), size_t(n)});
    } else if (events & (POLLERR | POLLHUP | POLLNVAL)) {
      return false;
    }
    Release(c);
    if (!c.out.empty()) {
      ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) c.out.erase(c.out.begin(), c.out.begin() + n);
    }
    return !(c.session.close && c.out.empty());
  }

  // Bytes go to the upload in progress, and whole requests are read from the rest; what is not
  // whole yet waits in c.in. Uploads pass straight from the receive buffer, uncopied.
  void Take(Connection& c, std::span<const uint8_t> data) {
    if (!c.in.empty()) {
      c.in.insert(c.in.end(), data.begin(), data.end());
      data = c.in;
    }
    size_t used = 0;
    while (used < data.size()) {
      std::span<const uint8_t> rest = data.subspan(used);
      if (c.session.intake) {
        size_t took = sim_.HandleIntake(c.session, rest);
        if (took == 0) break;
        used += took;
        continue;
      }
      if (rest.size() < size_t(kSessionHeaderSize)) break;
      size_t whole = kSessionHeaderSize + kit::GetU16BE(rest.data() + 2);
      if (rest.size() < whole) break;
      if (auto reply = sim_.HandleSession(c.session, rest.first(whole)))
        c.out.insert(c.out.end(), reply->begin(), reply->end());
      used += whole;
    }
    Bytes left(data.begin() + long(used), data.end());
    c.in = std::move(left);
  }

  // A held answer leaves when its time has come, and so does each reply of a flood.
  void Release(Connection& c) {
    Session& s = c.session;
    const auto now = Clock::now();
    if (!s.held.empty() && now >= s.held_until) {
      c.out.insert(c.out.end(), s.held.begin(), s.held.end());
      s.held.clear();
    }
    for (; !s.flood.empty() && now >= s.flood_next; s.flood_next += s.flood_interval) {
      if (s.flood_next >= s.flood_until) {
        s.flood.clear();
        break;
      }
      c.out.insert(c.out.end(), s.flood.begin(), s.flood.end());
    }
  }

  Simulator& sim_;
  std::vector<uint8_t> rx_ = std::vector<uint8_t>(1 << 18);
  kit::UniqueFd udp_;
  kit::UniqueFd listener_;
  std::list<Connection> connections_;
  std::multimap<Clock::time_point, Outgoing> queue_;  // equal times keep their order
  Clock::time_point next_burst_{};
  bool send_blocked_ = false;
  std::map<int, bool> primary_;
};

void Simulator::Serve(int netns_fd, std::promise<std::string>* started) {
  if (netns_fd >= 0 && ::setns(netns_fd, CLONE_NEWNET) != 0) {
    started->set_value(Failure("setns"));
    return;
  }
  // The sockets are made, used and closed on this thread.
  Server server(*this);
  std::string error = server.Open();
  started->set_value(error);
  if (error.empty()) server.Run();
}

}  // namespace modsim
