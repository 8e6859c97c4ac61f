// The ZModem opening-header detector: the edge cases, sz's real opening split everywhere, rz's
// answer, and long runs of text and noise.
#include "serline/zmodem_detector.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xfer_fixture.h"

namespace serline::test {
namespace {

using serline::testing::WaitFor;

// "**" ZDLE "B" and the 14 hex digits of a header of `type` with its CRC (and a chosen CRC error).
std::string HexHeader(uint8_t type, bool bad_crc = false, bool lower = true) {
  uint8_t h[5] = {type, 0, 0, 0, 0};
  uint16_t crc = static_cast<uint16_t>(Crc16Xmodem(h, 5) ^ (bad_crc ? 1 : 0));
  char digits[32];
  snprintf(digits, sizeof digits, lower ? "%02x%08x%04x" : "%02X%08X%04X", type, 0u, crc);
  return std::string("**\x18" "B") + digits;
}

bool Feed(ZmodemDetector& d, const std::string& s) {
  return ScanZmodemHeader(d, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(ZmodemDetector, PartEdgeCases) {
  struct Case { std::string bytes; bool detected; };
  std::string zeros = "**\x18" "B00000000000000";
  std::string binary = std::string("*\x18" "A") + std::string(7, '\0');  // type 0, CRC 0
  const Case cases[] = {
      {zeros, true},
      {"**\x18" "B00000000000001", false},   // wrong CRC
      {HexHeader(1), false},                 // another frame type
      {"**\x18" "C00000000000000", false},   // the 32-bit kind is not looked for
      {HexHeader(0, false, true), true},     // lower-case digits
      {HexHeader(0, false, false), true},    // upper-case digits
      {HexHeader(0, true), false},
      {binary, true},
      {std::string("*\x18" "A\x18") + std::string(6, '\0'), false},  // an escape inside: too short
      {"text *x\x18" "B00000000000000", false},  // '*' broken before ZDLE
      {"*\x18\x18" "B00000000000000", true},
      {"**\x18" "B0000000000000g", false},   // not a digit: 0xFF, wrong CRC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ZmodemDetector d;
    EXPECT_EQ(Feed(d, c.bytes), c.detected);
  }
}

TEST(ZmodemDetector, OtherFrameTypeHoldsUntilHundredBytes) {
  ZmodemDetector d;
  EXPECT_FALSE(Feed(d, HexHeader(1)));
  EXPECT_TRUE(d.collecting);
  // A ZRQINIT inside the next 86 bytes is not seen: they fill the buffer.
  std::string filler(86 - HexHeader(0).size(), 'x');
  EXPECT_FALSE(Feed(d, HexHeader(0) + filler));
  EXPECT_EQ(d.count, 100);
  EXPECT_FALSE(Feed(d, "y"));  // the 101st byte resets
  EXPECT_FALSE(d.collecting);
  EXPECT_TRUE(Feed(d, HexHeader(0)));
}

TEST(ZmodemDetector, FailedCheckScansAgainFromTheNextRun) {
  ZmodemDetector d;
  EXPECT_FALSE(Feed(d, HexHeader(0, true) + HexHeader(0)));  // the rest of the run is dropped
  EXPECT_FALSE(d.collecting);
  EXPECT_TRUE(Feed(d, HexHeader(0)));
  ResetZmodemDetector(d);
  EXPECT_EQ(d.count, 0);
  EXPECT_FALSE(d.collecting);
}

TEST(ZmodemDetector, HelpersAsSpecified) {
  const uint8_t escaped[] = {'a', 0x18, 0x58, 0x18, 0x40, 'b'};
  uint8_t out[8];
  ASSERT_EQ(ZdleDecode(escaped, 6, out, 8), 4);
  EXPECT_EQ(out[1], 0x18);
  EXPECT_EQ(out[2], 0x00);
  EXPECT_EQ(ZdleDecode(escaped, 6, out, 2), 2);
  EXPECT_EQ(HexByteValue('f', 'F'), 255);
  EXPECT_EQ(HexByteValue('0', '9'), 9);
  EXPECT_EQ(HexByteValue('g', '0'), -1);
  EXPECT_EQ(HexByteValue('0', ' '), -1);
}

TEST(ZmodemDetector, LongTextAndNoiseStartNothing) {
  std::mt19937 random(5);
  std::vector<uint8_t> noise(1 << 20), text(1 << 20);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  const std::string words = "The quick brown fox * jumps over the lazy dog ** B 0123456789abcdef\r\n";
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(words[i % words.size()]);
  for (auto* run : {&noise, &text}) {
    ZmodemDetector d;
    for (size_t at = 0; at < run->size(); at += 4096)
      EXPECT_FALSE(ScanZmodemHeader(d, run->data() + at, 4096));
  }
}

class ZmodemDetectorPeers : public Transfer {
 protected:
  // What the peer writes to the line within `ms` of starting.
  std::string Opening(const std::string& command, int ms) {
    NewLine();
    auto peer = Run(command);
    std::string got;
    char buf[256];
    WaitFor([&] {
      int n = serline_read(kPort, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      return false;
    }, std::chrono::milliseconds(ms));
    return got;
  }
};

TEST_F(ZmodemDetectorPeers, SzOpeningSplitAnywhereAndRzAnswer) {
  WriteFile(theirs + "/f", {'x'});
  std::string opening = Opening("sz f", 800);
  ASSERT_NE(opening.find("**\x18" "B00"), std::string::npos) << opening;
  for (size_t cut = 0; cut <= opening.size(); ++cut) {
    ZmodemDetector d;
    bool seen = Feed(d, opening.substr(0, cut));
    seen = Feed(d, opening.substr(cut)) || seen;
    EXPECT_TRUE(seen) << cut;
  }
  std::string answer = Opening("rz", 800);  // ZRINIT: a receiver, nothing to start
  ASSERT_NE(answer.find("**\x18" "B01"), std::string::npos) << answer;
  ZmodemDetector d;
  EXPECT_FALSE(Feed(d, answer));
}

TEST_F(ZmodemDetectorPeers, AutoDownloadLandsTheFile) {
  auto data = TestBytes(50000, 3);
  WriteFile(theirs + "/auto.bin", data);
  NewLine();
  auto peer = Run("sz auto.bin");
  // The terminal reads and shows text until the detector sees the sender's opening header.
  ZmodemDetector d;
  uint8_t buf[64];
  bool seen = WaitFor([&] {
    int n = serline_read(kPort, buf, sizeof buf);
    return n > 0 && ScanZmodemHeader(d, buf, static_cast<size_t>(n));
  }, std::chrono::seconds(5));
  ASSERT_TRUE(seen);
  EXPECT_EQ(serline_receive_file_zmodem_auto(kPort, ours.c_str(), names, 1, nullptr, 27), 0);
  EXPECT_EQ(peer->Wait(), 0);
  EXPECT_STREQ(name, "auto.bin");
  EXPECT_EQ(ReadFile(ours + "/auto.bin"), data);
}

}  // namespace
}  // namespace serline::test
