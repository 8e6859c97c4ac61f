/*
 * Runs the AP writer on small .com and .exe programs built in a temporary folder and compares the
 * results byte by byte or field by field. Convert wraps the writer, Header and Image split its
 * output at byte 256, and a MessageCapture, where present, collects the messages that a refusal
 * shows. SmallExe is the valid .exe that the refusal table and several other tests start from,
 * altering what they need. The last test checks the path helpers alone.
 */
#include "binders/ap_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "binder_fixtures.h"
#include "binders/binder_paths.h"

namespace {

using namespace binders_test;
using binders::ApImage;
using binders::ApSource;
using binders::ApWriter;

const std::string kError = "error";
const std::string kInfo = "info";

std::optional<ApImage> Convert(const ApSource& source) {
  return ApWriter(binders::Reporter(QStringLiteral("apbinder"))).Convert(source);
}

Bytes Header(const ApImage& image) { return Bytes(image.bytes.begin(), image.bytes.begin() + 256); }
Bytes Image(const ApImage& image) { return Bytes(image.bytes.begin() + 256, image.bytes.end()); }
// Reads from offset 52 up to the first zero byte, so it depends on the name being ended within the
// header.
std::string NameField(const Bytes& header) { return reinterpret_cast<const char*>(&header[52]); }

// The six words and the stamp that every .com header carries, at offsets 12-31.
const Bytes kComLayoutAndDate = {0x00, 0x01, 0x00, 0x70, 0x00, 0x70, 0x00, 0x01, 0x00, 0x70,
                                 0xFE, 0xFF, 0x00, 0x00, 0xE8, 0x07, 0x03, 0x05, 0x10, 0x07};

TEST(ComConversion, WritesTheWholeHeaderAndPadsAnOddImage) {
  TempDir dir;
  const std::string program = dir.Path("demo.com");
  WriteFile(program, {0xB4, 0x4C, 0xCD, 0x21, 0xFF});
  // The header carries a stamp of the file's time, so the time is fixed to make the expected bytes
  // repeatable.
  SetModifiedTime(program, kFixtureTime);

  const auto image = Convert({program, "/out/demo.ap", ""});
  ASSERT_TRUE(image);
  ASSERT_EQ(image->bytes.size(), 256u + 6);

  Bytes expected(256, 0);
  // Length 6 is the five program bytes and the pad byte. The checksum is the sum of the image
  // bytes: 0xB4 + 0x4C + 0xCD + 0x21 + 0xFF = 749 = 0x02ED.
  const Bytes start = {0x41, 0x50, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0xED, 0x02, 0x00, 0x00};
  std::copy(start.begin(), start.end(), expected.begin());
  std::copy(kComLayoutAndDate.begin(), kComLayoutAndDate.end(), expected.begin() + 12);
  const std::string name = "demo.ap";
  std::copy(name.begin(), name.end(), expected.begin() + 52);
  EXPECT_EQ(Header(*image), expected);
  EXPECT_EQ(Image(*image), (Bytes{0xB4, 0x4C, 0xCD, 0x21, 0xFF, 0x00}));
  EXPECT_EQ(image->version, 0u);
}

TEST(ComConversion, TakesUpTo64000Bytes) {
  TempDir dir;
  WriteFile(dir.Path("max.com"), Bytes(64000, 0x01));
  WriteFile(dir.Path("big.com"), Bytes(64001, 0x01));
  MessageCapture messages;

  const auto image = Convert({dir.Path("max.com"), "max.ap", ""});
  ASSERT_TRUE(image);
  // Bytes of value 1 make the sum equal the length, so the length at 4 and the checksum at 8 both
  // read 64000.
  EXPECT_EQ(GetU32(image->bytes, 4), 64000u);
  EXPECT_EQ(GetU32(image->bytes, 8), 64000u);

  EXPECT_FALSE(Convert({dir.Path("big.com"), "big.ap", ""}));
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Texts()[0], "The " + dir.Path("big.com") + " is a invalid file.");
  EXPECT_EQ(messages.Messages()[0].icon, ui::Icon::Error);
  EXPECT_EQ(messages.Messages()[0].caption, "apbinder");
}

