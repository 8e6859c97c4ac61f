#include "shared/file_type.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool IsRegular(const struct stat& st) { return S_ISREG(st.st_mode); }

// The file's first n bytes (n at most 4); false when it holds fewer or is no regular file.
bool ReadMagic(const char* path, char* out, size_t n) {
  RegularFile f = OpenRegularFile(path);
  return f && std::fread(out, 1, n, f.get()) == n;
}

}  // namespace

RegularFile OpenRegularFile(const char* path) {
  struct stat st {};
  if (path == nullptr || ::stat(path, &st) != 0 || !IsRegular(st)) return nullptr;
  // Not blocking, and checked again once open: the path may name something else by now.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !IsRegular(st)) {
    ::close(fd);
    return nullptr;
  }
  RegularFile f(::fdopen(fd, "rb"));
  if (!f) ::close(fd);
  return f;
}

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
