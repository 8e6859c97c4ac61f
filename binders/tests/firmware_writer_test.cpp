/*
 * Checks the firmware file that MergeFirmware builds from a program and a kernel: a 96-byte
 * header, the AP section, then the kernel up to the end of the file. The header holds 64 bytes
 * followed by two 16-byte section records, and the tests read offset, length and version from
 * those. Each test works in its own TempDir and compares the folder's content or the file's bytes
 * afterwards. The later tests cover what happens to a file already at the output path, both when
 * the merge fails and when it succeeds.
 */
#include "binders/firmware_writer.h"

#include <gtest/gtest.h>

#include "binder_fixtures.h"
#include "binders/ap_writer.h"

namespace {

using namespace binders_test;

const binders::Reporter kReporter(QStringLiteral("fwbinder"));

// Each byte is 7 more than the last, modulo 256: seed 3 gives 3, 10, 17, and index 37 wraps from
// 262 to 6. Neighbours always differ, so a kernel copied one byte off would not compare equal.
Bytes Pattern(std::size_t n, uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

TEST(MergeFirmware, LaysOutHeaderSectionsApAndKernel) {
  TempDir dir;
  WriteFile(dir.Path("demo.com"), Bytes(1000, 0x90));
  const Bytes kernel = Pattern(300000, 3);
  WriteFile(dir.Path("kernel.rom"), kernel);
  const std::string firmware = dir.Path("fw.frm");

  ASSERT_TRUE(binders::MergeFirmware(kReporter, {dir.Path("demo.com"), firmware, dir.Path("kernel.rom"), ""}));
  const Bytes file = ReadFile(firmware);
  // 96 header bytes + 1256 for the AP (256 + the 1000-byte program) + 300000 for the kernel.
  ASSERT_EQ(file.size(), 301352u);

  Bytes header(96, 0);
  // Numbers are little-endian: 28 99 04 00 is 0x00049928 = 301352, the length of the whole file,
  // and 60 00 is the 96 bytes of the header.
  const Bytes start = {'*', 'F', 'R', 'M', 0x00, 0x00, 0x00, 0x01, 0x28, 0x99, 0x04, 0x00,
                       0x60, 0x00, 0x02, 0x00};
  std::copy(start.begin(), start.end(), header.begin());
  // The second and third words of a record are offset and length. The AP lies at 0x60 = 96 with
  // 0x4E8 = 1256 bytes; the kernel follows at 0x548 = 1352 with 0x493E0 = 300000 bytes.
  const Bytes sections = {
      0x03, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0xE8, 0x04, 0x00, 0x00, 0, 0, 0, 0,
      0x01, 0x00, 0x00, 0x00, 0x48, 0x05, 0x00, 0x00, 0xE0, 0x93, 0x04, 0x00, 0, 0, 0, 0};
  std::copy(sections.begin(), sections.end(), header.begin() + 64);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 96), header);

  // The AP section is the AP file that the writer makes, named after the firmware file.
  const auto ap = binders::ApWriter(kReporter).Convert({dir.Path("demo.com"), firmware, ""});
  // Stops the test before an empty result is dereferenced below.
  ASSERT_TRUE(ap);
  EXPECT_EQ(Bytes(file.begin() + 96, file.begin() + 1352), ap->bytes);
  EXPECT_EQ(Bytes(file.begin() + 1352, file.end()), kernel);
  // No AP file is left beside the program, nor anything else.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"demo.com", "fw.frm", "kernel.rom"}));
}

TEST(MergeFirmware, ExeSectionHasTheApLengthAndVersion) {
  MzProgram p;
  p.headerParagraphs = 32;  // a 512-byte MZ header
  p.loadImage = Bytes(101, 0);
  // Only the first two numbers of the marker reach the section record: 4 and 5 become 0x0405.
  const std::string marker = "SDK User AP V4.5.6.7";
  std::copy(marker.begin(), marker.end(), p.loadImage.begin() + 40);
  TempDir dir;
  WriteFile(dir.Path("demo.exe"), BuildMz(p));
  WriteFile(dir.Path("empty.rom"), {});

  ASSERT_TRUE(binders::MergeFirmware(kReporter, {dir.Path("demo.exe"), dir.Path("fw.frm"), dir.Path("empty.rom"), ""}));
  const Bytes file = ReadFile(dir.Path("fw.frm"));
  // The 101-byte load image takes 102 bytes in the AP, and the 512-byte MZ header is not carried
  // over. The total is 454, whereas the .exe file has 613 bytes.
  ASSERT_EQ(file.size(), 96u + 256 + 102);
  EXPECT_EQ(GetU32(file, 8), 96u + 256 + 102);
  EXPECT_EQ(GetU32(file, 64 + 8), 256u + 102);  // not the .exe file's length
  EXPECT_EQ(GetU32(file, 64 + 12), 0x0405u);
  EXPECT_EQ(GetU32(file, 80 + 4), 96u + 256 + 102);  // an empty kernel at the very end
  EXPECT_EQ(GetU32(file, 80 + 8), 0u);
  EXPECT_EQ(Bytes(file.begin() + 96, file.begin() + 98), (Bytes{'a', 'p'}));
}

