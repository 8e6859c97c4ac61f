// Writing a file for the user: the bytes go to a temporary file beside the target, which is synced
// and moved into place whole only when complete. Until then the old file stays as it was; after a
// full disk, a failed write or close it still does; and a power cut after the move cannot leave
// an empty file where a good one was. Where the file system offers it, the temporary file has no
// name until the commit, so a program killed during a save leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace files {

class SaveFile {
 public:
  SaveFile() = default;
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;
  ~SaveFile() { Discard(); }

  // The new contents of `path`, replacing what is there. A link there is followed to the file it
  // names: that file is replaced and the link stays. As the kernel does, a link in a sticky folder
  // that anyone may write to (/tmp) is followed only when it is the user's or the folder owner's;
  // another is refused (EACCES). A replaced file keeps its mode, a new one gets 0666 less the
  // umask. A file the user may not write is refused (EACCES) as a plain open for writing would
  // refuse it (root may); anything there but a plain file too (EISDIR for a folder, EINVAL
  // otherwise). False with errno.
  bool Open(const std::string& path);
  // A new file `name` in the open folder `dir` (which stays the caller's and must outlive this
  // object), mode 0666 less the umask. Nothing there is followed or replaced: Commit gives it the
  // first free name of name, name.1, name.2, ... False with errno.
  bool OpenIn(int dir, const std::string& name);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Writes all of the bytes at the file's position; false with errno. After a failed write the
  // file can only be discarded.
  bool Write(const void* bytes, size_t len);
  // Puts the data and the mode on disk and closes the file, checking the close (which may tell a
  // late write error); then moves it into place and syncs the folder. The name it got in its
  // folder, or nothing with errno (the temporary file removed, the target as it was).
  std::optional<std::string> Commit();
  // Drops the new contents: the temporary file goes, the target stays as it was.
  void Discard();

 private:
  bool Create(int dir, const std::string& name);
  bool Finish();
  bool NameUnnamed();
  bool Place(std::string& name);

  kit::UniqueFd own_dir_;  // the folder that Open found
  int dir_ = -1;
  int fd_ = -1;
  std::string temp_;  // the file's temporary name; empty while it has none
  std::string name_;
  bool replace_ = false;
  bool failed_ = false;
  std::optional<mode_t> mode_;  // the replaced file's
};

}  // namespace files
