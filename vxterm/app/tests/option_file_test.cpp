// Option files to the byte: layout, round trip, the corrupt cases and a save that fails.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/byteorder.h"
#include "option_file.h"

using namespace vxterm;

namespace {

// Checks the option file format byte by byte, and how saving treats a file that already exists.
// Record and ThreePorts build known settings, which WriteOptionFile puts on disk or
// EncodeOptionFile returns as bytes. Slurp and Spit carry raw bytes around the reader and writer,
// so a layout mistake that both share would still show. Tests that touch the disk each work in
// their own TempDir, which is removed when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the template must be a writable string, not a
    // literal.
    std::string tmpl = std::filesystem::temp_directory_path() / "vxt_opt_XXXXXX";
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

PortRecord Record(int port, int type) {
  PortRecord r;
  r.port.port = port;
  r.port.device.assign(DeviceNameOf(port));
  r.port.baud_index = r.port.baud_code = 16;
  r.port.flow = 0x0C;
  r.term.type = type;
  r.term.enter_code = 1;
  r.path.receive_dir.assign("/home/u/");
  r.path.capture_file.assign("/home/u/cap" + std::to_string(port) + ".txt");
  r.place = {{10, 20, 610, 420}, 1, {1, 2, 3, 4}};
  return r;
}

OptionFileData ThreePorts() {
  OptionFileData d;
  // Ports 3, 12 and 256 cover both device name forms and the highest port accepted; the types 2, 0
  // and 1 differ per record, so swapped records would be noticed.
  d.records = {Record(3, 2), Record(12, 0), Record(256, 1)};
  d.placement.show_cmd = 3;
  d.placement.normal = {5, 6, 805, 606};
  return d;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Truncation matters when one path is reused: a shorter case must not keep the tail of the one
// before. The stream closes on return, so the bytes are written before the next read.
void Spit(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(OptionFile, ThreePortsAre2803BytesWithEveryFieldInPlace) {
  TempDir dir;
  ASSERT_EQ(WriteOptionFile(dir.File("a.vxt"), ThreePorts()), OptionFileStatus::kOk);
  std::vector<uint8_t> b = Slurp(dir.File("a.vxt"));
  // 23 header bytes + 3 records of 912 + 44 of placement = 2803.
  ASSERT_EQ(b.size(), 2803u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data())), "VXTERMOPTFILE1");
  EXPECT_EQ(b[14], 0);
  EXPECT_EQ(kit::GetU32LE(&b[15]), 512u);
  EXPECT_EQ(kit::GetU32LE(&b[19]), 3u);
  // Record 1 (COM12): its device name, port, baud, flow and type at their offsets.
  const size_t r1 = 23 + 912;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[r1])), "\\\\.\\COM12");
  EXPECT_EQ(kit::GetU32LE(&b[r1 + 20]), 12u);
  EXPECT_EQ(kit::GetU32LE(&b[r1 + 36]), 16u);
  EXPECT_EQ(kit::GetU32LE(&b[r1 + 52]), 0x0Cu);
  EXPECT_EQ(kit::GetU32LE(&b[r1 + 72]), 0u);       // type ANSI
  EXPECT_EQ(kit::GetU32LE(&b[r1 + 72 + 8]), 1u);   // Enter code
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[r1 + 92 + 520])), "/home/u/cap12.txt");
  // Record() never sets this field, so the 1 is the default of a new PortRecord.
  EXPECT_EQ(kit::GetU32LE(&b[r1 + 92 + 780]), 1u);  // ZModem auto-download
  EXPECT_EQ(kit::GetU32LE(&b[r1 + 876 + 8]), 610u);  // ChildPlace right
  EXPECT_EQ(kit::GetU32LE(&b[r1 + 876 + 16]), 1u);   // zoomed
  // The placement: its length field, show command and normal rectangle.
  const size_t pl = 23 + 3 * 912;
  EXPECT_EQ(kit::GetU32LE(&b[pl]), 44u);
  EXPECT_EQ(kit::GetU32LE(&b[pl + 8]), 3u);
  EXPECT_EQ(kit::GetU32LE(&b[pl + 28]), 5u);
  EXPECT_EQ(kit::GetU32LE(&b[pl + 40]), 606u);
}

TEST(OptionFile, RoundTrip) {
  TempDir dir;
  OptionFileData in = ThreePorts();
  ASSERT_EQ(WriteOptionFile(dir.File("r.vxt"), in), OptionFileStatus::kOk);
  OptionFileData out;
  ASSERT_EQ(ReadOptionFile(dir.File("r.vxt"), out), OptionFileStatus::kOk);
  EXPECT_EQ(out.records, in.records);
  EXPECT_EQ(out.placement, in.placement);
}

