// Test support: the far side of a transfer played by the test, byte by byte, on the pty pair's
// peer end: XModem blocks and Kermit packets as a sender or receiver would write them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pty_pair.h"
#include "serline/xfer_crc.h"

namespace serline::test {

// Reads from the peer's side until `byte` arrives; false after `ms`.
inline bool AwaitByte(int fd, uint8_t byte, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    uint8_t c;
    if (serline::testing::ReadExactly(fd, &c, 1, std::chrono::milliseconds(50)) == 1 && c == byte) return true;
  }
  return false;
}

// An XModem/YModem block with CRC: 128 bytes, or 1024 for a longer payload; block 0 padded with
// NULs, the others with 0x1A.
inline std::vector<uint8_t> YmodemBlock(uint8_t number, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> data(payload);
  size_t len = data.size() <= 128 ? 128 : 1024;
  data.resize(len, number == 0 ? 0 : 0x1A);
  std::vector<uint8_t> block(3 + len);
  block[0] = len == 128 ? 0x01 : 0x02;
  block[1] = number;
  block[2] = static_cast<uint8_t>(~number);
  std::copy(data.begin(), data.end(), block.begin() + 3);
  uint16_t crc = Crc16Xmodem(data.data(), data.size());
  block.push_back(static_cast<uint8_t>(crc >> 8));
  block.push_back(static_cast<uint8_t>(crc));
  return block;
}

// Appends the type 1 check of what follows the MARK.
inline void AppendKermitCheck(std::vector<uint8_t>& p) {
  unsigned sum = 0;
  for (size_t i = 1; i < p.size(); ++i) sum += p[i];
  p.push_back(static_cast<uint8_t>(32 + ((sum + ((sum & 0xC0) >> 6)) & 0x3F)));
}

// A short Kermit packet with the type 1 check: MARK LEN SEQ TYPE DATA CHECK CR.
inline std::vector<uint8_t> KermitPacket(char type, int seq, const std::string& data) {
  std::vector<uint8_t> p = {0x01, static_cast<uint8_t>(32 + data.size() + 3), static_cast<uint8_t>(32 + (seq & 63)),
                            static_cast<uint8_t>(type)};
  // Byte by byte: GCC 12 takes a range insert here for a write past the first four bytes.
  for (char c : data) p.push_back(static_cast<uint8_t>(c));
  AppendKermitCheck(p);
  p.push_back('\r');
  return p;
}

// The header of a long Kermit packet with `rest` more characters to come (its data and check):
// MARK, LEN blank, SEQ TYPE LENX1 LENX2 and the header's check.
inline std::vector<uint8_t> KermitLongHeader(char type, int seq, int rest) {
  std::vector<uint8_t> p = {0x01, ' ', static_cast<uint8_t>(32 + (seq & 63)), static_cast<uint8_t>(type),
                            static_cast<uint8_t>(32 + rest / 95), static_cast<uint8_t>(32 + rest % 95)};
  AppendKermitCheck(p);
  return p;
}

// A sender's send-init that asks for the type 1 check, '~' repeat prefixing and attributes.
inline std::string KermitSendInit() { return std::string("~% @-#N1~") + static_cast<char>(32 + 0x08); }

struct KermitReply {
  char type = 0;
  int seq = 0;
  std::string data;  // still with its check
};

// The next packet from our side (its check is not verified); nothing after `ms`. Read by its
// length, as a Kermit program does: the last packet of a session comes without the line end.
inline std::optional<KermitReply> ReadKermitPacket(int fd, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string raw;
  size_t want = 0;  // the whole packet's length once its length field came
  while (std::chrono::steady_clock::now() < end) {
    uint8_t c;
    if (serline::testing::ReadExactly(fd, &c, 1, std::chrono::milliseconds(50)) != 1) continue;
    if (c == 0x01) {
      raw = "\x01";
      want = 0;
      continue;
    }
    if (raw.empty()) continue;
    raw.push_back(static_cast<char>(c));
    if (raw.size() == 2 && c != ' ') want = 2 + static_cast<size_t>(c - 32);  // MARK LEN, then LEN more
    if (raw.size() == 6 && raw[1] == ' ')  // a long packet: LENX1 LENX2 count after the header check
      want = 7 + static_cast<size_t>(raw[4] - 32) * 95 + static_cast<size_t>(raw[5] - 32);
    if (want == 0 || raw.size() < want) continue;
    if (want < 5) {
      raw.clear();
      continue;
    }
    return KermitReply{raw[3], raw[2] - 32, raw.substr(4)};
  }
  return std::nullopt;
}

}  // namespace serline::test
