// A TCP peer that plays a module's session on 127.0.0.1:4900, for tests inside a private network
// namespace, and helpers to read its requests and write its replies.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "common/byteorder.h"
#include "session.h"
#include "udp_peer.h"

// A TCP peer on 127.0.0.1:4900 that runs `serve` on the first accepted connection.
class TcpPeer {
 public:
  explicit TcpPeer(std::function<void(int)> serve) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(cfglink::kSessionPort);
    a.sin_addr.s_addr = kLoopback;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this, serve] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      serve(c);
      ::close(c);
    });
  }
  ~TcpPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_;
  std::thread thread_;
};

inline void ReadRequest(int c, std::vector<uint8_t>* seen = nullptr) {
  uint8_t head[4];
  ASSERT_EQ(::recv(c, head, 4, MSG_WAITALL), 4);
  std::vector<uint8_t> body(kit::GetU16BE(head + 2));
  if (!body.empty()) {
    ASSERT_EQ(::recv(c, body.data(), body.size(), MSG_WAITALL), (ssize_t)body.size());
  }
  if (seen) {
    seen->assign(head, head + 4);
    seen->insert(seen->end(), body.begin(), body.end());
  }
}

inline void SendPieces(int c, const std::vector<uint8_t>& bytes, std::vector<size_t> cuts) {
  size_t at = 0;
  cuts.push_back(bytes.size());
  for (size_t cut : cuts) {
    ::send(c, bytes.data() + at, cut - at, MSG_NOSIGNAL);
    at = cut;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::vector<uint8_t> SessionReply(uint8_t command, uint8_t status, std::vector<uint8_t> payload) {
  std::vector<uint8_t> r{command, status, 0, 0};
  kit::PutU16BE(r.data() + 2, static_cast<uint16_t>(payload.size()));
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

// Exactly n bytes from a peer's socket (fewer when it closes).
inline std::vector<uint8_t> ReadExact(int c, size_t n) {
  std::vector<uint8_t> out(n);
  size_t have = 0;
  while (have < n) {
    ssize_t got = ::recv(c, out.data() + have, n - have, MSG_WAITALL);
    if (got <= 0) break;
    have += size_t(got);
  }
  out.resize(have);
  return out;
}

// A peer that reads `bytes` bytes (0: one request by its header) and then holds the connection
// without answering until it is destroyed.
class SilentPeer {
 public:
  explicit SilentPeer(size_t bytes = 0)
      : peer_([this, bytes](int c) {
          if (bytes > 0) {
            ReadExact(c, bytes);
          } else {
            ReadRequest(c);
          }
          while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }) {}
  ~SilentPeer() { done_ = true; }

 private:
  std::atomic<bool> done_{false};
  TcpPeer peer_;
};
