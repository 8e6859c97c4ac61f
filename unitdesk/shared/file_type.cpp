#include "shared/file_type.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The file's first n bytes (n at most 4); false when it holds fewer.
bool ReadMagic(const char* path, char* out, size_t n) {
  if (path == nullptr) return false;
  std::unique_ptr<std::FILE, FileClose> f(std::fopen(path, "rb"));
  return f && std::fread(out, 1, n, f.get()) == n;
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
