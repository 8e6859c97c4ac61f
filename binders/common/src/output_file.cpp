/*
 * Checks the target of a finished file and then writes it through files::SaveFile. Refusals come
 * before anything is opened for writing, and each failure shows one message.
 */
#include "binders/output_file.h"

#include <sys/stat.h>

#include <algorithm>

#include "files/save_file.h"

namespace binders {

bool WriteOutputFile(const Reporter& reporter, const std::string& path,
                     std::span<const uint8_t> bytes, std::span<const FileId> inputs) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // stat follows links and the comparison uses device and inode, so an input is recognised under
  // another path or through a link.
  if (exists && std::find(inputs.begin(), inputs.end(), FileId{st.st_dev, st.st_ino}) != inputs.end()) {
    reporter.Error(Reporter::WithPath(text::kOutputIsInput, path));
    return false;
  }
  if (path.empty() || (exists && !S_ISREG(st.st_mode))) {
    reporter.Error(Reporter::WithPath(text::kCannotCreate, path));
    return false;
  }
  files::SaveFile out;
  if (!out.Open(path)) {
    reporter.Error(Reporter::WithPath(text::kCannotCreate, path));
    return false;
  }
  // Commit runs only after a complete write; without it the target is not replaced.
  if (!out.Write(bytes.data(), bytes.size()) || !out.Commit()) {
    reporter.Error(Reporter::WithPath(text::kWriteFailed, path));
    return false;
  }
  return true;
}

}  // namespace binders
