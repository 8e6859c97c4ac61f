// Test helpers for the terminal core: descriptions from text, and a screen fed through the
// recogniser the way the receive thread feeds it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/sequence_recogniser.h"
#include "core/term_screen.h"
#include "core/termcap.h"

// A file in a folder of its own, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content, const std::string& name = "desc") {
    std::string folder = std::filesystem::temp_directory_path() / "vxterm_test_XXXXXX";
    dir_ = mkdtemp(folder.data());
    path_ = dir_ / name;
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_, path_;
};

// Loads description text; a failure fails the test with the loader's message.
inline std::unique_ptr<CTermCap> CapFromText(const std::string& text) {
  auto cap = std::make_unique<CTermCap>();
  TempFile file(text);
  TermcapError error;
  EXPECT_EQ(LoadTermcap(*cap, file.path(), error), 1) << TermcapMessageText(error);
  return cap;
}

// Carries the recogniser's results out on a screen and keeps what the capture file would get.
class ScreenTarget : public CapabilityTarget {
 public:
  explicit ScreenTarget(CTermScreen& screen) : screen_(screen) {}
  void DispatchCapability(const CapabilityCall& call) override {
    if (call.index < 0)
      capture.append(reinterpret_cast<const char*>(call.text), size_t(call.length));
    else
      calls += std::string(kCapabilityNames[call.index]) + ";";
    screen_.Dispatch(call);
  }
  std::string capture;
  std::string calls;  // names of the capabilities dispatched, in order

 private:
  CTermScreen& screen_;
};

// A screen of the given type driven through a recogniser on a description.
struct Terminal {
  explicit Terminal(const CTermCap& cap, int type = kTypeAnsi, int columns = 80, int rows = 24)
      : target(screen), recogniser(cap, target) {
    EXPECT_EQ(screen.InitScreen(columns, rows, 25, type), 1);
    screen.SetPeerWriter([this](const uint8_t* b, int n) {
      peer.append(reinterpret_cast<const char*>(b), size_t(n));
    });
  }
  void Feed(const std::string& bytes, size_t block = 0) {
    if (block == 0) block = bytes.size();
    for (size_t i = 0; i < bytes.size(); i += block)
      recogniser.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + i,
                      std::min(block, bytes.size() - i));
    recogniser.FlushText();
  }
  // Screen row r as text.
  std::string Row(int r) const {
    const uint8_t* c = screen.LineChars(screen.TopLineNumber() + r);
    return std::string(reinterpret_cast<const char*>(c), size_t(screen.Columns()));
  }
  std::string Cells() const {
    std::string all;
    for (int line = 0; line < screen.RingSize(); ++line) {
      all.append(reinterpret_cast<const char*>(screen.LineChars(line)), size_t(screen.Columns()));
      const uint16_t* a = screen.LineAttrs(line);
      all.append(reinterpret_cast<const char*>(a), size_t(screen.Columns()) * 2);
    }
    return all;
  }

  CTermScreen screen;
  ScreenTarget target;
  SequenceRecogniser recogniser;
  std::string peer;
};