TEST(ComConversion, ChoosesByTheLastThreeLettersInAnyCase) {
  TempDir dir;
  WriteFile(dir.Path("DEMO.COM"), {0x90, 0x90});
  WriteFile(dir.Path("demo.bin"), {0x90, 0x90});
  MessageCapture messages;

  const auto image = Convert({dir.Path("DEMO.COM"), "DEMO.ap", ""});
  ASSERT_TRUE(image);
  // 0x5041 is "AP" read as a little-endian word, the mark of a converted .com; an .exe gets "ap".
  EXPECT_EQ(GetU16(image->bytes, 0), 0x5041);

  EXPECT_FALSE(Convert({dir.Path("demo.bin"), "demo.ap", ""}));
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Texts()[0], "The " + dir.Path("demo.bin") + " is a invalid file.");
  // A wrong extension is shown as information, while the oversized .com above is an error with the
  // same words.
  EXPECT_EQ(messages.Messages()[0].icon, ui::Icon::Information);
}

TEST(ComConversion, MissingProgramAndFolders) {
  TempDir dir;
  MessageCapture messages;
  EXPECT_FALSE(Convert({dir.Path("none.com"), "none.ap", ""}));
  EXPECT_FALSE(Convert({dir.Path(""), "dir.ap", ""}));  // the folder itself is no program
  // The name passes as a .com, yet a folder is reported like a missing file.
  std::filesystem::create_directory(dir.Path("sub.com"));
  EXPECT_FALSE(Convert({dir.Path("sub.com"), "sub.ap", ""}));
  EXPECT_EQ(messages.Texts(),
            (std::vector<std::string>{"AP file not exist.",
                                      "The " + dir.Path("") + " is a invalid file.",
                                      "AP file not exist."}));
}

// A small .exe: a 48-byte header with three relocations and an odd 21-byte load image whose
// prefix says that data starts at paragraph 1 and holds 0x20 bytes.
MzProgram SmallExe() {
  MzProgram p;
  p.headerParagraphs = 3;
  // Pairs of offset and segment: {8, 0} is byte 8, {10, 0} byte 10 and {0, 1} byte 16. They mark
  // the three segment words in the image below.
  p.relocations = {{8, 0}, {10, 0}, {0, 1}};
  p.sp = 0x0100;
  p.ip = 0x0010;
  p.cs = 0x0002;
  p.loadImage = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00,  // LoadImagePrefix
                 0x00, 0x00,                                      // a code segment (0)
                 0x01, 0x00,                                      // the first data paragraph
                 0x00, 0x00, 0x00, 0x00,
                 0x05, 0x00,                                      // a data segment (5)
                 0xAA, 0xBB, 0xCC};
  return p;
}

