/*
 * Gives a test a tmpfs of a chosen size, mounted in the mount namespace of a child process. The
 * constructor makes a folder and has Mount start the child, which holds the namespace open until
 * its input ends or it is killed. The caller reaches the files by path_, which goes through the
 * child's root in /proc, and Fill uses up the space there. Unmount ends the child, after which
 * path_ is empty.
 */
#include "testing/small_tmpfs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace testfs {

SmallTmpfs::SmallTmpfs(size_t bytes) {
  std::string pattern = std::filesystem::temp_directory_path() / "small-tmpfs-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  folder_ = pattern;
  // A user namespace where the kernel allows one; else, as root, a plain mount namespace.
  static const char* const kAsUser[] = {"unshare", "-r", "-m", nullptr};
  static const char* const kAsRoot[] = {"unshare", "-m", nullptr};
  if (Mount(kAsUser, bytes) || (::geteuid() == 0 && Mount(kAsRoot, bytes))) return;
  if (error_.empty()) error_ = "the child could not mount a tmpfs (see its messages)";
}

SmallTmpfs::~SmallTmpfs() {
  Unmount();
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

bool SmallTmpfs::Mount(const char* const* unshare, size_t bytes) {
  int keep[2], ready[2];
  if (::pipe2(keep, O_CLOEXEC) != 0) return false;
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    ::close(keep[0]);
    ::close(keep[1]);
    return false;
  }
  // The child says "ready" once mounted, then waits until its input ends.
  const std::string script = "mount -t tmpfs -o size=" + std::to_string(bytes) +
                             " tmpfs \"$1\" && echo ready && exec cat >/dev/null";
  std::vector<const char*> argv;
  for (const char* const* a = unshare; *a; ++a) argv.push_back(*a);
  // The second "sh" becomes the script's $0 and the folder its $1, so the folder's name needs no
  // quoting of its own.
  for (const char* a : {"sh", "-c", script.c_str(), "sh", folder_.c_str()}) argv.push_back(a);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies on 0 and 1 stay open across exec while the originals close. The child thus holds no
  // write end of its own input, and cat ends when keep_ is closed.
  posix_spawn_file_actions_adddup2(&actions, keep[0], 0);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
  const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr,
                                   const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(keep[0]);
  ::close(ready[1]);
  keep_ = keep[1];
  if (spawned != 0) {
    pid_ = -1;
    error_ = std::string("unshare: ") + std::strerror(spawned);
  }
  std::string said;
  pollfd p{ready[0], POLLIN, 0};
  // The parent's copy of ready[1] is closed by now, so a child that fails to mount ends the read
  // at once instead of using up the 30 seconds.
  while (pid_ > 0 && said.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
    char buf[16];
    const ssize_t n = ::read(ready[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, size_t(n));
  }
  ::close(ready[0]);
  if (said != "ready\n") {
    Unmount();
    return false;
  }
  // unshare and the shell both exec in place, so pid_ is still the process inside the new
  // namespace.
  path_ = "/proc/" + std::to_string(pid_) + "/root" + folder_;
  return true;
}

void SmallTmpfs::Unmount() {
  if (keep_ >= 0) ::close(keep_);
  keep_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  path_.clear();
}

bool SmallTmpfs::Fill() {
  if (path_.empty()) return false;
  const std::string fill = path_ + "/.fill";
  const int fd = ::open(fill.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const char kPage[4096] = {};
  ssize_t n;
  // A short write is no end: the loop goes on until write fails, and only ENOSPC counts as full.
  while ((n = ::write(fd, kPage, sizeof kPage)) > 0) {
  }
  const bool full = n < 0 && errno == ENOSPC;
  ::close(fd);
  return full;
}

}  // namespace testfs
