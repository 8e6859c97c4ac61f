/*
 * Gives the binder tests their scratch folders, file bytes, MZ images, child processes and
 * captured messages. A test usually makes a TempDir, fills it through WriteFile, often with bytes
 * from BuildMz, runs the code and reads the result back with ReadFile and the GetU16 and GetU32
 * readers. Setup that fails throws, which ends the test instead of letting it go on with bad
 * input. MessageCapture swaps the process-wide message sink for as long as it lives, so captures
 * must end in the reverse order of their making.
 */
#include "binder_fixtures.h"

#include <sys/time.h>

#include <QProcess>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/byteorder.h"

namespace binders_test {

TempDir::TempDir() {
  // mkdtemp writes the unique name over the X's, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "binders.XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  root_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root_))
    names.push_back(e.path().filename().string());
  // directory_iterator promises no order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open also sets the stream's fail state, so this one check covers opening too.
  if (!out) throw std::runtime_error("write " + path);
}

// A file that can not be opened reads as empty, so tests check the size or the content.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SetModifiedTime(const std::string& path, std::time_t t) {
  const timeval times[2] = {{t, 0}, {t, 0}};
  if (utimes(path.c_str(), times) != 0) throw std::runtime_error("utimes " + path);
}

Bytes BuildMz(const MzProgram& p) {
  // A header said to be shorter than its 28 fixed bytes still carries them.
  Bytes file(std::max<std::size_t>(std::size_t(p.headerParagraphs) * 16, 28), 0);
  // Trailing bytes are left out. With 32 header paragraphs and a 101-byte image the length is 512
  // + 101 = 613, stored as 101 bytes in the last page and (613 + 511) / 512 = 2 pages.
  const std::size_t length = file.size() + p.loadImage.size();
  file[0] = 'M';
  file[1] = 'Z';
  PutU16(file, 2, uint16_t(length % 512));
  PutU16(file, 4, uint16_t((length + 511) / 512));
  PutU16(file, 6, uint16_t(p.relocations.size()));
  PutU16(file, 8, p.headerParagraphsField ? p.headerParagraphsField : p.headerParagraphs);
  PutU16(file, 16, p.sp);
  PutU16(file, 20, p.ip);
  PutU16(file, 22, p.cs);
  PutU16(file, 24, p.relocationTable);
  for (std::size_t i = 0; i < p.relocations.size(); ++i) {
    const std::size_t at = p.relocationTable + 4 * i;
    // With the default 48-byte header and the table at 28, five entries of 4 bytes fit; the count
    // field still gives the full number asked for.
    if (at + 4 > file.size()) break;  // a table said to lie past the header
    PutU16(file, at, p.relocations[i].first);
    PutU16(file, at + 2, p.relocations[i].second);
  }
  file.insert(file.end(), p.loadImage.begin(), p.loadImage.end());
  file.insert(file.end(), p.trailing.begin(), p.trailing.end());
  return file;
}

void PutU16(Bytes& bytes, std::size_t offset, uint16_t value) { kit::PutU16LE(&bytes.at(offset), value); }
uint16_t GetU16(const Bytes& bytes, std::size_t offset) {
  bytes.at(offset + 1);  // throws past the end
  return kit::GetU16LE(bytes.data() + offset);
}
uint32_t GetU32(const Bytes& bytes, std::size_t offset) {
  // Reaching for the last of the four bytes makes a short buffer throw before the raw read.
  bytes.at(offset + 3);
  return kit::GetU32LE(bytes.data() + offset);
}

ProgramRun RunProgram(const char* path, const QStringList& args) {
  QProcess process;
  process.start(QString::fromLocal8Bit(path), args);
  process.waitForFinished(-1);
  return {process.exitCode(), process.readAllStandardError().toStdString()};
}

MessageCapture::MessageCapture() {
  // The sink holds this object's address, which is why copying is deleted and the destructor must
  // put the old sink back.
  previous_ = ui::SetMessageSink([this](const ui::Message& m) {
    messages_.push_back(m);
    return ui::Answer::Ok;
  });
}

MessageCapture::~MessageCapture() { ui::SetMessageSink(previous_); }

std::vector<std::string> MessageCapture::Texts() const {
  std::vector<std::string> texts;
  for (const auto& m : messages_) texts.push_back(m.text.toStdString());
  return texts;
}

}  // namespace binders_test