TEST(ExeConversion, RelocatesAndWritesTheWholeHeader) {
  TempDir dir;
  const std::string program = dir.Path("demo.exe");
  WriteFile(program, BuildMz(SmallExe()));
  SetModifiedTime(program, kFixtureTime);

  const auto image = Convert({program, "/out/demo.ap", "1.2.3.4"});
  ASSERT_TRUE(image);

  // The first data paragraph is 1. The word 0 at byte 8 lies below it and gets 0xC010 added; the
  // words 1 and 5 are data and become 1 - 1 + 0x7010 = 0x7010 and 5 - 1 + 0x7010 = 0x7014.
  const Bytes relocated = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x10, 0xC0, 0x10,
                           0x70, 0x00, 0x00, 0x00, 0x00, 0x14, 0x70, 0xAA, 0xBB, 0xCC, 0x00};
  EXPECT_EQ(Image(*image), relocated);

  Bytes expected(256, 0);
  // The checksum is taken after relocation: the relocated bytes add up to 1062, those of the
  // original image to 600.
  const Bytes start = {
      0x61, 0x70, 0x02, 0x01,  // "ap", version 1.2.3.4 >> 16
      0x16, 0x00, 0x00, 0x00,  // image length 22 (21 and the pad byte)
      0x26, 0x04, 0x00, 0x00,  // checksum 1062
      0x30, 0x01,              // entry offset 0x10 + 16 * 2 + 0x100
      0x00, 0xC0, 0x10, 0xC0, 0x10, 0x70, 0x10, 0x70,
      0x00, 0x01,              // e_sp
      0x01, 0x00,              // first data paragraph
      0xE8, 0x07, 0x03, 0x05, 0x10, 0x07};
  std::copy(start.begin(), start.end(), expected.begin());
  const std::string name = "demo.ap";
  std::copy(name.begin(), name.end(), expected.begin() + 52);
  // An .exe header also holds layout words from offset 184. The end segment adds the data, 0x20 /
  // 16 = 2 paragraphs, and the stack, 0x100 / 16 = 16, to 0x7010. The free bytes come to 0xFDE *
  // 16 = 0xFDE0.
  const Bytes layout = {0x20, 0x00,               // data size
                        0x22, 0x70,               // end segment 0x7010 + 2 + 16
                        0xE0, 0xFD, 0x00, 0x00};  // free bytes (0x8000 - 0x7022) * 16
  std::copy(layout.begin(), layout.end(), expected.begin() + 184);
  EXPECT_EQ(Header(*image), expected);
  EXPECT_EQ(image->version, 0x01020304u);
}

// Puts dataSize into bytes 6 and 7 of the image and leaves the rest at zero, so the data size is
// what moves the end segment from case to case.
MzProgram ExeWithEndSegment(uint16_t dataSize) {
  MzProgram p;
  p.headerParagraphs = 2;
  p.sp = 0x8000;  // 0x800 paragraphs of stack
  p.loadImage = Bytes(16, 0);
  PutU16(p.loadImage, 6, dataSize);
  return p;
}

// 0x7F00 bytes of data are 0x7F0 paragraphs: 0x7010 + 0x7F0 + 0x800 = 0x8000, which just fits and
// leaves no free bytes. One byte more rounds up to 0x7F1 paragraphs and gives 0x8001.
TEST(ExeConversion, EndSegmentMayReachButNotPass0x8000) {
  TempDir dir;
  WriteFile(dir.Path("fits.exe"), BuildMz(ExeWithEndSegment(0x7F00)));
  WriteFile(dir.Path("over.exe"), BuildMz(ExeWithEndSegment(0x7F01)));
  MessageCapture messages;

  const auto image = Convert({dir.Path("fits.exe"), "fits.ap", ""});
  ASSERT_TRUE(image);
  EXPECT_EQ(GetU16(image->bytes, 186), 0x8000);
  EXPECT_EQ(GetU32(image->bytes, 188), 0u);

  EXPECT_FALSE(Convert({dir.Path("over.exe"), "over.ap", ""}));
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"(data + bss + stack) size > 64K bytes !\n"});
}

TEST(ExeConversion, ANameLongerThanItsFieldIsCutBeforeTheLayoutWords) {
  TempDir dir;
  WriteFile(dir.Path("a.exe"), BuildMz(SmallExe()));
  WriteFile(dir.Path("a.com"), {0x90, 0x90});
  const std::string longName = std::string(300, 'n') + ".ap";

  const auto exe = Convert({dir.Path("a.exe"), "/out/" + longName, ""});
  ASSERT_TRUE(exe);
  // The .exe name has bytes 52 to 183, as the layout words start at 184: 132 bytes, so 131 letters
  // and the ending zero.
  EXPECT_EQ(NameField(Header(*exe)), std::string(131, 'n'));
  EXPECT_EQ(GetU16(exe->bytes, 184), 0x20);  // the data size is still there

  const auto com = Convert({dir.Path("a.com"), "/out/" + longName, ""});
  ASSERT_TRUE(com);
  // A .com header has no layout words, so the name may run to the end: 256 - 52 = 204 bytes, 203
  // letters and the zero at 255.
  EXPECT_EQ(NameField(Header(*com)), std::string(203, 'n'));
  EXPECT_EQ(com->bytes[255], 0);
}

