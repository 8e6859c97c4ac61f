#include "binders/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

namespace binders {
namespace {

// Owns the temporary file until it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    const std::filesystem::path t(target);
    std::filesystem::path dir = t.parent_path();
    if (dir.empty()) dir = ".";
    // "." and ".XXXXXX" add 8 bytes: the name part is cut so that the whole stays within NAME_MAX
    // and a target whose own name is up to NAME_MAX long can still be written.
    const std::string name_part = t.filename().string().substr(0, NAME_MAX - 8);
    std::string pattern = (dir / ("." + name_part + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) path_ = name.data();
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  bool Write(std::span<const uint8_t> bytes, mode_t mode) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += std::size_t(n);
    }
    bool ok = ::fchmod(fd_, mode) == 0 && ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
  }

  bool RenameTo(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// A replaced file keeps its permissions; a new one gets what creat() would have given it.
mode_t ModeFor(const struct stat* existing) {
  if (existing) return existing->st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool WriteOutputFile(const Reporter& reporter, const std::string& path,
                     std::span<const uint8_t> bytes, std::span<const FileId> inputs) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && std::find(inputs.begin(), inputs.end(), FileId{st.st_dev, st.st_ino}) != inputs.end()) {
    reporter.Error(Reporter::WithPath(text::kOutputIsInput, path));
    return false;
  }
  if (path.empty() || (exists && !S_ISREG(st.st_mode))) {
    reporter.Error(Reporter::WithPath(text::kCannotCreate, path));
    return false;
  }
  TemporaryFile temp(path);
  if (!temp.IsOpen()) {
    reporter.Error(Reporter::WithPath(text::kCannotCreate, path));
    return false;
  }
  if (!temp.Write(bytes, ModeFor(exists ? &st : nullptr))) {
    reporter.Error(Reporter::WithPath(text::kWriteFailed, path));
    return false;
  }
  if (!temp.RenameTo(path)) {
    reporter.Error(Reporter::WithPath(text::kCannotCreate, path));
    return false;
  }
  return true;
}

}  // namespace binders
