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
    const int refused = errno;
    // Where the kernel refuses user namespaces (a container, a chroot, or a sysctl), root can
    // still make a plain network namespace, which is as private.
    if (uid == 0 && ::unshare(CLONE_NEWNET) == 0) return true;
    *why = std::string("the kernel refuses a user namespace (unshare: ") + std::strerror(refused) +
           ")" +
           (uid == 0 ? std::string(", and a plain network namespace too (unshare: ") +
                           std::strerror(errno) + "): the tests need CAP_SYS_ADMIN here"
                     : std::string(": run the tests as root, or allow user namespaces "
                                   "(sysctl user.max_user_namespaces, "
                                   "kernel.unprivileged_userns_clone)"));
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
