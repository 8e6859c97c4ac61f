// Test support: a ZModem far end played by the test, for sessions that must meet our side with
// exact bytes at exact times.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pty_pair.h"
#include "serline/xfer_crc.h"

namespace serline::testing::zmodem {

constexpr uint8_t ZDLE = 0x18;
enum : uint8_t { ZRQINIT = 0, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF };
constexpr uint8_t ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k';
constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02;

// A frame of ours as the far end reads it: a header, and for ZFILE and ZDATA the data of the
// subpackets that follow it.
struct Frame {
  int type = -1;  // -1: nothing within the wait
  uint32_t pos = 0;
  std::string data;
  int subpackets = 0;
  bool broken = false;  // a subpacket failed its check: the frame broke off there
  uint8_t end = 0;      // the last subpacket's end
};

// The far end of a ZModem session, written by hand: headers and subpackets with CRC-16 as lrzsz
// writes them, and ours read back frame by frame.
class FarEnd {
 public:
  explicit FarEnd(int fd) : fd_(fd) {}

  static std::string Hex(uint8_t type, uint32_t pos) {
    uint8_t h[5] = {type, static_cast<uint8_t>(pos), static_cast<uint8_t>(pos >> 8),
                    static_cast<uint8_t>(pos >> 16), static_cast<uint8_t>(pos >> 24)};
    char digits[32];
    snprintf(digits, sizeof digits, "%02x%02x%02x%02x%02x%04x", h[0], h[1], h[2], h[3], h[4], Crc16Xmodem(h, 5));
    std::string out = std::string("**\x18" "B") + digits + "\r\x8a";
    if (type != ZFIN && type != ZACK) out += '\x11';
    return out;
  }
  static std::string Binary(uint8_t type, uint32_t pos) {
    uint8_t h[5] = {type, static_cast<uint8_t>(pos), static_cast<uint8_t>(pos >> 8),
                    static_cast<uint8_t>(pos >> 16), static_cast<uint8_t>(pos >> 24)};
    uint16_t crc = Crc16Xmodem(h, 5);
    return "*\x18" "A" + Escape(std::string(reinterpret_cast<char*>(h), 5) +
                               static_cast<char>(crc >> 8) + static_cast<char>(crc));
  }
  static std::string Data(const std::string& data, uint8_t end) {
    uint16_t crc = Crc16Xmodem(&end, 1, Crc16Xmodem(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    return Escape(data) + static_cast<char>(ZDLE) + static_cast<char>(end) +
           Escape(std::string{static_cast<char>(crc >> 8), static_cast<char>(crc)});
  }

  bool Write(const std::string& bytes) { return WriteAll(fd_, bytes.data(), bytes.size()); }

  // From now on each subpacket that asks for it (ZCRCQ, ZCRCW) is acknowledged with ZACK as soon
  // as it was read, as a receiver does.
  void AnswerAcks() { answer_acks_ = true; }
  // The most file data read past the far end's last acknowledgement (AnswerAcks), at a
  // subpacket's end.
  size_t most_unacknowledged() const { return most_unacknowledged_; }

  // Whatever else arrives within `ms`.
  std::string Rest(int ms) {
    std::string rest;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (int c; (c = Byte(until)) >= 0;) rest += static_cast<char>(c);
    return rest;
  }

  // The next header of ours, skipping what is not one, with the data of its frame.
  Frame Next(int ms) {
    Frame f;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int c = Byte(until);
      if (c < 0) return f;
      if (c != '*') continue;
      while ((c = Byte(until)) == '*') {
      }
      if (c != ZDLE) continue;
      int kind = Byte(until);
      uint8_t h[7];
      if (kind == 'B') {
        for (uint8_t& b : h) {
          char two[3] = {static_cast<char>(Byte(until)), static_cast<char>(Byte(until)), 0};
          b = static_cast<uint8_t>(strtoul(two, nullptr, 16));
        }
      } else if (kind == 'A') {
        for (uint8_t& b : h) b = static_cast<uint8_t>(Unescaped(until));
      } else {
        continue;
      }
      if (Crc16Xmodem(h, 5) != (h[5] << 8 | h[6])) continue;
      f.type = h[0];
      f.pos = h[1] | h[2] << 8 | h[3] << 16 | static_cast<uint32_t>(h[4]) << 24;
      if (f.type == ZFILE || f.type == ZDATA) ReadSubpackets(f, until);
      return f;
    }
  }

 private:
  static std::string Escape(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
      uint8_t c = static_cast<uint8_t>(ch);
      uint8_t low = c & 0x7F;
      if (low == ZDLE || low == 0x10 || low == 0x11 || low == 0x13) {
        out += static_cast<char>(ZDLE);
        out += static_cast<char>(c ^ 0x40);
      } else {
        out += ch;
      }
    }
    return out;
  }
  // A byte that is not flow control; -1 once the time is up.
  int Byte(std::chrono::steady_clock::time_point until) {
    for (;;) {
      if (at_ == len_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = read(fd_, buf_, sizeof buf_);
        if (n <= 0) continue;
        at_ = 0;
        len_ = static_cast<size_t>(n);
      }
      uint8_t c = buf_[at_++];
      if ((c & 0x7F) != 0x11 && (c & 0x7F) != 0x13) return c;
    }
  }
  // A data byte, 0x100 | end at a subpacket's end, -1 once the time is up.
  int Unescaped(std::chrono::steady_clock::time_point until) {
    int c = Byte(until);
    if (c != ZDLE) return c;
    c = Byte(until);
    if (c < 0) return c;
    if (c >= ZCRCE && c <= ZCRCW) return 0x100 | c;
    return c ^ 0x40;
  }
  // Notes how far a data frame's subpacket that ended with `end` reached past the last
  // acknowledgement, and acknowledges it when it asks for that (AnswerAcks).
  void Acknowledge(const Frame& f, uint8_t end) {
    const uint32_t at = f.pos + static_cast<uint32_t>(f.data.size());
    if (at > acked_) most_unacknowledged_ = std::max<size_t>(most_unacknowledged_, at - acked_);
    if (answer_acks_ && (end == ZCRCQ || end == ZCRCW)) {
      Write(Hex(ZACK, at));
      acked_ = at;
    }
  }
  void ReadSubpackets(Frame& f, std::chrono::steady_clock::time_point until) {
    for (;;) {
      std::string data;
      int c;
      while ((c = Unescaped(until)) >= 0 && c < 0x100) data += static_cast<char>(c);
      if (c < 0) return;
      uint8_t end = static_cast<uint8_t>(c);
      int hi = Unescaped(until), lo = Unescaped(until);
      uint16_t crc = Crc16Xmodem(&end, 1, Crc16Xmodem(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
      if (hi != crc >> 8 || lo != (crc & 0xFF)) {
        f.broken = true;
        return;
      }
      f.data += data;
      ++f.subpackets;
      f.end = end;
      if (f.type == ZDATA) Acknowledge(f, end);
      if (end == ZCRCE || end == ZCRCW) return;
    }
  }

  int fd_;
  bool answer_acks_ = false;
  uint32_t acked_ = 0;
  size_t most_unacknowledged_ = 0;
  uint8_t buf_[4096];
  size_t at_ = 0, len_ = 0;
};

// The answer of a receiver that streams (no window) and checks with CRC-16.
inline std::string Rinit() {
  return FarEnd::Hex(ZRINIT, static_cast<uint32_t>(CANFDX | CANOVIO) << 24);
}

inline std::string FileInfo(const std::string& name, size_t size) {
  return name + '\0' + std::to_string(size) + " 0 100644 0 1 " + std::to_string(size) + '\0';
}

}  // namespace serline::testing::zmodem
