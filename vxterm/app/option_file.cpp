/*
 * Turns an option file's bytes into an OptionFileData and back. Loading takes in the file through
 * ReadAll, checks the header, then the count, then the length, and only after that decodes the
 * records, testing each with RecordValid. Saving builds the complete byte image in
 * EncodeOptionFile before WriteOptionFile opens anything, then hands it to files::SaveFile. No
 * state is kept between calls; a failure comes back as an OptionFileStatus.
 */
#include "option_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/byteorder.h"
#include "common/unique_fd.h"
#include "files/save_file.h"

namespace vxterm {
namespace {

// Reads the whole file; false with errno on a read error.
bool ReadAll(int fd, std::vector<uint8_t>& out) {
  uint8_t block[65536];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    // A signal can interrupt read before it has moved a byte; that is no error, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), block, block + n);
    // A real option file is at most some 230 KB; anything far beyond is not one.
    if (out.size() > OptionFileSize(kMaxOptionRecords) + 65536) return true;
  }
}

}  // namespace

bool RecordValid(const PortRecord& r) {
  const PortParam& p = r.port;
  const TermParam& t = r.term;
  auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  return in(p.port, 1, 256) && in(p.parity_index, 0, 4) && in(p.data_index, 0, 3) &&
         in(p.stop_index, 0, 1) && in(p.baud_index, 0, 19) && in(t.type, 0, 2) &&
         in(t.enter_code, 0, 3) && in(t.cr_trans, 0, 3) && in(t.lf_trans, 0, 3);
}

OptionFileStatus ReadOptionFile(const std::string& path, OptionFileData& out) {
  kit::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return OptionFileStatus::kOpenFail;
  std::vector<uint8_t> bytes;
  if (!ReadAll(fd.get(), bytes)) return OptionFileStatus::kReadFail;

  // The length test comes first, since the magic and both numbers are read from these 23 bytes.
  // The compare takes 15 bytes, so the closing NUL must match too.
  if (bytes.size() < kOptionHeaderSize ||
      std::strncmp(reinterpret_cast<const char*>(bytes.data()), kOptionMagic,
                   kOptionMagicSize) != 0 ||
      static_cast<int32_t>(kit::GetU32LE(&bytes[15])) != kOptionVersion)
    return OptionFileStatus::kCorrupted;
  uint32_t count = kit::GetU32LE(&bytes[kOptionCountOffset]);
  if (count < 1 || count > kMaxOptionRecords) return OptionFileStatus::kCorrupted;
  // Bytes after the placement are accepted: a file with 3 records needs at least 23 + 3 x 912 + 44
  // = 2803.
  if (bytes.size() < OptionFileSize(count)) return OptionFileStatus::kCorrupted;

  // Filled aside and moved at the end, so out is untouched when a later record fails.
  OptionFileData data;
  data.records.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    Decode(&bytes[kOptionHeaderSize + kPortRecordSize * i], data.records[i]);
    if (!RecordValid(data.records[i])) return OptionFileStatus::kCorrupted;
  }
  Decode(&bytes[kOptionHeaderSize + kPortRecordSize * count], data.placement);
  out = std::move(data);
  return OptionFileStatus::kOk;
}

std::vector<uint8_t> EncodeOptionFile(const OptionFileData& data) {
  std::vector<uint8_t> bytes(OptionFileSize(data.records.size()), 0);
  std::memcpy(bytes.data(), kOptionMagic, kOptionMagicSize);
  kit::PutU32LE(&bytes[15], kOptionVersion);
  kit::PutU32LE(&bytes[kOptionCountOffset], static_cast<uint32_t>(data.records.size()));
  for (size_t i = 0; i < data.records.size(); ++i)
    Encode(data.records[i], &bytes[kOptionHeaderSize + kPortRecordSize * i]);
  Encode(data.placement, &bytes[kOptionHeaderSize + kPortRecordSize * data.records.size()]);
  return bytes;
}

OptionFileStatus WriteOptionFile(const std::string& path, const OptionFileData& data) {
  std::vector<uint8_t> bytes = EncodeOptionFile(data);
  files::SaveFile file;
  if (!file.Open(path)) return OptionFileStatus::kOpenFail;
  if (!file.Write(bytes.data(), bytes.size()) || !file.Commit())
    return OptionFileStatus::kWriteFail;
  return OptionFileStatus::kOk;
}

}  // namespace vxterm
