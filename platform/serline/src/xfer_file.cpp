/*
 * Opens and reads the file that a transfer sends; Open has to succeed before Read or Seek is used.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "xfer.h"

namespace serline::xfer {

int SendFile::Open(const char* path) {
  if (!path) return kCantOpen;
  fd.Reset(open(path, O_RDONLY | O_CLOEXEC));
  struct stat st;
  // Only a regular file has a size that the senders can count up to; a folder or pipe is refused.
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kCantOpen;
  size = st.st_size;
  mtime = st.st_mtime;
  std::string p(path);
  size_t slash = p.rfind('/');
  // "dir/a.txt" gives "a.txt"; a path without a slash is kept whole.
  name = slash == std::string::npos ? p : p.substr(slash + 1);
  return kOk;
}

long SendFile::Read(uint8_t* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = read(fd.get(), buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

bool SendFile::Seek(int64_t offset) { return lseek(fd.get(), offset, SEEK_SET) == offset; }

}  // namespace serline::xfer
