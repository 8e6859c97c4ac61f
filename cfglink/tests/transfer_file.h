// Files and progress records for the tests of uploads and downloads.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A file with the given bytes in the temporary folder, removed at the end of the test.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& name = "file") {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("cfglink_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + "_" + name);
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::filesystem::path path_;
};

// Bytes 0, 1, 2, ... of the given length, offset by seed.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 7 + seed);
  return out;
}

// A firmware file: the 96-byte header with two section entries (type, offset, length), then body.
inline std::vector<uint8_t> Firmware(int type0, uint32_t off0, uint32_t len0, int type1,
                                     uint32_t off1, uint32_t len1, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f(96, 0);
  f[0] = '*', f[1] = 'F', f[2] = 'R', f[3] = 'M';
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
  };
  put32(8, uint32_t(96 + body.size()));
  f[12] = 96;
  f[14] = 2;
  f[64] = uint8_t(type0);
  put32(68, off0);
  put32(72, len0);
  f[80] = uint8_t(type1);
  put32(84, off1);
  put32(88, len1);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// What ProgressProc saw, in order.
struct ProgressCall {
  int code, phase, percent;
  bool operator==(const ProgressCall&) const = default;
};
inline std::vector<ProgressCall> g_progress;
inline int g_abort_at_percent = -1;  // returns 0 once a phase-20 call reaches it
inline int RecordProgress(int code, int phase, int percent, int) {
  g_progress.push_back({code, phase, percent});
  return !(phase == 20 && g_abort_at_percent >= 0 && percent >= g_abort_at_percent);
}
inline void ResetProgress() {
  g_progress.clear();
  g_abort_at_percent = -1;
}
inline std::vector<int> Percents(int phase) {
  std::vector<int> out;
  for (const ProgressCall& c : g_progress)
    if (c.phase == phase) out.push_back(c.percent);
  return out;
}
