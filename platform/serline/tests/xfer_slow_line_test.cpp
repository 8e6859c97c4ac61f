// Sends over a line as slow as the port's set speed, against the real receivers: a block or a
// packet needs seconds on the line, longer than one wait for an answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "slow_line_fixture.h"

namespace serline::test {
namespace {

using serline::testing::Damage;

struct SendCase {
  const char* protocol;
  PathCall send;
  const char* receiver;  // run in the peer's folder; keeps the file as "got" or under its name
  const char* kept;
  size_t size;
};

const SendCase kSends[] = {
    {"YModem", serline_send_file_ymodem, "rb -y", "f.bin", 2100},
    {"XModem-1K", serline_send_file_xmodem_1kcrc, "rx -c got", "got", 2100},
    {"XModem-CRC", serline_send_file_xmodem_crc, "rx -c got", "got", 700},
    {"Kermit", serline_send_file_kermit, "gkermit -r", "f.bin", 3000},
    {"ZModem", serline_send_file_zmodem, "rz -y", "f.bin", 3000},
};

// Every block and packet is answered only after it crossed the line: a send says ok, and the
// receiver holds the whole file.
TEST_F(SlowLine, EverySendGetsTheWholeFileThrough) {
  for (auto [code, baud] : {std::pair{kBaud1200, 1200}, std::pair{kBaud1800, 1800}}) {
    for (const SendCase& c : kSends) {
      SCOPED_TRACE(std::string(c.protocol) + " at " + std::to_string(baud) + " baud");
      FreshFolders();
      const auto data = TestBytes(c.size, static_cast<unsigned>(c.size));
      WriteFile(ours + "/f.bin", data);
      auto peer = RunPaced(c.receiver, code, baud);
      EXPECT_EQ(c.send(kPort, (ours + "/f.bin").c_str(), nullptr, 27), 0);
      EXPECT_EQ(peer->Wait(120), 0);
      std::vector<uint8_t> kept = ReadFile(theirs + "/" + c.kept);
      if (std::string(c.kept) == "got" && kept.size() > data.size())
        kept.resize(data.size());  // XModem's padding of the last block
      EXPECT_EQ(kept, data);
    }
  }
}

// The last block damaged on the way: the resend and the late answers to its copies never make
// one end say ok while the other lacks the file.
TEST_F(SlowLine, ADamagedLastBlockLeavesBothEndsAgreed) {
  for (const SendCase& c : kSends) {
    if (std::string(c.protocol) == "Kermit" || std::string(c.protocol) == "ZModem") continue;
    SCOPED_TRACE(c.protocol);
    FreshFolders();
    const auto data = TestBytes(c.size, 7);
    WriteFile(ours + "/f.bin", data);
    // A bit of the last block's data turned over (YModem: after its 133-byte header block).
    const bool ymodem = std::string(c.protocol) == "YModem";
    const size_t block = std::string(c.protocol) == "XModem-CRC" ? 133 : 1029;
    const uint64_t blocks = (c.size + (block - 5) - 1) / (block - 5);
    const uint64_t at = (ymodem ? 133 : 0) + (blocks - 1) * block + 40;
    auto peer = RunPaced(c.receiver, kBaud1800, 1800,
                         Damage::At({{at, Damage::Kind::kFlip, 0x10}}));
    const int ours_said = c.send(kPort, (ours + "/f.bin").c_str(), nullptr, 27);
    const int theirs_said = peer->Wait(120);
    bool exists = false;
    std::vector<uint8_t> kept = ReadFile(theirs + "/" + c.kept, &exists);
    if (std::string(c.kept) == "got" && kept.size() > data.size()) kept.resize(data.size());
    if (ours_said == 0 || theirs_said == 0) {
      EXPECT_EQ(ours_said, 0);
      EXPECT_EQ(theirs_said, 0);
      EXPECT_EQ(kept, data);
    }
  }
}

}  // namespace
}  // namespace serline::test
