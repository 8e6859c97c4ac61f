// A file system of a few pages that a test can fill: a tmpfs that a child process mounts in a
// mount namespace of its own (unshare, a user namespace where the kernel allows one), reached
// from here through that process's root. So no root and no mount in the test's own namespace are
// needed, and the file system is gone with the object, whatever is left in it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace testfs {

class SmallTmpfs {
 public:
  explicit SmallTmpfs(size_t bytes = 64 * 1024);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  // The mounted folder as this process reaches it; empty when it could not be made.
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // Takes all the room that is left: from then on a write that needs a new page fails with
  // ENOSPC. False when the file system did not fill.
  bool Fill();

 private:
  bool Mount(const char* const* unshare, size_t bytes);
  void Unmount();

  std::string folder_;  // the mount point, in $TMPDIR
  std::string path_;
  std::string error_;
  pid_t pid_ = -1;
  int keep_ = -1;  // the child lives while this is open
};

}  // namespace testfs
