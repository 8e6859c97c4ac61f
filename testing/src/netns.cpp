#include "testing/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testnet {
namespace {

bool WriteFile(const char* path, const std::string& text, std::string* why) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("open ") + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!ok) *why = std::string("write ") + path + ": " + std::strerror(errno);
  ::close(fd);
  return ok;
}

}  // namespace

bool EnterPrivateNamespace(std::string* why) {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    *why = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  if (!WriteFile("/proc/self/setgroups", "deny", why) ||
      !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", why) ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", why))
    return false;
  // Loopback is down in a new namespace.
  return true;
}

}  // namespace testnet
