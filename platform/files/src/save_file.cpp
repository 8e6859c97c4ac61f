#include "files/save_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>

namespace files {
namespace {

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Opens the folder of `path` (relative to `at`) and gives the last name in it.
bool OpenFolder(int at, const std::string& path, kit::UniqueFd& dir, std::string& name) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  dir.Reset(::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.valid();
}

// The kernel's guard against links planted by others, which acts only where the kernel follows a
// link itself: in a sticky folder that anyone may write to, a link is followed only when it is the
// follower's or the folder owner's.
bool MayFollow(int dir, const struct stat& link) {
  struct stat folder {};
  if (::fstat(dir, &folder) != 0) return false;
  const mode_t open_to_all = S_ISVTX | S_IWOTH;
  return (folder.st_mode & open_to_all) != open_to_all || link.st_uid == ::geteuid() ||
         link.st_uid == folder.st_uid;
}

// The folder and name of the file that `path` names once its links are followed; it need not
// exist yet. A link that MayFollow refuses is EACCES.
bool FollowLinks(const std::string& path, kit::UniqueFd& dir, std::string& name) {
  if (!OpenFolder(AT_FDCWD, path, dir, name)) return false;
  for (int hops = 0; hops < 40; ++hops) {
    if (!PlainName(name)) {
      errno = EISDIR;
      return false;
    }
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    if (!MayFollow(dir.get(), st)) {
      errno = EACCES;
      return false;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(dir.get(), name.c_str(), target, sizeof target);
    if (n < 0) return false;
    if (size_t(n) >= sizeof target) {
      errno = ENAMETOOLONG;
      return false;
    }
    kit::UniqueFd next;
    if (!OpenFolder(dir.get(), std::string(target, size_t(n)), next, name)) return false;
    dir = std::move(next);
  }
  errno = ELOOP;
  return false;
}

// Whether a save may put its file at `name`: nothing is there, or a plain file that the user may
// write (as a plain open for writing would), whose mode goes to `mode`. Else EISDIR for a folder,
// EINVAL for anything else, EACCES for a file kept from the user.
bool Replaceable(int dir, const std::string& name, std::optional<mode_t>& mode) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  mode = st.st_mode & 07777;
  return ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) == 0;
}

// Calls make with hidden names beside `name` (.name.XXXXXXXX.part) while they are taken: the one
// it made, or empty with errno.
std::string TempName(const std::string& name, const std::function<bool(const std::string&)>& make) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[32];
    snprintf(tail, sizeof tail, ".%08x.part",
             static_cast<unsigned>(random()) ^ counter.fetch_add(1));
    std::string temp = "." + name.substr(0, NAME_MAX - 15) + tail;
    if (make(temp)) return temp;
    if (errno != EEXIST) break;
  }
  return {};
}

// An unnamed file (O_TMPFILE) is given its name through /proc/self/fd; without /proc a save
// writes a named temporary file.
bool ProcFds() {
  static const bool there = ::access("/proc/self/fd", X_OK) == 0;
  return there;
}

}  // namespace

bool SaveFile::Open(const std::string& path) {
  Discard();
  std::string name;
  if (FollowLinks(path, own_dir_, name) && Replaceable(own_dir_.get(), name, mode_)) {
    replace_ = true;
    return Create(own_dir_.get(), name);
  }
  Discard();
  return false;
}

bool SaveFile::OpenIn(int dir, const std::string& name) {
  Discard();
  if (!PlainName(name)) {
    errno = EINVAL;
    return false;
  }
  replace_ = false;
  return Create(dir, name);
}

bool SaveFile::Create(int dir, const std::string& name) {
  // Made private: a replaced file's mode is set once the file is whole.
  const mode_t mode = mode_ ? 0600 : 0666;
  dir_ = dir;
  name_ = name;
  // Unnamed until the commit where the file system offers it, so that a save that is killed
  // leaves nothing behind.
  if (ProcFds()) fd_ = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd_ < 0) {
    temp_ = TempName(name, [&](const std::string& temp) {
      fd_ = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      return fd_ >= 0;
    });
  }
  if (fd_ >= 0) return true;
  Discard();
  return false;
}

bool SaveFile::Write(const void* bytes, size_t len) {
  if (fd_ < 0 || failed_) {
    errno = fd_ < 0 ? EBADF : EIO;
    return false;
  }
  const char* p = static_cast<const char*>(bytes);
  while (len > 0) {
    const ssize_t n = ::write(fd_, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      failed_ = true;
      return false;
    }
    p += n;
    len -= size_t(n);
  }
  return true;
}

bool SaveFile::Finish() {
  if (failed_) errno = EIO;
  bool ok =
      !failed_ && (!mode_ || ::fchmod(fd_, *mode_) == 0) && ::fsync(fd_) == 0 && NameUnnamed();
  int saved = errno;
  if (::close(fd_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  fd_ = -1;
  errno = saved;
  return ok;
}

// An unnamed file gets a temporary name beside the target, from where Place moves it as it moves
// a named one: so a save killed at any moment but between these two steps leaves nothing.
bool SaveFile::NameUnnamed() {
  if (!temp_.empty()) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  temp_ = TempName(name_, [&](const std::string& temp) {
    return ::linkat(AT_FDCWD, self.c_str(), dir_, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
  return !temp_.empty();
}

bool SaveFile::Place(std::string& name) {
  if (replace_) {
    if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) return false;
    name = name_;
    return true;
  }
  for (int k = 0; k < 100000; ++k) {
    std::string candidate = name_;
    if (k > 0) {
      const std::string suffix = "." + std::to_string(k);
      candidate = name_.substr(0, NAME_MAX - suffix.size()) + suffix;
    }
    // RENAME_NOREPLACE: a taken name (a link there too) is never replaced.
    if (::renameat2(dir_, temp_.c_str(), dir_, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      name = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link also refuses a taken name.
    if (::linkat(dir_, temp_.c_str(), dir_, candidate.c_str(), 0) == 0) {
      ::unlinkat(dir_, temp_.c_str(), 0);
      name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

std::optional<std::string> SaveFile::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return std::nullopt;
  }
  std::string name;
  if (!Finish() || !Place(name)) {
    const int saved = errno;
    Discard();
    errno = saved;
    return std::nullopt;
  }
  temp_.clear();
  // The move itself on disk; without it a power cut may bring the old file back, whole.
  ::fsync(dir_);
  Discard();
  return name;
}

void SaveFile::Discard() {
  const int saved = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (dir_ >= 0 && !temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
  name_.clear();
  dir_ = -1;
  own_dir_.Reset();
  replace_ = false;
  failed_ = false;
  mode_.reset();
  errno = saved;
}

}  // namespace files
