// Turns a user program into an AP file in memory: a .com image as it stands ("AP"), or the load
// image of an MZ .exe relocated for the module's memory map ("ap"). Failures are shown through
// the reporter; nothing is written here, so a caller decides where the bytes go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binders/ap_header.h"
#include "binders/binder_messages.h"
#include "binders/input_file.h"

namespace binders {

inline constexpr std::size_t kVersionTextLength = 16;

struct ApSource {
  std::string programPath;
  std::string outputPath;   // its file name goes into the header's name field
  std::string versionText;  // "a.b.c.d"; empty: the version follows the marker in the program
};

struct ApImage {
  std::vector<uint8_t> bytes;  // the whole AP file: header, then the even image
  uint32_t version = 0;
  FileId program;  // the source, so that an output can be checked against it

  uint16_t VersionHigh() const { return uint16_t(version >> 16); }
};

class ApWriter {
 public:
  explicit ApWriter(Reporter reporter) : reporter_(std::move(reporter)) {}

  // Picks the converter by the program's name ("exe" in any case, else .com).
  std::optional<ApImage> Convert(const ApSource& source) const;
  std::optional<ApImage> ConvertComToAp(const ApSource& source) const;
  std::optional<ApImage> ConvertExeToAp(const ApSource& source) const;

 private:
  struct ExeLayout;

  std::optional<ExeLayout> ReadExeHeader(InputFile& file, const std::string& programPath) const;
  static bool CopyLoadImage(InputFile& file, const ExeLayout& exe, std::vector<uint8_t>& ap);
  static bool RelocateLoadImage(std::vector<uint8_t>& ap, ApHeader& header, const ExeLayout& exe);
  static uint32_t FinishApHeader(std::vector<uint8_t>& ap, ApHeader& header,
                                 const std::string& versionText);

  Reporter reporter_;
};

}  // namespace binders
