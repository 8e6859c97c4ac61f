// What a program that a test started is doing, read from /proc: for a test that signals it in a
// given state of its start.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace testproc {

// True while the process holds a UDP socket (a search runs).
inline bool HasUdpSocket(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> udp;  // socket inodes
  for (const char* table : {"/net/udp", "/net/udp6"}) {
    std::ifstream in(proc + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 10 && fields >> field; ++i) {
      }
      if (fields) udp.insert("socket:[" + field + "]");
    }
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code gone;
    if (udp.count(std::filesystem::read_symlink(it->path(), gone).string()) != 0) return true;
  }
  return false;
}

// True while the process's main thread waits in poll: its event loop (or a modal dialog's) runs
// and has nothing to do.
inline bool MainThreadPolls(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;  // "running"
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

}  // namespace testproc
