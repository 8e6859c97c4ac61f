// ZModem against a scripted far end (repeated headers, a line that echoes, sessions without a
// file, what follows a session, hostile values) and on a damaged line against lrzsz through a
// relay that flips and drops bytes.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "damaged_line.h"
#include "serline/xfer_crc.h"
#include "xfer_fixture.h"

namespace serline::test {
namespace {

using serline::testing::Damage;
using serline::testing::LineRelay;
using serline::testing::WaitFor;
using serline::testing::WriteAll;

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
      if (end == ZCRCE || end == ZCRCW) return;
    }
  }

  int fd_;
  uint8_t buf_[4096];
  size_t at_ = 0, len_ = 0;
};

// The answer of a receiver that streams (no window) and checks with CRC-16.
std::string Rinit() {
  return FarEnd::Hex(ZRINIT, static_cast<uint32_t>(CANFDX | CANOVIO) << 24);
}

std::string FileInfo(const std::string& name, size_t size) {
  return name + '\0' + std::to_string(size) + " 0 100644 0 1 " + std::to_string(size) + '\0';
}

// What serline_read gives within `ms`.
std::string ReadLine(int port, const std::string& until, int ms) {
  std::string got;
  char buf[256];
  WaitFor([&] {
    int n = serline_read(port, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return got.find(until) != std::string::npos;
  }, std::chrono::milliseconds(ms));
  return got;
}

TEST_F(Transfer, ZmodemSendAnswersRepeatedRinitsOnceAndRestartsAtAFrameEnd) {
  auto bytes = TestBytes(300000, 3);
  WriteFile(ours + "/f.bin", bytes);
  NewLine();
  auto send = std::async(std::launch::async, [&] {
    return serline_send_file_zmodem(kPort, (ours + "/f.bin").c_str(), nullptr, 27);
  });
  FarEnd far(pty->peer());
  ASSERT_EQ(far.Next(5000).type, ZRQINIT);
  // rz says ZRINIT when it starts and again to the ZRQINIT.
  ASSERT_TRUE(far.Write(Rinit() + Rinit()));
  Frame file = far.Next(3000);
  ASSERT_EQ(file.type, ZFILE);
  EXPECT_EQ(file.data.substr(0, 6), std::string("f.bin\0", 6));
  EXPECT_EQ(far.Next(1000).type, -1) << "one file header for the file";
  // A repeated ZRPOS while the data streams: the frame on its way ends before the next begins.
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZRPOS, 0) + FarEnd::Hex(ZRPOS, 0)));
  std::string got;
  int frames = 0;
  Frame f;
  while ((f = far.Next(5000)).type == ZDATA) {
    SCOPED_TRACE("frame " + std::to_string(++frames) + " at " + std::to_string(f.pos));
    EXPECT_FALSE(f.broken);
    EXPECT_TRUE(f.end == ZCRCE || f.end == ZCRCW);
    ASSERT_LE(f.pos, got.size());
    got.resize(f.pos);
    got += f.data;
  }
  ASSERT_EQ(f.type, ZEOF);
  EXPECT_EQ(f.pos, bytes.size());
  EXPECT_TRUE(got == std::string(bytes.begin(), bytes.end())) << got.size() << " bytes";
  // A ZRINIT for each ZEOF that came; the ZFIN is answered, and then "OO" is all rz waits for.
  ASSERT_TRUE(far.Write(Rinit() + Rinit()));
  ASSERT_EQ(far.Next(3000).type, ZFIN);
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0)));
  EXPECT_EQ(send.get(), 0);
  std::string rest = far.Rest(500);
  EXPECT_EQ(rest.substr(std::min(rest.size(), rest.find_first_not_of("\r\n\x8a"))), "OO") << rest;
}

TEST_F(Transfer, ZmodemReceiveLeavesWhatFollowsTheSessionOnTheLine) {
  for (bool together : {true, false}) {
    SCOPED_TRACE(together ? "written with the ZFIN" : "written after our ZFIN");
    RemoveTree(ours);
    ours = MakeTempDir();
    NewLine();
    auto receive = std::async(std::launch::async, [&] {
      return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, nullptr, 27);
    });
    FarEnd far(pty->peer());
    ASSERT_EQ(far.Next(5000).type, ZRINIT);
    ASSERT_TRUE(far.Write(FarEnd::Binary(ZFILE, 0) + FarEnd::Data(FileInfo("x.txt", 5), ZCRCW)));
    Frame f = far.Next(5000);
    ASSERT_EQ(f.type, ZRPOS);
    ASSERT_TRUE(far.Write(FarEnd::Binary(ZDATA, 0) + FarEnd::Data("hello", ZCRCE) + FarEnd::Hex(ZEOF, 5)));
    ASSERT_EQ(far.Next(5000).type, ZRINIT);
    // The sender's "OO" and what its shell writes next belong to the terminal.
    if (together) {
      ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0) + "OOprompt$ "));
    } else {
      ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0)));
      ASSERT_EQ(far.Next(5000).type, ZFIN);
      ASSERT_TRUE(far.Write("OOprompt$ "));
    }
    EXPECT_EQ(receive.get(), 0);
    EXPECT_EQ(ReadFile(ours + "/x.txt"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(ReadLine(kPort, "prompt$ ", 3000), "OOprompt$ ");
  }
}