struct ExeRefusal {
  const char* what;
  MzProgram program;
  std::vector<std::string> messages;  // %s stands for the program path
};

// Changes a fresh copy of SmallExe, so a case spells out just the damage and cases cannot affect
// one another.
MzProgram With(std::function<void(MzProgram&)> change) {
  MzProgram p = SmallExe();
  change(p);
  return p;
}

class ExeRefusals : public testing::TestWithParam<ExeRefusal> {};

// A specific message may be followed by the general one with the path, and the list must match in
// number and order.
TEST_P(ExeRefusals, ShowThePartsMessages) {
  TempDir dir;
  const std::string path = dir.Path("bad.exe");
  const ExeRefusal& c = GetParam();
  WriteFile(path, BuildMz(c.program));
  MessageCapture messages;

  EXPECT_FALSE(Convert({path, "bad.ap", ""})) << c.what;
  std::vector<std::string> expected;
  for (const std::string& m : c.messages)
    expected.push_back(QString::fromStdString(m).replace("%s", QString::fromStdString(path)).toStdString());
  EXPECT_EQ(messages.Texts(), expected) << c.what;
  for (const auto& m : messages.Messages()) EXPECT_EQ(m.icon, ui::Icon::Error);
}

const char* const kInvalid = "Invalid .exe file %s!\n";
const char* const kReadHeader = "Read %s header fail !\n";

// The numbers follow from SmallExe's sizes. Its relocation table takes 3 * 4 = 12 bytes, so from
// 0x28 it would end at 52, outside the 48-byte header. A header of 8 paragraphs is 128 bytes, more
// than the 48 + 21 of the file. A relocation at 22 starts where the padded image ends.
INSTANTIATE_TEST_SUITE_P(
    Table, ExeRefusals,
    testing::Values(
        ExeRefusal{"trailing data", With([](MzProgram& p) { p.trailing = {1, 2, 3}; }),
                   {"Invalid .exe file length \n", kInvalid}},
        ExeRefusal{"header below 28 bytes", With([](MzProgram& p) {
                     // One paragraph is 16 bytes, too few for the 28 of an .exe header. The
                     // relocations go too, as there is no room for them.
                     p.headerParagraphs = 1;
                     p.relocations.clear();
                   }),
                   {kReadHeader, kInvalid}},
        ExeRefusal{"relocation table outside the header",
                   With([](MzProgram& p) { p.relocationTable = 0x28; }), {kReadHeader, kInvalid}},
        ExeRefusal{"header past the file",
                   With([](MzProgram& p) { p.headerParagraphsField = 8; }), {kReadHeader, kInvalid}},
        ExeRefusal{"empty load image", With([](MzProgram& p) {
                     p.loadImage.clear();
                     p.relocations.clear();
                   }),
                   {kInvalid}},
        ExeRefusal{"no stack", With([](MzProgram& p) { p.sp = 0; }), {"No stack for this file!\n", kInvalid}},
        ExeRefusal{"code too big", With([](MzProgram& p) { p.loadImage.resize(0x30001); }),
                   {"Code size too big !\n", kInvalid}},
        ExeRefusal{"relocation past the image end",
                   With([](MzProgram& p) { p.relocations.push_back({22, 0}); }), {"Adjust error!\n"}},
        ExeRefusal{"image shorter than its prefix", With([](MzProgram& p) {
                     // Six bytes are fewer than the 8 of LoadImagePrefix. With no relocation left,
                     // none can be the cause of the same message.
                     p.loadImage.resize(6);
                     p.relocations.clear();
                   }),
                   {"Adjust error!\n"}}));

