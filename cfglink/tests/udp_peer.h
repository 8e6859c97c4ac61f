// A UDP peer that plays a module on 127.0.0.1:4800, for tests inside a private network namespace.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "socket_set.h"

inline const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// The private namespace starts with its loopback link down.
class LoopbackUp : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(std::system("ip link set lo up"), 0); }
};
inline const auto* const g_loopback_env = ::testing::AddGlobalTestEnvironment(new LoopbackUp);

// A UDP peer on 127.0.0.1:4800 that answers each request with what `answer` returns (any number
// of datagrams, possibly none) and counts the requests.
class UdpPeer {
 public:
  using Answer = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>&)>;
  explicit UdpPeer(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(cfglink::kQueryPort);
    a.sin_addr.s_addr = kLoopback;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{0, 20000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { Run(); });
  }
  ~UdpPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int requests() const { return requests_; }

 private:
  void Run() {
    while (!stop_) {
      uint8_t buf[4096];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      ++requests_;
      for (const auto& d : answer_(std::vector<uint8_t>(buf, buf + n)))
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  Answer answer_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};