TEST_F(Transfer, ZmodemReceiveWithoutAFileIsNoSuccess) {
  for (bool left_over : {false, true}) {
    SCOPED_TRACE(left_over ? "a ZFIN left on the line" : "a sender that ends at once");
    NewLine();
    std::strcpy(name, "");
    FarEnd far(pty->peer());
    if (left_over) {
      ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0)));
    }
    auto receive = std::async(std::launch::async, [&] {
      return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, nullptr, 27);
    });
    if (!left_over) {
      ASSERT_EQ(far.Next(5000).type, ZRINIT);
      ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0)));
    }
    EXPECT_EQ(receive.get(), SERLINE_XFER_REMOTE_ABORT);
    EXPECT_EQ(ListDir(ours), std::vector<std::string>{});
    EXPECT_STREQ(name, "");
  }
}

// A loopback plug on the line: everything we write comes back.
class Echo {
 public:
  explicit Echo(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Echo() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    char buf[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) WriteAll(fd_, buf, static_cast<size_t>(n));
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(Transfer, ZmodemReceiveOnALineThatEchoesEndsAtTheSilenceLimit) {
  serline_set_transfer_timeouts(300, 1500);
  NewLine();
  Echo echo(pty->peer());
  auto receive = std::async(std::launch::async, [&] {
    return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, nullptr, 27);
  });
  // Far past the limit: stopped, so that a receive that never ends fails here.
  if (receive.wait_for(std::chrono::seconds(15)) != std::future_status::ready) serline_abort_read(kPort);
  EXPECT_EQ(receive.get(), SERLINE_XFER_TIMEOUT);
  EXPECT_EQ(ListDir(ours), std::vector<std::string>{});
}

// One flipped bit in every 25,000 bytes of a 1 MB file is some forty errors; the answers are
// damaged too, and bytes are dropped. lrzsz sets the measure: where sz to rz gets through (it
// does not always, so it has three tries), both of ours must; and every run ends with an equal
// file or a failure said.
TEST_F(Transfer, ZmodemOnADamagedLineGetsThroughWhatLrzszGetsThrough) {
  serline_set_transfer_timeouts(1000, 4000);
  const auto data = TestBytes(1u << 20, 9);
  struct Case {
    std::string name;
    Damage forth, back;
    bool lrzsz_gets_through;  // on most tries: the case shows something
  };
  std::vector<Case> cases = {
      {"flips in the data", Damage::Every(25000), Damage(), true},
      {"flips both ways", Damage::Every(25000), Damage::Every(3000), true},
  };
  for (unsigned seed = 1; seed <= 2; ++seed)
    cases.push_back({"flips and drops", Damage::Random(25000, seed, true), Damage::Random(3000, seed + 100, true), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.forth.Describe() + " / " + c.back.Describe());
    Outcome measure;
    for (int tries = 0; tries < 3 && !measure.equal; ++tries)
      measure = SendThroughDamage(home, kPort, Road::kSzToRz, data, c.forth, c.back, 1000);
    if (c.lrzsz_gets_through) {
      ASSERT_TRUE(measure.equal) << "more damage than lrzsz gets through";
    }
    for (Road road : {Road::kSzToOurs, Road::kOursToRz}) {
      Outcome o = SendThroughDamage(home, kPort, road, data, c.forth, c.back, 1000);
      SCOPED_TRACE(std::string(RoadName(road)) + ": " + o.Describe() + "; lrzsz: " + measure.Describe());
      EXPECT_TRUE(o.equal || o.clean);
      if (measure.equal) {
        EXPECT_TRUE(o.equal) << "gives up where lrzsz gets through";
      }
    }
  }
}

std::atomic<int> received_so_far{0};
int NoteProgress(int done, int, int, int) {
  received_so_far = done;
  return 0;
}

// The peer's cancel, written into the stream, ends our receive as a remote abort; the file stays
// away.
TEST_F(Transfer, ZmodemCancelInTheStreamIsARemoteAbort) {
  WriteFile(theirs + "/big", TestBytes(kBig));
  NewLine();
  serline::testing::PtyPair far(home, 1);  // the peer's pair; port 1 is never opened
  LineRelay relay(pty->peer(), far.keeper(), Damage(), Damage());
  Peer peer("sz big", far.peer_link(), theirs);
  received_so_far = 0;
  auto receive = std::async(std::launch::async, [&] {
    return serline_receive_file_zmodem(kPort, ours.c_str(), names, 1, NoteProgress, 27);
  });
  ASSERT_TRUE(WaitFor([] { return received_so_far.load() > 0; }, std::chrono::seconds(10)));
  relay.InjectCancel();
  EXPECT_EQ(receive.get(), SERLINE_XFER_REMOTE_ABORT);
  EXPECT_EQ(ListDir(ours), std::vector<std::string>{});
}

}  // namespace
}  // namespace serline::test
