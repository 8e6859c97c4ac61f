/*
 * Opens a regular file and reads it in exact amounts or to its end, retrying reads that a signal
 * interrupts. Open must succeed before the size, time, identity and contents mean anything.
 */
#include "binders/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace binders {

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; regular files ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // Asking the open descriptor, not the path, ties size, time and identity to the very file that
  // is read, even if the path is replaced later.
  if (::fstat(fd, &stat_) != 0 || !S_ISREG(stat_.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

InputFile::ReadResult InputFile::ReadExact(uint8_t* buffer, std::size_t n) {
  std::size_t done = 0;
  // A read may return fewer bytes than asked, so it repeats until n are there.
  while (done < n) {
    ssize_t got = ::read(fd_, buffer + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadResult::Failed;
    if (got == 0) return ReadResult::Short;
    done += std::size_t(got);
  }
  return ReadResult::Ok;
}

bool InputFile::ReadToEnd(std::vector<uint8_t>& out) {
  constexpr std::size_t kBlock = 64 * 1024;
  for (;;) {
    const std::size_t old = out.size();
    // Grows by a full block, then cuts back to what arrived. On an error, blocks read earlier stay
    // in out.
    out.resize(old + kBlock);
    ssize_t got = ::read(fd_, out.data() + old, kBlock);
    if (got < 0 && errno == EINTR) {
      out.resize(old);
      continue;
    }
    out.resize(old + (got > 0 ? std::size_t(got) : 0));
    if (got < 0) return false;
    if (got == 0) return true;
  }
}

}  // namespace binders
