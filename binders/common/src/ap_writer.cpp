/*
 * Converts a .com or .exe program into an AP image in memory: a header followed by the program
 * bytes, padded to an even length. Both routes reserve the header's room first, append the
 * program, and encode the header into that room once its values are known. The .exe route also
 * checks the MZ header, drops it from the output and patches the relocated segment values for the
 * module's fixed code and data bases. Any failure is reported through reporter_ and gives an empty
 * result, so a caller never sees a half-built image.
 */
#include "binders/ap_writer.h"

#include <algorithm>
#include <ctime>
#include <numeric>

#include "binders/ap_version.h"
#include "binders/binder_paths.h"
#include "common/byteorder.h"

namespace binders {
namespace {

constexpr std::size_t kComSizeLimit = 64000;
constexpr std::size_t kLoadImageLimit = 0x30000;

// Where the module runs a .com image, and where an .exe's code and data are moved to.
constexpr uint16_t kComSegment = 0x7000;
constexpr uint16_t kComEntry = 0x0100;
constexpr uint16_t kComStack = 0xFFFE;
constexpr uint16_t kExeEntrySegment = 0xC000;
// Lies 0x10 paragraphs, or 0x100 bytes, above kExeEntrySegment; the entry offset of an .exe is
// raised by 0x100 to match.
constexpr uint16_t kExeCodeBase = 0xC010;
constexpr uint16_t kExeDataBase = 0x7010;
constexpr uint16_t kEndSegmentLimit = 0x8000;

// The fixed part of the MZ header; the relocation table follows within e_cparhdr paragraphs.
namespace mz {
constexpr std::size_t kFixedSize = 28;
constexpr uint16_t kMagic = 0x5A4D;
constexpr std::size_t kMagicOffset = 0, kLastPageBytes = 2, kPages = 4, kRelocationCount = 6,
                      kHeaderParagraphs = 8, kSp = 16, kIp = 20, kCs = 22, kRelocationTable = 24;
constexpr std::size_t kRelocationEntrySize = 4;  // offset u16, segment u16
static_assert(kRelocationTable + 2 + 2 == kFixedSize);  // e_ovno closes the fixed part
}  // namespace mz

// The first 8 bytes of an .exe load image: word 0 is the first data paragraph, word 3 the data
// size in bytes. Taken as they stand.
namespace load_image_prefix {
constexpr std::size_t kSize = 8, kFirstDataParagraph = 0, kDataSize = 6;
}

// Uses the program's modification time in the local time zone, not the time of conversion. tm
// counts years from 1900 and months from 0, hence the two corrections.
void StampDate(ApHeader& h, std::time_t modified) {
  std::tm t{};
  localtime_r(&modified, &t);
  h.year = uint16_t(t.tm_year + 1900);
  h.month = uint8_t(t.tm_mon + 1);
  h.day = uint8_t(t.tm_mday);
  h.hour = uint8_t(t.tm_hour);
  h.minute = uint8_t(t.tm_min);
}

// The sum cannot wrap for the images accepted here: 0x30000 bytes of 255 add up to about 50
// million.
uint32_t SumOf(std::span<const uint8_t> bytes) {
  return std::accumulate(bytes.begin(), bytes.end(), uint32_t(0),
                         [](uint32_t s, uint8_t b) { return s + b; });
}

// The typed version, or the one after the marker in the given bytes (0 without either).
uint32_t ResolveVersion(const std::string& text, std::span<const uint8_t> scanned) {
  // A typed text wins even when it parses to 0; the marker is then not looked for.
  if (!text.empty()) return ParseApVersion(std::string_view(text).substr(0, kVersionTextLength));
  uint32_t version = 0;
  // The result can be ignored because version is left at 0 when no marker is found.
  FindApVersionMarker(scanned, version);
  return version;
}

void PadToEven(std::vector<uint8_t>& bytes) {
  if (bytes.size() % 2 != 0) bytes.push_back(0);
}

// Overwrites the first kApHeaderSize bytes in place, so ap must already be that long. It may be
// called again whenever a field changes.
void PutHeader(std::vector<uint8_t>& ap, const ApHeader& h) {
  const auto encoded = h.Encode();
  std::copy(encoded.begin(), encoded.end(), ap.begin());
}

}  // namespace

// What ReadExeHeader learned and the later steps need. The header bytes start at file offset 0, so
// relocationTable indexes them directly; loadSize counts the bytes after the header, before
// padding.
struct ApWriter::ExeLayout {
  std::vector<uint8_t> header;  // the whole MZ header, relocation table included
  uint16_t relocationCount = 0;
  uint16_t relocationTable = 0;
  uint16_t sp = 0, ip = 0, cs = 0;
  std::size_t loadSize = 0;
};

// Whatever is not taken as an .exe goes to the .com route, which checks the name itself and
// refuses other files.
std::optional<ApImage> ApWriter::Convert(const ApSource& source) const {
  return IsExeProgram(source.programPath) ? ConvertExeToAp(source) : ConvertComToAp(source);
}

std::optional<ApImage> ApWriter::ConvertComToAp(const ApSource& source) const {
  const std::string& path = source.programPath;
  if (!EndsWithNoCase(path, "com")) {
    reporter_.Information(Reporter::WithPath(text::kInvalidFile, path));
    return std::nullopt;
  }
  InputFile file;
  if (!file.Open(path)) {
    reporter_.Error(text::kProgramMissing);
    return std::nullopt;
  }
  // Checked before reading so that a huge file is not loaded just to be refused.
  if (file.Size() > kComSizeLimit) {
    reporter_.Error(Reporter::WithPath(text::kInvalidFile, path));
    return std::nullopt;
  }
  ApHeader h;
  h.magic = kApMagicCom;
  h.entryOffset = kComEntry;
  h.entrySegment = kComSegment;
  h.codeBase = kComSegment;
  h.dataBase = kComEntry;
  h.dataSegment = kComSegment;
  h.stackPointer = kComStack;
  StampDate(h, file.ModifiedTime());
  h.name = GetFileBaseName(source.outputPath);

  ApImage image;
  image.program = file.Id();
  // Leaves room for the header; ReadToEnd appends the program after it.
  image.bytes.resize(kApHeaderSize);
  if (!file.ReadToEnd(image.bytes)) {
    reporter_.Error(Reporter::WithPath(text::kReadFailed, path));
    return std::nullopt;
  }
  if (image.bytes.size() - kApHeaderSize > kComSizeLimit) {  // grew since it was measured
    reporter_.Error(Reporter::WithPath(text::kInvalidFile, path));
    return std::nullopt;
  }
  const std::span<const uint8_t> program(image.bytes.begin() + kApHeaderSize, image.bytes.end());
  // Searched before padding and without the header, so only the program's own bytes can hold the
  // marker.
  image.version = ResolveVersion(source.versionText, program);
  PadToEven(image.bytes);
  // A new span is needed because padding may move the vector's storage and leave the earlier one
  // dangling. A program of 4001 bytes gives an imageLength of 4002; the zero byte added does not
  // change the checksum.
  const std::span<const uint8_t> padded(image.bytes.begin() + kApHeaderSize, image.bytes.end());
  h.versionHigh = image.VersionHigh();
  h.imageLength = uint32_t(padded.size());
  h.checksum = SumOf(padded);
  PutHeader(image.bytes, h);
  return image;
}

std::optional<ApImage> ApWriter::ConvertExeToAp(const ApSource& source) const {
  const std::string& path = source.programPath;
  InputFile file;
  if (!file.Open(path)) {
    reporter_.Error(text::kProgramMissing);
    return std::nullopt;
  }
  std::optional<ExeLayout> exe = ReadExeHeader(file, path);
  if (!exe || exe->loadSize == 0) {
    reporter_.Error(Reporter::WithPath(text::kInvalidExe, path));
    return std::nullopt;
  }
  ApHeader h;
  h.magic = kApMagicExe;
  // Rounded up to match the padding that CopyLoadImage adds later: 1001 becomes 1002.
  h.imageLength = uint32_t(exe->loadSize + exe->loadSize % 2);
  // CS:IP becomes one offset from kExeEntrySegment. With cs 0x0020 and ip 0x0010 it is 0x0010 +
  // 0x0200 + 0x100 = 0x0310. The result is kept to 16 bits.
  h.entryOffset = uint16_t(exe->ip + 16 * exe->cs + 0x100);
  h.entrySegment = kExeEntrySegment;
  h.codeBase = kExeCodeBase;
  h.dataBase = kExeDataBase;
  h.dataSegment = kExeDataBase;
  h.stackPointer = exe->sp;
  StampDate(h, file.ModifiedTime());
  h.name = GetFileBaseName(source.outputPath);

  ApImage image;
  image.program = file.Id();
  image.bytes.resize(kApHeaderSize);
  PutHeader(image.bytes, h);
  // From here the order matters: the image must be in place before its prefix and relocations can
  // be read, and patched before FinishApHeader sums it.
  if (!CopyLoadImage(file, *exe, image.bytes)) {
    reporter_.Error(Reporter::WithPath(text::kReadFailed, path));
    return std::nullopt;
  }
  if (!RelocateLoadImage(image.bytes, h, *exe)) {
    reporter_.Error(text::kAdjustError);
    return std::nullopt;
  }
  // An end segment of exactly 0x8000 still passes and leaves no free bytes.
  if (h.endSegment > kEndSegmentLimit) {
    reporter_.Error(text::kDataTooBig);
    return std::nullopt;
  }
  image.version = FinishApHeader(image.bytes, h, source.versionText);
  return image;
}

// Reads the header from the start of the file and leaves the position at the first byte of the
// load image, where CopyLoadImage continues.
std::optional<ApWriter::ExeLayout> ApWriter::ReadExeHeader(InputFile& file,
                                                           const std::string& programPath) const {
  uint8_t fixed[mz::kFixedSize];
  if (file.ReadExact(fixed, sizeof fixed) != InputFile::ReadResult::Ok) {
    reporter_.Error(Reporter::WithPath(text::kReadHeaderFailed, programPath));
    return std::nullopt;
  }
  const uint16_t magic = kit::GetU16LE(fixed + mz::kMagicOffset);
  if (magic != mz::kMagic) {
    reporter_.Error(QString::asprintf(text::kBadExeMagic, unsigned(magic)));
    return std::nullopt;
  }
  // Signed 64-bit values let an absurd header, such as 0 pages with 100 bytes in the last, give a
  // negative length that matches no file instead of wrapping.
  const int64_t pages = kit::GetU16LE(fixed + mz::kPages);
  const int64_t lastPage = kit::GetU16LE(fixed + mz::kLastPageBytes);
  // The page count includes a partly filled last page, and 0 bytes in it means it is full. 3 pages
  // with 100 bytes in the last claim 3 * 512 - 512 + 100 = 1124 bytes.
  const int64_t claimed = lastPage == 0 ? pages * 512 : pages * 512 - 512 + lastPage;
  if (claimed != int64_t(file.Size())) {
    reporter_.Error(text::kBadExeLength);
    return std::nullopt;
  }
  ExeLayout exe;
  const std::size_t headerSize = std::size_t(kit::GetU16LE(fixed + mz::kHeaderParagraphs)) * 16;
  exe.relocationCount = kit::GetU16LE(fixed + mz::kRelocationCount);
  exe.relocationTable = kit::GetU16LE(fixed + mz::kRelocationTable);
  // RelocateLoadImage indexes the table without further checks, so its end must lie within the
  // header. With no entries the table offset does not matter.
  const bool tableInside =
      exe.relocationCount == 0 ||
      exe.relocationTable + std::size_t(exe.relocationCount) * mz::kRelocationEntrySize <= headerSize;
  exe.header.assign(fixed, fixed + sizeof fixed);
  if (headerSize >= mz::kFixedSize) exe.header.resize(headerSize);
  // The size test comes first and ends the condition early, so the subtraction in the read cannot
  // wrap. A header of just 28 bytes reads nothing more and passes.
  if (headerSize < mz::kFixedSize || !tableInside ||
      file.ReadExact(exe.header.data() + mz::kFixedSize, headerSize - mz::kFixedSize) !=
          InputFile::ReadResult::Ok) {
    reporter_.Error(Reporter::WithPath(text::kReadHeaderFailed, programPath));
    return std::nullopt;
  }
  exe.sp = kit::GetU16LE(fixed + mz::kSp);
  exe.ip = kit::GetU16LE(fixed + mz::kIp);
  exe.cs = kit::GetU16LE(fixed + mz::kCs);
  if (exe.sp == 0) {
    reporter_.Error(text::kNoStack);
    return std::nullopt;
  }
  exe.loadSize = std::size_t(file.Size()) - headerSize;
  if (exe.loadSize > kLoadImageLimit) {
    reporter_.Error(text::kCodeTooBig);
    return std::nullopt;
  }
  return exe;
}

// Appends the load image at the end of ap, which the caller has sized to the AP header alone, then
// pads it.
bool ApWriter::CopyLoadImage(InputFile& file, const ExeLayout& exe, std::vector<uint8_t>& ap) {
  const std::size_t start = ap.size();
  ap.resize(start + exe.loadSize);
  if (file.ReadExact(ap.data() + start, exe.loadSize) != InputFile::ReadResult::Ok) return false;
  PadToEven(ap);
  return true;
}

bool ApWriter::RelocateLoadImage(std::vector<uint8_t>& ap, ApHeader& h, const ExeLayout& exe) {
  namespace prefix = load_image_prefix;
  // Both prefix words are read next, so a load image shorter than 8 bytes is refused.
  if (ap.size() < kApHeaderSize + prefix::kSize) return false;
  const uint16_t firstData = kit::GetU16LE(&ap[kApHeaderSize + prefix::kFirstDataParagraph]);
  const uint16_t dataSize = kit::GetU16LE(&ap[kApHeaderSize + prefix::kDataSize]);
  h.firstDataParagraph = firstData;
  h.dataSize = dataSize;
  // Data and stack are each rounded up to whole paragraphs above the data base. With dataSize
  // 0x1234 and sp 0x0800 this gives 0x7010 + 0x124 + 0x80 = 0x71B4.
  h.endSegment = uint16_t(kExeDataBase + ((dataSize + 15) >> 4) + ((exe.sp + 15) >> 4));
  // Free space is what remains below the limit: (0x8000 - 0x71B4) * 16 = 0xE4C0 bytes. The test
  // keeps the subtraction from going negative; the caller refuses such a program afterwards.
  h.freeBytes = h.endSegment <= kEndSegmentLimit ? uint32_t(kEndSegmentLimit - h.endSegment) * 16 : 0;
  PutHeader(ap, h);

  // A segment value below the first data paragraph refers to code, any other to data.
  for (std::size_t i = 0; i < exe.relocationCount; ++i) {
    const uint8_t* entry = &exe.header[exe.relocationTable + i * mz::kRelocationEntrySize];
    const std::size_t pos =
        std::size_t(kit::GetU16LE(entry + 2)) * 16 + kit::GetU16LE(entry) + kApHeaderSize;
    // An entry pointing past the image fails the whole conversion. Words patched before it do no
    // harm, as the caller discards the image.
    if (pos + 2 > ap.size()) return false;
    const uint16_t v = kit::GetU16LE(&ap[pos]);
    // With firstData 0x0200, a value of 0x0010 becomes 0xC020 in code and 0x0205 becomes 0x7015 in
    // data.
    kit::PutU16LE(&ap[pos], v < firstData ? uint16_t(v + kExeCodeBase)
                                          : uint16_t(v - firstData + kExeDataBase));
  }
  return true;
}

uint32_t ApWriter::FinishApHeader(std::vector<uint8_t>& ap, ApHeader& h,
                                  const std::string& versionText) {
  // Taken after relocation, so it covers the patched bytes, and over the image only, so rewriting
  // the header below leaves it valid.
  h.checksum = SumOf(std::span(ap).subspan(kApHeaderSize));
  // The marker is looked for over the AP file as it stands, header included.
  const uint32_t version = ResolveVersion(versionText, ap);
  h.versionHigh = uint16_t(version >> 16);
  PutHeader(ap, h);
  return version;
}

}  // namespace binders
