// XModem and YModem against lrzsz; the block checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "damaged_line.h"
#include "xfer_fixture.h"
#include "serline/xfer_crc.h"

namespace serline::test {
namespace {

using serline::testing::Damage;
using Kind = serline::testing::Damage::Kind;

constexpr uint8_t kAck = 0x06, kNak = 0x15;
// A block on the line: header, number, its complement, data and the CRC.
constexpr uint64_t kBlock128 = 133, kBlock1K = 1029;

TEST(TransferChecks, StandardCheckValues) {
  const auto* text = reinterpret_cast<const uint8_t*>("123456789");
  EXPECT_EQ(Crc16Xmodem(text, 9), 0x31C3);
  EXPECT_EQ(Crc32(text, 9), 0xCBF43926u);
  EXPECT_EQ(CrcKermit(text, 9), 0x2189);
  // Continuing a CRC gives the CRC of the whole.
  EXPECT_EQ(Crc32(text + 4, 5, Crc32(text, 4)), 0xCBF43926u);
  EXPECT_EQ(Crc16Xmodem(text + 4, 5, Crc16Xmodem(text, 4)), 0x31C3);
}

TEST_F(Transfer, XmodemSendToRx) {
  struct Case { PathCall call; const char* rx; };
  for (Case c : {Case{serline_send_file_xmodem_checksum, "rx"}, Case{serline_send_file_xmodem_crc, "rx -c"},
                 Case{serline_send_file_xmodem_1kcrc, "rx -c"}}) {
    for (size_t size : kSizes) {
      // 3 MB in 128-byte blocks is 24576 round trips: the 1K sender carries the big file.
      if (size == kBig && c.call != serline_send_file_xmodem_1kcrc) continue;
      SCOPED_TRACE(std::string(c.rx) + " size " + std::to_string(size));
      auto data = TestBytes(size, static_cast<unsigned>(size));
      WriteFile(ours + "/f.bin", data);
      unlink((theirs + "/got").c_str());
      NewLine();
      auto peer = Run(std::string(c.rx) + " got");
      EXPECT_EQ(c.call(kPort, (ours + "/f.bin").c_str(), nullptr, 27), 0);
      EXPECT_EQ(peer->Wait(), 0);
      // No size travels: the data comes first, then at most one block of padding.
      auto got = ReadFile(theirs + "/got");
      ASSERT_GE(got.size(), data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
      EXPECT_LT(got.size(), data.size() + 1024 + 1);
    }
  }
}

TEST_F(Transfer, XmodemReceiveFromSx) {
  struct Case { const char* sx; PathCall call; };
  for (Case c : {Case{"sx", serline_receive_file_xmodem_checksum}, Case{"sx", serline_receive_file_xmodem_crc},
                 Case{"sx -k", serline_receive_file_xmodem_crc}}) {
    for (size_t size : kSizes) {
      if (size == 0) continue;  // sx sends no empty file
      SCOPED_TRACE(std::string(c.sx) + " size " + std::to_string(size));
      auto data = TestBytes(size, static_cast<unsigned>(size) + 7);
      WriteFile(theirs + "/f.bin", data);
      NewLine();
      auto peer = Run(std::string(c.sx) + " f.bin");
      EXPECT_EQ(c.call(kPort, (ours + "/got").c_str(), nullptr, 27), 0);
      EXPECT_EQ(peer->Wait(), 0);
      // The file as sent plus the 0x1A padding of its last block.
      auto got = ReadFile(ours + "/got");
      ASSERT_GE(got.size(), data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
      EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(data.size()), got.end(), [](uint8_t b) { return b == 0x1A; }));
      EXPECT_EQ(got.size() % 128, 0u);
      EXPECT_EQ(ListDir(ours), std::vector<std::string>{"got"});
    }
  }
}

// XModem and YModem data holds every byte value, 0x11 and 0x13 too: with XON/XOFF on the port the
// transfers still run, and the port has it back afterwards.
TEST_F(Transfer, XmodemAndYmodemRunWithXonXoffOnThePort) {
  auto data = TestBytes(20000, 11);
  WriteFile(theirs + "/f.bin", data);
  WriteFile(ours + "/s.bin", data);
  struct Case {
    const char* peer;
    std::function<int32_t()> call;
    std::string result;  // the file that must hold `data` (followed by padding at most)
  };
  const Case cases[] = {
      {"sx -k f.bin",
       [&] { return serline_receive_file_xmodem_crc(kPort, (ours + "/x.got").c_str(), nullptr, 27); },
       ours + "/x.got"},
      {"sb f.bin",
       [&] { return serline_receive_file_ymodem(kPort, (ours + "/in").c_str(), names, 1, nullptr, 27); },
       ours + "/in/f.bin"},
      {"rx -c x.sent",
       [&] { return serline_send_file_xmodem_1kcrc(kPort, (ours + "/s.bin").c_str(), nullptr, 27); },
       theirs + "/x.sent"},
      {"rb", [&] { return serline_send_file_ymodem(kPort, (ours + "/s.bin").c_str(), nullptr, 27); },
       theirs + "/s.bin"},
  };
  mkdir((ours + "/in").c_str(), 0700);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    NewLine();
    ASSERT_EQ(serline_set_flow(kPort, SERLINE_FLOW_XONXOFF), 0);
    auto peer = Run(c.peer);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(peer->Wait(), 0);
    auto got = ReadFile(c.result);
    ASSERT_GE(got.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    termios tio{};
    ASSERT_EQ(tcgetattr(pty->keeper(), &tio), 0);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  }
}

// Block 4 from sx loses its SOH, or noise turns the SOH into 0x04: we doubt the 0x04 and NAK it,
// and the NAK is lost. sx, whose wait for an answer is longer than ours, is still there: the quiet
// line after our NAK is not the end of the file, and the NAK asked again brings block 4.
TEST_F(Transfer, XmodemReceiveAsksAgainWhenItsNakOfADoubtedEotIsLost) {
  serline_set_transfer_timeouts(1000, 10000);
  const auto data = TestBytes(1025, 21);
  constexpr uint64_t kBlock4 = 3 * kBlock128;
  struct Case {
    const char* what;
    Damage::Fault soh;
  };
  for (const Case& c : {Case{"lost SOH", {kBlock4, Kind::kDrop, 0}},
                        Case{"SOH turned into 0x04", {kBlock4, Kind::kFlip, 0x05}}}) {
    SCOPED_TRACE(c.what);
    Outcome o = SendThroughDamage(home, kPort, Road::kSzToOurs, data, Damage::At({c.soh}),
                                  Damage::At({{0, Kind::kDrop, 0, kNak}}), 2000, Protocol::kXmodem);
    SCOPED_TRACE(o.Describe());
    EXPECT_TRUE(o.equal);
  }
}

// The receiver's answer to one block comes twice: the second copy waits while the next block goes
// out and is no answer to it. Damage to the last block shows a send that took it: it would go on
// to the EOT before the receiver had the block, and both ends would end "ok" without it. lrzsz
// answers a bad block after about a second; our wait is longer, as it is by default.
TEST_F(Transfer, XmodemAndYmodemSendTakeNoWaitingAnswerForTheNextBlock) {
  serline_set_transfer_timeouts(3000, 10000);
  const auto data = TestBytes(1025, 22);
  struct Case {
    const char* what;
    Protocol protocol;
    uint64_t last_block;  // its offset in our stream
    uint64_t answers_to;  // where the receiver's answers to the data blocks begin
  };
  const Case cases[] = {
      // Block 0, the 1K block 1 and block 2 with the last byte; rb: 'C' ACK 'C' ACK ...
      {"ymodem to rb", Protocol::kYmodem, kBlock128 + kBlock1K, 3},
      // Nine blocks of 128; rx: 'C' and an ACK for each (block 7's is the one that comes twice).
      {"xmodem to rx", Protocol::kXmodem, 8 * kBlock128, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = SendThroughDamage(home, kPort, Road::kOursToRz, data,
                                  Damage::At({{c.last_block + 40, Kind::kFlip, 0x10}}),
                                  Damage::At({{c.answers_to, Kind::kDuplicate, 0, kAck}}), 2000, c.protocol);
    SCOPED_TRACE(o.Describe());
    EXPECT_TRUE(o.equal);
  }
}

// sb gets one answer ahead after a stall of its data past our wait (it sends the block again on
// our ask, and both copies are acknowledged) or after an ACK of ours that came twice. It takes our
// ACK of its last block for the answer to its EOT and sends the batch's closing block where we
// asked for the EOT again. The file arrived whole and is kept, as rb keeps it.
TEST_F(Transfer, YmodemReceiveKeepsTheWholeFileOfASenderOneAnswerAhead) {
  serline_set_transfer_timeouts(1000, 10000);
  const auto data = TestBytes(1025, 23);
  struct Case {
    const char* what;
    Damage forth, back;
  };
  const Case cases[] = {
      {"data stalled past our wait", Damage::At({{kBlock128, Kind::kStall, 0, -1, 1600}}), Damage()},
      // Ours: 'C' ACK 'C' ACK ...: block 1's ACK twice.
      {"an ACK twice", Damage(), Damage::At({{3, Kind::kDuplicate, 0, kAck}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = SendThroughDamage(home, kPort, Road::kSzToOurs, data, c.forth, c.back, 10000, Protocol::kYmodem);
    SCOPED_TRACE(o.Describe());
    EXPECT_TRUE(o.equal);
  }
}

}  // namespace
}  // namespace serline::test
