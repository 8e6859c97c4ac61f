// The binders' message texts and the one way they are shown: through ui::ShowMessage, captioned
// with the program's name, so that batch modes and tests can redirect them.
#pragma once

#include <QString>
#include <string>
#include <utility>

class QWidget;

namespace binders {

namespace text {
inline constexpr const char* kProgramMissing = "AP file not exist.";
inline constexpr const char* kCannotCreate = "Can not create \"%s\" file.";
inline constexpr const char* kWriteFailed = "Write \"%s\" file fail.";
inline constexpr const char* kInvalidFile = "The %s is a invalid file.";
inline constexpr const char* kInvalidExe = "Invalid .exe file %s!\n";
inline constexpr const char* kAdjustError = "Adjust error!\n";
inline constexpr const char* kDataTooBig = "(data + bss + stack) size > 64K bytes !\n";
inline constexpr const char* kReadHeaderFailed = "Read %s header fail !\n";
inline constexpr const char* kBadExeMagic = "Invalid .exe magic number %x !\n";
inline constexpr const char* kBadExeLength = "Invalid .exe file length \n";
inline constexpr const char* kNoStack = "No stack for this file!\n";
inline constexpr const char* kCodeTooBig = "Code size too big !\n";
// Ours: a read that fails part-way, and an output that would overwrite one of its inputs.
inline constexpr const char* kReadFailed = "Read \"%s\" file fail.";
inline constexpr const char* kOutputIsInput = "\"%s\" is an input file and can not be overwritten.";
}  // namespace text

class Reporter {
 public:
  explicit Reporter(QString caption, QWidget* owner = nullptr) : caption_(std::move(caption)), owner_(owner) {}

  void Error(const QString& message) const;
  void Information(const QString& message) const;
  // The text with its %s replaced by the path.
  static QString WithPath(const char* format, const std::string& path);

 private:
  QString caption_;
  QWidget* owner_;
};

}  // namespace binders
