// Option files (.vxt): a set of open ports with their settings and window places.
//
//   0   15  "VXTERMOPTFILE1" and a NUL
//   15   4  version 512
//   19   4  record count N, 1..256
//   23  912 x N  records: PortParam, TermParam, PathParam, ChildPlace
//   ..  44  the main window's placement
#pragma once

#include <string>
#include <vector>

#include "settings_records.h"

namespace vxterm {

inline constexpr char kOptionMagic[] = "VXTERMOPTFILE1";
inline constexpr size_t kOptionMagicSize = 15;
inline constexpr int32_t kOptionVersion = 512;
inline constexpr size_t kOptionHeaderSize = 23;
inline constexpr size_t kOptionCountOffset = 19;
inline constexpr int kMaxOptionRecords = 256;
static_assert(sizeof(kOptionMagic) == kOptionMagicSize);

constexpr size_t OptionFileSize(size_t records) {
  return kOptionHeaderSize + kPortRecordSize * records + kPlacementSize;
}
static_assert(OptionFileSize(3) == 2803);

struct OptionFileData {
  std::vector<PortRecord> records;
  WindowPlacement placement;
};

// The message each failure is shown with (its string number).
enum class OptionFileStatus {
  kOk = 0,
  kOpenFail = 40,
  kCorrupted = 41,
  kReadFail = 51,
  kWriteFail = 52,
};

// Reads and checks the whole file at once; on success every record is in out. A record's port
// must lie in 1..256, its indexes and codes in their tables.
OptionFileStatus ReadOptionFile(const std::string& path, OptionFileData& out);

// The file's bytes.
std::vector<uint8_t> EncodeOptionFile(const OptionFileData& data);

// Writes a temporary file beside path and moves it over path (files::SaveFile: a link there is
// followed, the replaced file's mode kept), so that a failed save leaves the old file as it was.
// kOpenFail when the file cannot be created, kWriteFail on a write error.
OptionFileStatus WriteOptionFile(const std::string& path, const OptionFileData& data);

// Whether a record would pass the load's check.
bool RecordValid(const PortRecord& r);

}  // namespace vxterm
