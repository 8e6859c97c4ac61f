// Test support: a scratch folder, file bytes, MZ programs built from bytes, captured messages.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QStringList>

#include "ui/message.h"

namespace binders_test {

using Bytes = std::vector<uint8_t>;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  std::vector<std::string> Names() const;  // the folder's entries, sorted

 private:
  std::filesystem::path root_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
void SetModifiedTime(const std::string& path, std::time_t t);
// 2024-03-05 14:07 UTC; 16:07 in the tests' time zone.
inline constexpr std::time_t kFixtureTime = 1709647620;

struct MzProgram {
  uint16_t headerParagraphs = 3;
  uint16_t headerParagraphsField = 0;  // what e_cparhdr claims, when not headerParagraphs
  uint16_t relocationTable = 0x1C;
  std::vector<std::pair<uint16_t, uint16_t>> relocations;  // offset, segment
  uint16_t sp = 0x100, ip = 0, cs = 0;
  Bytes loadImage;
  // Bytes after the image that the MZ length does not count.
  Bytes trailing;
};
// The .exe file: e_cp and e_cblp are worked out from the header and load image.
Bytes BuildMz(const MzProgram& program);

void PutU16(Bytes& bytes, std::size_t offset, uint16_t value);
uint16_t GetU16(const Bytes& bytes, std::size_t offset);
uint32_t GetU32(const Bytes& bytes, std::size_t offset);

struct ProgramRun {
  int status = -1;
  std::string err;
};
// Runs a built program to its end.
ProgramRun RunProgram(const char* path, const QStringList& args);

class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  std::vector<std::string> Texts() const;
  const std::vector<ui::Message>& Messages() const { return messages_; }

 private:
  std::vector<ui::Message> messages_;
  ui::MessageSink previous_;
};

}  // namespace binders_test