TEST(MergeFirmware, FailuresKeepTheOldFirmwareFile) {
  TempDir dir;
  WriteFile(dir.Path("demo.com"), {0x90, 0xC3});
  WriteFile(dir.Path("kernel.rom"), {1, 2, 3});
  const Bytes old = {'o', 'l', 'd'};
  WriteFile(dir.Path("fw.frm"), old);
  // Without a capture the sink set in main would count each expected message as a test failure.
  MessageCapture messages;

  EXPECT_FALSE(binders::MergeFirmware(kReporter, {dir.Path("demo.com"), dir.Path("fw.frm"), dir.Path("none.rom"), ""}));
  EXPECT_FALSE(binders::MergeFirmware(kReporter, {dir.Path("none.com"), dir.Path("fw.frm"), dir.Path("kernel.rom"), ""}));
  // An output that is one of the inputs is refused before anything is written.
  EXPECT_FALSE(binders::MergeFirmware(kReporter, {dir.Path("demo.com"), dir.Path("kernel.rom"), dir.Path("kernel.rom"), ""}));
  EXPECT_FALSE(binders::MergeFirmware(kReporter, {dir.Path("demo.com"), dir.Path("demo.com"), dir.Path("kernel.rom"), ""}));
  EXPECT_FALSE(binders::MergeFirmware(kReporter, {dir.Path("demo.com"), dir.Path("no/such/fw.frm"), dir.Path("kernel.rom"), ""}));

  // Five calls, five texts in the same order: each failure is reported exactly once.
  EXPECT_EQ(messages.Texts(),
            (std::vector<std::string>{
                "Can not create \"" + dir.Path("none.rom") + "\" file.", "AP file not exist.",
                "\"" + dir.Path("kernel.rom") + "\" is an input file and can not be overwritten.",
                "\"" + dir.Path("demo.com") + "\" is an input file and can not be overwritten.",
                "Can not create \"" + dir.Path("no/such/fw.frm") + "\" file."}));
  EXPECT_EQ(ReadFile(dir.Path("fw.frm")), old);
  EXPECT_EQ(ReadFile(dir.Path("kernel.rom")), (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadFile(dir.Path("demo.com")), (Bytes{0x90, 0xC3}));
  // The failed runs must leave neither a temporary file nor a partial output.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"demo.com", "fw.frm", "kernel.rom"}));
}

TEST(MergeFirmware, ReplacesAnOldFileKeepingItsPermissions) {
  TempDir dir;
  WriteFile(dir.Path("demo.com"), {0x90, 0xC3});
  WriteFile(dir.Path("kernel.rom"), {1, 2, 3});
  WriteFile(dir.Path("fw.frm"), {'o', 'l', 'd'});
  // The mode of a newly made file would come from the umask, so an uncommon mode such as 0640
  // shows whether the old one is taken over.
  std::filesystem::permissions(dir.Path("fw.frm"), std::filesystem::perms(0640));

  ASSERT_TRUE(binders::MergeFirmware(kReporter, {dir.Path("demo.com"), dir.Path("fw.frm"), dir.Path("kernel.rom"), ""}));
  // 357 bytes can not be confused with the 3 bytes of the old file.
  EXPECT_EQ(ReadFile(dir.Path("fw.frm")).size(), 96u + 256 + 2 + 3);
  EXPECT_EQ(std::filesystem::status(dir.Path("fw.frm")).permissions(), std::filesystem::perms(0640));

  // Through a link the linked file is replaced, and the link stays.
  WriteFile(dir.Path("fw.frm"), {'o', 'l', 'd'});
  // The target is relative, so it is resolved in the link's own folder. The file was set back to 3
  // bytes first, so the size below proves that this second merge wrote through the link.
  std::filesystem::create_symlink("fw.frm", dir.Path("link.frm"));
  ASSERT_TRUE(binders::MergeFirmware(kReporter, {dir.Path("demo.com"), dir.Path("link.frm"), dir.Path("kernel.rom"), ""}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link.frm")));
  EXPECT_EQ(ReadFile(dir.Path("fw.frm")).size(), 96u + 256 + 2 + 3);
  EXPECT_EQ(std::filesystem::status(dir.Path("fw.frm")).permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"demo.com", "fw.frm", "kernel.rom", "link.frm"}));
}

}  // namespace
