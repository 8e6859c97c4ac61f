// A program or kernel file opened for reading. Only regular files are taken, so that a folder or
// a pipe named by mistake fails at once instead of hanging or reading nothing.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace binders {

// Identifies a file independently of the path it was reached by.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

class InputFile {
 public:
  enum class ReadResult { Ok, Short, Failed };

  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const std::string& path);
  uint64_t Size() const { return uint64_t(stat_.st_size); }
  std::time_t ModifiedTime() const { return stat_.st_mtime; }
  FileId Id() const { return {stat_.st_dev, stat_.st_ino}; }

  // Reads exactly n bytes; Short when the file ends first, Failed on an I/O error.
  ReadResult ReadExact(uint8_t* buffer, std::size_t n);
  // Appends everything from the current position to the end; false on an I/O error.
  bool ReadToEnd(std::vector<uint8_t>& out);

 private:
  int fd_ = -1;
  struct stat stat_ {};
};

}  // namespace binders