TEST(ExeRefusal, BadMagicShowsItsValueAndAShortFileItsHeader) {
  TempDir dir;
  Bytes mx = BuildMz(SmallExe());
  mx[1] = 'X';
  WriteFile(dir.Path("mx.exe"), mx);
  // The magic is right here, but four bytes cannot hold a header, so the header message comes
  // instead.
  WriteFile(dir.Path("short.exe"), Bytes{'M', 'Z', 1, 0});
  MessageCapture messages;

  EXPECT_FALSE(Convert({dir.Path("mx.exe"), "mx.ap", ""}));
  EXPECT_FALSE(Convert({dir.Path("short.exe"), "short.ap", ""}));
  EXPECT_EQ(messages.Texts(),
            (std::vector<std::string>{"Invalid .exe magic number 584d !\n",
                                      "Invalid .exe file " + dir.Path("mx.exe") + "!\n",
                                      "Read " + dir.Path("short.exe") + " header fail !\n",
                                      "Invalid .exe file " + dir.Path("short.exe") + "!\n"}));
}

TEST(ExeConversion, RelocationsSplitAtTheFirstDataParagraph) {
  // Word 0 is 0x0040: 0x003F is code (gets 0xC010 added), 0x0040 is data (becomes 0x7010).
  MzProgram p;
  p.relocations = {{8, 0}, {10, 0}, {12, 0}};
  p.loadImage = {0x40, 0x00, 0, 0, 0, 0, 0, 0, 0x3F, 0x00, 0x40, 0x00, 0xFF, 0xFF};
  TempDir dir;
  WriteFile(dir.Path("split.exe"), BuildMz(p));

  const auto image = Convert({dir.Path("split.exe"), "split.ap", ""});
  ASSERT_TRUE(image);
  EXPECT_EQ(GetU16(image->bytes, 256 + 8), 0xC04F);
  EXPECT_EQ(GetU16(image->bytes, 256 + 10), 0x7010);
  // 0xFFFF - 0x40 + 0x7010 is 0x16FCF; the cast keeps the 16 bits that a word can hold, 0x6FCF.
  EXPECT_EQ(GetU16(image->bytes, 256 + 12), uint16_t(0xFFFF - 0x40 + 0x7010));
}

// A version text wins over the marker, the marker counts when the text is empty, and without
// either the version is 0. Parts are hex, so V2.10 is 0x0210.
TEST(Versions, ComesFromTheTextOrTheMarkerInTheProgram) {
  TempDir dir;
  const std::string marker = "SDK User AP V2.10.0.0";
  Bytes withMarker = {0xC3};
  withMarker.insert(withMarker.end(), marker.begin(), marker.end());
  WriteFile(dir.Path("m.com"), withMarker);
  MzProgram exe = SmallExe();
  exe.loadImage.insert(exe.loadImage.end(), marker.begin(), marker.end());
  WriteFile(dir.Path("m.exe"), BuildMz(exe));
  WriteFile(dir.Path("plain.com"), {0xC3});

  struct Case {
    std::string program, text;
    uint16_t high;
  };
  for (const Case& c : {Case{"m.com", "", 0x0210}, Case{"m.exe", "", 0x0210},
                        Case{"m.com", "1.2.3.4", 0x0102}, Case{"plain.com", "", 0},
                        Case{"m.exe", "7.8", 0x0708}}) {
    const auto image = Convert({dir.Path(c.program), "x.ap", c.text});
    ASSERT_TRUE(image) << c.program;
    EXPECT_EQ(GetU16(image->bytes, 2), c.high) << c.program << " '" << c.text << "'";
  }
}

TEST(Paths, BaseNameAndExtension) {
  EXPECT_EQ(binders::GetFileBaseName("/out/demo.frm"), "demo.frm");
  EXPECT_EQ(binders::GetFileBaseName("demo.ap"), "demo.ap");
  EXPECT_EQ(binders::GetFileBaseName("/out/demo"), "/out/demo");  // no dot: the whole path
  EXPECT_EQ(binders::StripExtension("/w/demo.com"), "/w/demo");
  EXPECT_EQ(binders::StripExtension("/w/v1.2/demo"), "/w/v1.2/demo");
  EXPECT_EQ(binders::StripExtension("demo"), "demo");
  EXPECT_EQ(binders::DerivedPath("/w/DEMO.EXE", ".ap"), "/w/DEMO.ap");
}

}  // namespace
