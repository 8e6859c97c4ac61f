// Test support: a socat pty pair, one end linked as a COM port under a private config folder,
// the other end for the test to play the device's far side.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace serline::testing {

// A private $XDG_CONFIG_HOME with VRAX/ports in it, removed with everything in it at the end, when
// the variable is set back.
class ConfigHome {
 public:
  ConfigHome();
  ~ConfigHome();
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;
  const std::string& path() const { return path_; }
  std::string ports() const { return path_ + "/VRAX/ports"; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// socat pty,raw,echo=0,link=<ports>/COM<port> pty,raw,echo=0,link=<home>/peer<port>.
class PtyPair {
 public:
  PtyPair(const ConfigHome& home, int port);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // Ends socat (the device is gone for whoever holds the port).
  void Kill();
  const std::string& port_link() const { return port_link_; }
  // socat's process, for a test that must end it at once (SIGKILL) whatever it is doing.
  pid_t pid() const { return pid_; }
  // The far side's link, for a peer program to open.
  const std::string& peer_link() const { return peer_link_; }
  // The far side, raw and non-blocking.
  int peer() const { return peer_.get(); }
  // A second descriptor of the port's pty that keeps it from hanging up while serline closes
  // and reopens it; also lets the test read the port's settings.
  int keeper() const { return keeper_.get(); }

 private:
  // socat removes its links when it ends by a signal it handles; killed outright, it cannot.
  void RemoveLinks() const;

  std::string port_link_;
  std::string peer_link_;
  pid_t pid_ = -1;
  kit::UniqueFd peer_;
  kit::UniqueFd keeper_;
};

// This process's environment with `library` preloaded, for a peer program. It is made before the
// peer is started: a forked copy of a many-threaded test that allocates before its exec can wait
// for ever on a lock that another thread held at the fork.
class PreloadEnvironment {
 public:
  explicit PreloadEnvironment(const char* library);
  char** get() { return env_.data(); }

 private:
  std::string preload_;
  std::vector<char*> env_;
};

// Reads exactly `size` bytes from fd (non-blocking) within `timeout`; the count read.
size_t ReadExactly(int fd, void* buffer, size_t size, std::chrono::milliseconds timeout);

// Writes all bytes to a non-blocking fd; false on error or after 5 s.
bool WriteAll(int fd, const void* bytes, size_t size);

// Polls `done` every 10 ms until it holds or `timeout` passes; its last answer.
template <typename Condition>
bool WaitFor(Condition done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    struct timespec step {0, 10'000'000};
    nanosleep(&step, nullptr);
  }
  return true;
}

}  // namespace serline::testing
