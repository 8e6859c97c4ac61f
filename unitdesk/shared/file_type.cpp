#include "shared/file_type.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The file's first n bytes (n at most 4); false when it holds fewer, or is no regular file (a
// pipe or device would block the reader, a folder has no bytes).
bool ReadMagic(const char* path, char* out, size_t n) {
  if (path == nullptr) return false;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::unique_ptr<std::FILE, FileClose> f(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
                                              ? ::fdopen(fd, "rb")
                                              : nullptr);
  if (!f) {
    ::close(fd);
    return false;
  }
  return std::fread(out, 1, n, f.get()) == n;
}

}  // namespace

bool CheckFileType(int type, const char* path) {
  char magic[4];
  switch (type) {
    case 1:
      return ReadMagic(path, magic, 2) &&
             (std::memcmp(magic, "AP", 2) == 0 || std::memcmp(magic, "ap", 2) == 0);
    case 3:
      return ReadMagic(path, magic, 4) && std::memcmp(magic, "*FRM", 4) == 0;
    default:
      return true;
  }
}
