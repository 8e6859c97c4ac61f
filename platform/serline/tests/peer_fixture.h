// Test support: socat pty pairs, peer programs on the far end, temporary folders and files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace serline::test {

std::string MakeTempDir();
void RemoveTree(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// The file's bytes; empty and `exists` false when there is none.
std::vector<uint8_t> ReadFile(const std::string& path, bool* exists = nullptr);
std::vector<std::string> ListDir(const std::string& path);
// Every byte value in turn, then pseudo-random bytes from `seed`.
std::vector<uint8_t> TestBytes(size_t size, unsigned seed = 1);

// Runs `/bin/sh -c command` in `cwd` with its standard input and output on the tty `tty`, or on
// /dev/null for a program that opens the line itself.
class Peer {
 public:
  Peer(const std::string& command, const std::string& tty, const std::string& cwd, bool line_on_stdio = true);
  ~Peer();
  // Exit status, or -1 when it had to be killed after `limit_s` seconds (or was killed).
  int Wait(int limit_s = 60);
  void Kill(int sig);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -2;
};

}  // namespace serline::test