TEST(OptionFile, CorruptFilesOpenNothing) {
  const std::vector<uint8_t> good = EncodeOptionFile(ThreePorts());
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // Start of the last record, 23 + 1824 = 1847. Damage here comes after two valid records, so the
  // reader must give up those as well.
  const size_t r2 = 23 + 2 * 912;
  const Case cases[] = {
      {"magic", [](auto& b) { b[3] = 'X'; }},
      {"version", [](auto& b) { kit::PutU32LE(&b[15], 513); }},
      {"count 0", [](auto& b) { kit::PutU32LE(&b[19], 0); }},
      {"count 257", [](auto& b) { kit::PutU32LE(&b[19], 257); }},
      {"count past the records", [](auto& b) { kit::PutU32LE(&b[19], 4); }},
      {"short header", [](auto& b) { b.resize(20); }},
      {"short placement", [](auto& b) { b.pop_back(); }},
      {"port 0", [r2](auto& b) { kit::PutU32LE(&b[r2 + 20], 0); }},
      {"port 257", [r2](auto& b) { kit::PutU32LE(&b[r2 + 20], 257); }},
      {"negative port", [r2](auto& b) { kit::PutU32LE(&b[r2 + 20], 0xFFFFFFFF); }},
      {"baud index 20", [r2](auto& b) { kit::PutU32LE(&b[r2 + 36], 20); }},
      {"parity index 5", [r2](auto& b) { kit::PutU32LE(&b[r2 + 40], 5); }},
      {"stop index 2", [r2](auto& b) { kit::PutU32LE(&b[r2 + 48], 2); }},
      {"type 3", [r2](auto& b) { kit::PutU32LE(&b[r2 + 72], 3); }},
      {"LF code 4", [r2](auto& b) { kit::PutU32LE(&b[r2 + 72 + 16], 4); }},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // A fresh copy for each case, so that every file carries just one kind of damage.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    Spit(dir.File("c.vxt"), bytes);
    OptionFileData out;
    EXPECT_EQ(ReadOptionFile(dir.File("c.vxt"), out), OptionFileStatus::kCorrupted) << c.name;
    // A refused file must leave no records behind, not even the valid ones ahead of the damage.
    EXPECT_TRUE(out.records.empty()) << c.name;
  }
  OptionFileData out;
  EXPECT_EQ(ReadOptionFile(dir.File("missing.vxt"), out), OptionFileStatus::kOpenFail);
}

TEST(OptionFile, TextsAreReadWithinTheirFields) {
  std::vector<uint8_t> bytes = EncodeOptionFile(ThreePorts());
  // A device name without its NUL: the port number that follows is not part of the text.
  std::memset(&bytes[23], 'A', 20);
  TempDir dir;
  Spit(dir.File("t.vxt"), bytes);
  OptionFileData out;
  ASSERT_EQ(ReadOptionFile(dir.File("t.vxt"), out), OptionFileStatus::kOk);
  // The byte after the 20-byte field is the low byte of port 3. A reader that ran on to the next
  // NUL would return 21 characters.
  EXPECT_EQ(out.records[0].port.device.str(), std::string(20, 'A'));
}

TEST(OptionFile, AFailedSaveKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.File("keep.vxt");
  OptionFileData one;
  one.records = {Record(1, 2)};
  ASSERT_EQ(WriteOptionFile(path, one), OptionFileStatus::kOk);
  const std::vector<uint8_t> before = Slurp(path);

  // A file-size limit below the new file's size makes the write fail part way.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
  // again afterwards.
  rlimit small = old;
  // The one-record file takes 23 + 912 + 44 = 979 bytes and would fit; the three-port file needs
  // 2803 and cannot.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The status is kept and checked later, because the limit covers the whole process and has to be
  // lifted before anything else writes.
  OptionFileStatus status = WriteOptionFile(path, ThreePorts());
  ::setrlimit(RLIMIT_FSIZE, &old);

  EXPECT_EQ(status, OptionFileStatus::kWriteFail);
  EXPECT_EQ(Slurp(path), before);
  // No temporary file is left beside it.
  EXPECT_EQ(std::system(("test $(ls '" + path + "'.* 2>/dev/null | wc -l) -eq 0").c_str()), 0);
}

// A private option file stays private; one reached through a link is saved there, the link kept.
TEST(OptionFile, ASaveKeepsTheModeAndWritesThroughALink) {
  TempDir dir;
  const std::string real = dir.File("real.vxt");
  const std::string link = dir.File("link.vxt");
  OptionFileData one;
  one.records = {Record(1, 2)};
  ASSERT_EQ(WriteOptionFile(real, one), OptionFileStatus::kOk);
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  // Gives the permission bits, or 0 when stat fails, which cannot pass for 0600.
  auto mode = [&] {
    struct stat st {};
    return ::stat(real.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  // The second save meets an existing file, whose narrowed mode must survive.
  ASSERT_EQ(WriteOptionFile(real, one), OptionFileStatus::kOk);
  EXPECT_EQ(mode(), 0600u);

  // The target is relative, so it resolves from the link's own directory, not from the working
  // directory.
  ASSERT_EQ(::symlink("real.vxt", link.c_str()), 0);
  ASSERT_EQ(WriteOptionFile(link, ThreePorts()), OptionFileStatus::kOk);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Slurp(real), EncodeOptionFile(ThreePorts()));
  EXPECT_EQ(mode(), 0600u);
}

TEST(OptionFile, DeviceNames) {
  EXPECT_EQ(DeviceNameOf(9), "COM9");
  EXPECT_EQ(DeviceNameOf(10), "\\\\.\\COM10");
}
