// ZModem: streaming sends with restarts from the receiver's position, CRC-16 or CRC-32 frames.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "serline/xfer_crc.h"
#include "xfer.h"

namespace serline::xfer {

namespace {

constexpr uint8_t ZPAD = '*', ZDLE = 0x18, ZBIN = 'A', ZHEX = 'B', ZBIN32 = 'C';
constexpr uint8_t XON = 0x11;
enum FrameType : uint8_t {
  ZRQINIT = 0, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF,
  ZFERR, ZCRC, ZCHALLENGE, ZCOMPL, ZCAN, ZFREECNT, ZCOMMAND
};
constexpr uint8_t ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k', ZRUB0 = 'l', ZRUB1 = 'm';
constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANFC32 = 0x20, ESCCTL = 0x40;
constexpr size_t kSubpacket = 1024;
constexpr size_t kMaxSubpacket = 8192;
// The most characters a header (a pad more than lrzsz writes) and a subpacket (all escaped, with
// a CRC-32 and the XON behind it) take on the line.
constexpr size_t kHeaderChars = 24;
constexpr size_t kSubpacketChars = 2 * kMaxSubpacket + 2 + 2 * 4 + 1;
constexpr size_t kBatch = 16384;
constexpr int kAheadMs = 1000;  // how far a send streams ahead of the receiver (see StreamFile)
constexpr size_t kMinSubpacket = 128;
constexpr int kMaxErrors = 20;  // in a row; while data flows, at one place of the file
constexpr int kReadOnMs = 10000;  // the most a receiver reads on through a stream it asked to restart
constexpr uint32_t kMaxPos = 0xFFFFFFFF;  // positions are 32 bits on the wire
constexpr std::string_view kCancel = "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08";

// Results of reading an escaped byte besides the byte itself.
constexpr int kFrameEnd = 0x100;  // kFrameEnd | ZCRCx
constexpr int kGotCancel = -2000;
constexpr int kBadEscape = -2001;
constexpr int kSkipped = -2002;  // the receiver skipped the file: the session still ends politely
constexpr int kRestart = -2003;  // the receiver asks for the data from another position

using Clock = std::chrono::steady_clock;

struct Header {
  uint8_t type = 0;
  uint8_t p[4] = {};
  uint32_t pos() const {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  }
  static Header At(uint8_t type, uint32_t pos) {
    Header h;
    h.type = type;
    for (int i = 0; i < 4; ++i) h.p[i] = static_cast<uint8_t>(pos >> (8 * i));
    return h;
  }
};

class Zmodem {
 public:
  Zmodem(Link& link) : link_(link) { SetEscapes(false); }

  // ---- writing ----
  void SetEscapes(bool all_controls) {
    for (int c = 0; c < 256; ++c) {
      int low = c & 0x7F;
      escape_[c] = low == ZDLE || low == 0x10 || low == 0x11 || low == 0x13 ||
                   (all_controls && low < 0x20);
    }
  }
  void Put(std::vector<uint8_t>& out, uint8_t c) {
    // CR after '@' is escaped too: some lines take "@CR" as a command.
    if (escape_[c] || ((c & 0x7F) == '\r' && (last_ & 0x7F) == '@')) {
      out.push_back(ZDLE);
      out.push_back(c ^ 0x40);
    } else {
      out.push_back(c);
    }
    last_ = c;
  }
  int SendHex(const Header& h) {
    static const char kDigits[] = "0123456789abcdef";
    uint8_t raw[7] = {h.type, h.p[0], h.p[1], h.p[2], h.p[3]};
    uint16_t crc = Crc16Xmodem(raw, 5);
    raw[5] = static_cast<uint8_t>(crc >> 8);
    raw[6] = static_cast<uint8_t>(crc);
    std::vector<uint8_t> out = {ZPAD, ZPAD, ZDLE, ZHEX};
    for (uint8_t b : raw) {
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 15]);
    }
    out.push_back('\r');
    out.push_back(0x8A);
    if (h.type != ZFIN && h.type != ZACK) out.push_back(XON);
    return link_.Send(out.data(), out.size());
  }
  void AppendBinaryHeader(std::vector<uint8_t>& out, const Header& h) {
    uint8_t raw[5] = {h.type, h.p[0], h.p[1], h.p[2], h.p[3]};
    out.insert(out.end(), {ZPAD, ZDLE, crc32_ ? ZBIN32 : ZBIN});
    for (uint8_t b : raw) Put(out, b);
    if (crc32_) {
      uint32_t crc = Crc32(raw, 5);
      for (int i = 0; i < 4; ++i) Put(out, static_cast<uint8_t>(crc >> (8 * i)));
    } else {
      uint16_t crc = Crc16Xmodem(raw, 5);
      Put(out, static_cast<uint8_t>(crc >> 8));
      Put(out, static_cast<uint8_t>(crc));
    }
  }
  int SendBinary(const Header& h) {
    std::vector<uint8_t> out;
    AppendBinaryHeader(out, h);
    return link_.Send(out.data(), out.size());
  }
  void AppendData(std::vector<uint8_t>& out, const uint8_t* data, size_t len, uint8_t end) {
    // The data is most of the traffic: escape it straight into room made for the worst case.
    size_t at = out.size();
    out.resize(at + 2 * len);
    uint8_t* p = out.data() + at;
    uint8_t last = last_;
    for (size_t i = 0; i < len; ++i) {
      uint8_t c = data[i];
      if (escape_[c] || ((c & 0x7F) == '\r' && (last & 0x7F) == '@')) {
        *p++ = ZDLE;
        *p++ = c ^ 0x40;
      } else {
        *p++ = c;
      }
      last = c;
    }
    last_ = last;
    out.resize(static_cast<size_t>(p - out.data()));
    out.push_back(ZDLE);
    out.push_back(end);
    if (crc32_) {
      uint32_t crc = Crc32(&end, 1, Crc32(data, len));
      for (int i = 0; i < 4; ++i) Put(out, static_cast<uint8_t>(crc >> (8 * i)));
    } else {
      uint16_t crc = Crc16Xmodem(&end, 1, Crc16Xmodem(data, len));
      Put(out, static_cast<uint8_t>(crc >> 8));
      Put(out, static_cast<uint8_t>(crc));
    }
    if (end == ZCRCW) out.push_back(XON);
  }
  int SendData(const uint8_t* data, size_t len, uint8_t end) {
    std::vector<uint8_t> out;
    AppendData(out, data, len, end);
    return link_.Send(out.data(), out.size());
  }

  // ---- reading ----
  // Every wait ends at its deadline (Link::AnswerBy), whatever arrives meanwhile: flow control,
  // pads and noise never move it. A header or subpacket that began within it may take its own
  // line time beyond it (Link::PartBy), each byte within Link::kByteGapMs of the last.

  // A byte that is not a flow-control byte (those are always escaped by a sender), before `end`;
  // with `late`, also after it while bytes keep coming, each within Link::kByteGapMs of the
  // last, until `late`.
  int RawByte(Link::Deadline end, Link::Deadline late = {}) {
    for (;;) {
      const Link::Deadline flowing = std::min(late, last_byte_ + std::chrono::milliseconds(Link::kByteGapMs));
      int c = Heard(link_.GetByte(std::max(end, flowing)));
      if (!IsFlowControl(c)) return c;
    }
  }
  // The next such byte of the header or subpacket in progress.
  int PartByte() {
    for (;;) {
      int c = Heard(link_.PartByte(part_end_));
      if (!IsFlowControl(c)) return c;
    }
  }
  // An unescaped byte, kFrameEnd | ZCRCx at a subpacket's end, kGotCancel after five CAN; `c`
  // is its first raw byte.
  int Unescape(int c) {
    if (c != ZDLE) return c;
    int cans = 1;
    for (;;) {
      c = PartByte();
      if (c < 0) return c;
      if (c != ZDLE) break;
      if (++cans >= 5) return kGotCancel;
    }
    switch (c) {
      case ZCRCE: case ZCRCG: case ZCRCQ: case ZCRCW: return kFrameEnd | c;
      case ZRUB0: return 0x7F;
      case ZRUB1: return 0xFF;
      default:
        if ((c & 0x60) == 0x40) return c ^ 0x40;
        return kBadEscape;
    }
  }
  int EscapedByte() { return Unescape(PartByte()); }

  // `n` plain escaped bytes: kOk, Link::kNoByte when damaged, kGotCancel, or a result code.
  int EscapedBytes(uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) {
      int c = EscapedByte();
      if (c == kGotCancel) return kGotCancel;
      if (c < 0 && c != Link::kNoByte && c != kBadEscape) return c;
      if (c < 0 || c > 0xFF) return Link::kNoByte;
      out[i] = static_cast<uint8_t>(c);
    }
    return kOk;
  }

  // Waits until `end` (or `late`, as RawByte) for a header, passing over whatever else arrives
  // meanwhile (the rest of a frame we stopped reading, noise): its type, Link::kNoByte once the
  // time is up, kGotCancel, or a result code. The data subpacket of its frame may follow
  // (ReadData).
  int ReadHeader(Header& h, Link::Deadline end, Link::Deadline late = {}) {
    int cans = 0;
    for (;;) {
      int c = RawByte(end, late);
      if (c < 0) return c;
      if (c == ZDLE) {
        if (++cans >= 5) return kGotCancel;
      } else {
        cans = 0;
      }
      if (c != ZPAD) continue;
      // A run of pads is part of the header it leads.
      part_end_ = link_.PartBy(end, kHeaderChars);
      do c = PartByte();
      while (c == ZPAD);
      if (c != ZDLE) {
        if (c < 0 && c != Link::kNoByte) return c;
        continue;
      }
      c = PartByte();
      int r;
      if (c == ZHEX) r = ReadHexHeader(h);
      else if (c == ZBIN || c == ZBIN32) r = ReadBinaryHeader(h, c == ZBIN32);
      else if (c < 0 && c != Link::kNoByte) return c;
      else continue;
      if (r == kOk) {
        part_end_ = link_.PartBy(end, kHeaderChars + kSubpacketChars);
        return h.type;
      }
      if (r != Link::kNoByte) return r;
    }
  }

  // Reads the data subpacket that follows the header just read, as part of its frame: its end
  // (ZCRCx), Link::kNoByte when damaged, kGotCancel, or a result code.
  int ReadData(std::vector<uint8_t>& data) { return ReadSubpacket(data, PartByte()); }
  // The same for a subpacket that starts within the wait ending at `end`.
  int ReadData(std::vector<uint8_t>& data, Link::Deadline end) {
    part_end_ = link_.PartBy(end, kSubpacketChars);
    return ReadSubpacket(data, RawByte(end));
  }

  void Cancel() { link_.Cancel(kCancel, false, Link::Again::kNever); }

  Link& link_;
  bool crc32_ = false;     // frames we send
  bool rx_crc32_ = false;  // the last header's kind, which its data subpackets follow

 private:
  int HexDigit(int c) {
    c &= 0x7F;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  int ReadHexHeader(Header& h) {
    uint8_t raw[7];
    for (uint8_t& b : raw) {
      int hi = PartByte();
      if (hi < 0 && hi != Link::kNoByte) return hi;
      int lo = PartByte();
      if (lo < 0 && lo != Link::kNoByte) return lo;
      if (hi < 0 || lo < 0 || HexDigit(hi) < 0 || HexDigit(lo) < 0) return Link::kNoByte;
      b = static_cast<uint8_t>(HexDigit(hi) << 4 | HexDigit(lo));
    }
    if (Crc16Xmodem(raw, 5) != (raw[5] << 8 | raw[6])) return Link::kNoByte;
    h.type = raw[0];
    std::memcpy(h.p, raw + 1, 4);
    rx_crc32_ = false;
    // The CR LF that end it, when they are here already (later ones are passed over as noise), so
    // that nothing of the session is left after its last header.
    for (int end : {'\r', '\n'})
      if ((link_.Peek() & 0x7F) == end) link_.GetByte(0);
    return kOk;
  }
  int ReadBinaryHeader(Header& h, bool crc32) {
    uint8_t raw[9];
    if (int r = EscapedBytes(raw, crc32 ? 9 : 7); r != kOk) return r;
    if (crc32) {
      uint32_t want = raw[5] | raw[6] << 8 | raw[7] << 16 | static_cast<uint32_t>(raw[8]) << 24;
      if (Crc32(raw, 5) != want) return Link::kNoByte;
    } else if (Crc16Xmodem(raw, 5) != (raw[5] << 8 | raw[6])) {
      return Link::kNoByte;
    }
    h.type = raw[0];
    std::memcpy(h.p, raw + 1, 4);
    rx_crc32_ = crc32;
    return kOk;
  }

  static bool IsFlowControl(int c) { return c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93; }
  int Heard(int c) {
    if (c >= 0 && !IsFlowControl(c)) last_byte_ = Clock::now();
    return c;
  }
  // A subpacket whose first raw byte is `c`.
  int ReadSubpacket(std::vector<uint8_t>& data, int c) {
    data.clear();
    for (c = Unescape(c);; c = EscapedByte()) {
      if (c == kGotCancel) return kGotCancel;
      if (c == kBadEscape || c == Link::kNoByte) return Link::kNoByte;
      if (c < 0) return c;
      if (c & kFrameEnd) {
        uint8_t end = static_cast<uint8_t>(c);
        uint8_t check[4];
        if (int r = EscapedBytes(check, rx_crc32_ ? 4 : 2); r != kOk) return r;
        if (rx_crc32_) {
          uint32_t want = check[0] | check[1] << 8 | check[2] << 16 | static_cast<uint32_t>(check[3]) << 24;
          if (Crc32(&end, 1, Crc32(data.data(), data.size())) != want) return Link::kNoByte;
        } else {
          uint16_t want = static_cast<uint16_t>(check[0] << 8 | check[1]);
          if (Crc16Xmodem(&end, 1, Crc16Xmodem(data.data(), data.size())) != want) return Link::kNoByte;
        }
        return end;
      }
      if (data.size() >= kMaxSubpacket) return Link::kNoByte;
      data.push_back(static_cast<uint8_t>(c));
    }
  }

  bool escape_[256];
  uint8_t last_ = 0;
  Link::Deadline part_end_{};  // of the header or subpacket in progress
  Clock::time_point last_byte_{};  // when the last byte but flow control came
};

int Fail(Zmodem& z, int result) {
  if (result == kGotCancel) return kRemoteAbort;
  if (result != kDeviceLost && result != kRemoteAbort) z.Cancel();
  return result;
}

// Errors at one place of the file: progress past it starts the count again, so that a long file
// gets through the same noise as a short one.
class Faults {
 public:
  // One more error with the data at `pos`; false once that place had too many.
  bool Count(uint32_t pos) {
    if (count_ == 0 || pos > at_) {
      at_ = pos;
      count_ = 0;
    }
    return ++count_ <= kMaxErrors;
  }

 private:
  uint32_t at_ = 0;
  int count_ = 0;
};

// A far end that talks but never moves the session on (a status line, flow control, headers
// that repeat) is as good as silent: nothing moved for the silence limit, counted from when our
// bytes crossed the line, ends the transfer with the time-out.
class Stall {
 public:
  explicit Stall(const Link& link) : link_(link), since_(link.AnswerBy(0)) {}
  void Moved() { since_ = link_.AnswerBy(0); }
  Link::Deadline End() const { return since_ + std::chrono::milliseconds(link_.timeouts().silence_ms); }
  bool Over() const { return Clock::now() >= End(); }

 private:
  const Link& link_;
  Link::Deadline since_;
};

// ---- sending ----

// What a header from the receiver means to a sender of data: kRestart with `pos` set to where
// the receiver wants the data from, the end of the transfer, or kOk (nothing to act on). What we
// wrote past that place is of no use to the receiver, and what of it is still queued is dropped,
// unless the frame on its way (from `from` on) started there: it may be the answer to this very
// request, repeated by the receiver.
int Answer(Link& link, int type, const Header& h, const SendFile& file, uint32_t from, uint32_t& pos) {
  switch (type) {
    case ZRPOS:
      if (h.pos() > file.size) return kTransferError;
      if (h.pos() == pos) link.Answered();  // it had all we wrote
      else if (h.pos() != from) link.DropQueued();
      pos = h.pos();
      return kRestart;
    case ZSKIP: return kSkipped;
    case ZABORT: case ZFERR: case ZCAN: return kRemoteAbort;
    default: return type < 0 && type != Link::kNoByte ? type : kOk;
  }
}

// What may start the receiver's word while we stream: a header, or a cancel.
bool StartsAnswer(uint8_t c) { return c == ZPAD || c == ZDLE; }

// Where the receiver asked for the data again. What we wrote past that place may still cross the
// line (a device that takes more than its set speed cannot drop it): the first subpacket from
// there asks for the receiver's acknowledgement, and no more goes behind what the receiver has to
// pass over until it has that subpacket (lrzsz does so). Restarts that come back to about one place
// tell of a line that loses more there than a stream gets through: the data from there goes
// frame by frame, each acknowledged, until it is a batch past.
class Restarts {
 public:
  // `behind` tells whether data of another place went before (the frame on its way started
  // elsewhere).
  void At(uint32_t pos, bool behind) {
    ask_first_ = behind;
    careful_ = seen_ && pos <= last_ + kSubpacket;
    if (careful_) until_ = std::max(until_, last_ + static_cast<uint32_t>(kBatch));
    last_ = pos;
    seen_ = true;
  }
  // Whether the subpacket from `start` to `end` asks for the receiver's acknowledgement.
  bool AskAck(uint32_t start, uint32_t end) const {
    return (ask_first_ && start == last_) || (careful_ && end < until_);
  }

 private:
  bool seen_ = false;
  bool ask_first_ = false;
  bool careful_ = false;
  uint32_t last_ = 0;
  uint32_t until_ = 0;
};

// Sends the file's data from `start` until the receiver confirms the end with ZRINIT. A stop
// once the whole file and its ZEOF went to the port, where the port could not drop them, leaves
// the receiver to tell whether it took the file: its verdict is waited for as any answer (the
// link's waits run on and end by the silence limit), and decides the result, so that a stop
// never says "User abort" of a file the receiver took.
// `window` is the receiver's buffer (0: it streams). `ahead` is how far the stream may run ahead
// of what the receiver acknowledged (0: as far as the port takes): a restart waits behind what
// is still on its way, which a device that queues more than its line carries at once (a pty, a
// USB or network-backed port) cannot drop; so every half of it a subpacket asks for an
// acknowledgement (ZCRCQ), which the receiver sends while the stream goes on. A receiver that
// has not answered one by the end of the first wait for it is streamed to as far as the port
// takes until it does.
int StreamFile(Zmodem& z, SendFile& file, uint32_t start, uint16_t window, uint32_t ahead) {
  Link& link = z.link_;
  std::vector<uint8_t> out;
  // Two subpackets at least fit in what may be ahead.
  const size_t subpacket = ahead ? std::min<size_t>(kSubpacket, ahead / 2) : kSubpacket;
  std::vector<uint8_t> data(subpacket);
  uint32_t pos = start;
  Faults faults;
  Restarts restarts;
  bool eof_out = false;  // a ZEOF went to the port
  bool stopped = false;  // a stop came after that: the session only ends
  bool queries_answered = false;  // the receiver acknowledged a ZCRCQ
  bool unanswered = false;        // a wait for that ran out before it ever did
  // A stop after the ZEOF went out, which the receiver may yet answer with its verdict.
  auto hear_out = [&](int r) { return r == kUserAbort && eof_out && (stopped || (stopped = link.StopAtEnd())); };
  for (;;) {
    // A data frame from `pos`, until the end of the file or the receiver's word. Progress counts
    // what has crossed the line, not what the port took.
    if (!file.Seek(pos)) return kTransferError;
    if (!link.ReportSent(pos, file.size)) return kUserAbort;
    out.clear();
    uint32_t since_ack = 0;
    uint32_t confirmed = pos;  // what the receiver acknowledged
    uint32_t asked = pos;      // the end of the last subpacket that asked for that
    uint32_t from = pos;       // where the frame on its way started
    Link::Deadline started{};  // when its header will have crossed the line
    // The frame's header goes alone, so that the time it crosses the line is known.
    auto open_frame = [&] {
      const int r = z.SendBinary(Header::At(ZDATA, pos));
      started = link.AnswerBy(0);
      return r;
    };
    if (int r = open_frame(); r != kOk) return r;
    int said = kOk;
    // A header that the receiver wrote while we stream: an acknowledgement moves `confirmed` on;
    // what else it says as Answer.
    auto heard = [&](int type, const Header& h) {
      // A request for the data from where the frame on its way starts, before its header could
      // have crossed, is one that the frame answers, repeated (lrzsz asks again while it reads
      // on): a restart for it would send the frame twice, and the receiver, which takes the
      // first, asks for its place again at the second.
      if (type == ZRPOS && h.pos() == from && Clock::now() < started) return kOk;
      if (type != ZACK) return Answer(link, type, h, file, from, pos);
      if (h.pos() <= confirmed || h.pos() > pos) return kOk;
      // The receiver had all up to there: the rest crosses within its own line time (escaped).
      link.AnsweredBehind(2 * int64_t{pos - h.pos()} + int64_t{kHeaderChars});
      queries_answered = queries_answered || h.pos() <= asked;
      confirmed = h.pos();
      return kOk;
    };
    for (;;) {
      long got = file.Read(data.data(), subpacket);
      // A file that ends before its size (cut while we send) fails; it never streams empty data.
      if (got < 0 || (got == 0 && pos < file.size)) return kTransferError;
      pos += static_cast<uint32_t>(got);
      bool last = pos >= file.size;
      since_ack += static_cast<uint32_t>(got);
      uint8_t end = last ? ZCRCE : ZCRCG;
      if (!last && ((window && since_ack + subpacket > window) || restarts.AskAck(pos - static_cast<uint32_t>(got), pos))) end = ZCRCW;
      else if (!last && ahead && pos - asked >= ahead / 2) end = ZCRCQ;
      if (end == ZCRCQ) asked = pos;
      z.AppendData(out, data.data(), static_cast<size_t>(got), end);
      // Subpackets go out in batches: fewer writes, and the receiver's line is looked at per
      // batch, which is soon enough for a restart.
      if (end == ZCRCG && out.size() < kBatch) continue;
      if (int r = link.Send(out.data(), out.size()); r != kOk) return r;
      out.clear();
      if (!link.ReportSent(pos, file.size)) return kUserAbort;
      // A receiver that found an error says so while we stream; what cannot start a header or a
      // cancel (flow control, the end of a header, noise) is passed over without a wait.
      while (said == kOk && link.Pending()) {
        if (!StartsAnswer(static_cast<uint8_t>(link.Peek()))) {
          link.GetByte(0);
          continue;
        }
        // A header that began in what has arrived may take its own line time.
        Header h;
        said = heard(z.ReadHeader(h, Clock::now()), h);
      }
      // Behind a ZCRCW the frame ends, and the next one follows the receiver's acknowledgement;
      // otherwise the next subpacket goes out once it keeps within `ahead` of it.
      auto lags = [&] {
        if (end == ZCRCW) return confirmed < pos;
        return ahead && (queries_answered || !unanswered) && !last && pos + subpacket - confirmed > ahead;
      };
      if (said == kOk && lags()) {
        const auto until = link.AnswerBy(link.timeouts().retry_ms);
        while (said == kOk && lags()) {
          Header h;
          int t = z.ReadHeader(h, until);
          if (t != Link::kNoByte) {
            said = heard(t, h);
          } else if (end != ZCRCW && !queries_answered) {
            unanswered = true;
          } else {  // no answer: again from what the receiver confirmed
            said = kRestart;
            pos = confirmed;
          }
        }
      }
      if (said == kOk && end == ZCRCW) {
        from = pos;
        since_ack = 0;
        if (int r = open_frame(); r != kOk) return r;
        continue;
      }
      if (said != kOk) {
        // The frame ends before the next header, so that the receiver meets that header at a
        // frame's end and not inside a subpacket.
        if (end == ZCRCG || end == ZCRCQ) {
          if (int r = z.SendData(data.data(), 0, ZCRCE); r != kOk) return r;
        }
        break;
      }
      if (last) break;
    }
    // End of file: wait for the receiver's verdict. Any other header (a ZACK of the end too) is
    // no verdict: it costs a try; the acknowledgements of the stream that were still on their
    // way are passed over.
    for (int tries = 0; said == kOk; ++tries) {
      if (tries > kMaxErrors) return stopped ? kUserAbort : kTimeout;
      if (int r = z.SendBinary(Header::At(ZEOF, pos)); r != kOk && !hear_out(r)) return r;
      eof_out = true;
      if (int r = link.ReportCrossing(pos, file.size, StartsAnswer); r != kOk && !hear_out(r)) return r;
      Header h;
      const auto until = link.AnswerBy(link.timeouts().retry_ms);
      int t;
      do t = z.ReadHeader(h, until);
      while ((t == kUserAbort && hear_out(t)) || (t == ZACK && h.pos() < pos));
      if (t == ZRINIT) return kOk;
      if (t == kTimeout && stopped) return kUserAbort;
      said = Answer(link, t, h, file, from, pos);
    }
    if (said != kRestart) return said;
    // The receiver lacks data that a stop keeps from going again.
    if (stopped) return kUserAbort;
    restarts.At(pos, pos != from);
    if (!faults.Count(pos)) return kTransferError;
  }
}

// Ends the session: ZFIN both ways and "OO", also after a stop (then asked once).
int SayGoodbye(Zmodem& z) {
  Link& link = z.link_;
  link.Finish();
  Header h;
  for (int tries = link.StopAsked() ? 2 : 0; tries < 3; ++tries) {
    if (int r = z.SendHex(Header::At(ZFIN, 0)); r != kOk) return r;
    // Other headers still on their way (ZRINITs that answer repeated ZEOFs) are passed over: a
    // ZFIN sent again for each would cross the receiver's, which then waits for an "OO" in vain.
    const auto until = link.AnswerBy(link.timeouts().retry_ms);
    int t;
    do t = z.ReadHeader(h, until);
    while (t >= 0 && t != ZFIN);
    if (t == ZFIN) {
      link.Send("OO");
      return kOk;
    }
    if (t < 0 && t != Link::kNoByte && t != kGotCancel) return t;
  }
  return kOk;  // the file was confirmed; only the goodbye went unanswered
}

int SendSession(Zmodem& z, SendFile& file, uint32_t ahead) {
  Link& link = z.link_;
  Header h;
  uint16_t window = 0;
  Stall stall(link);
  // Announce ourselves until the receiver tells its capabilities (silence and talk that answers
  // nothing end with the time-out, headers of other kinds by the error count).
  for (int errors = 0;; ++errors) {
    if (errors > kMaxErrors) return kTransferError;
    if (int r = z.SendHex(Header::At(ZRQINIT, 0)); r != kOk) return r;
    if (errors == 0) stall.Moved();  // counted from our first announcement's crossing
    int t = z.ReadHeader(h, link.AnswerBy(link.timeouts().retry_ms));
    if (t == ZRINIT) {
      link.Answered();  // the file header goes out on it
      break;
    }
    if (t == Link::kNoByte && stall.Over()) return kTimeout;
    if (t == ZCHALLENGE) {
      if (int r = z.SendHex(Header::At(ZACK, h.pos())); r != kOk) return r;
      continue;
    }
    if (t == ZABORT || t == ZCAN || t == ZFERR) return kRemoteAbort;
    if (t < 0 && t != Link::kNoByte) return t;
  }
  z.crc32_ = (h.p[3] & CANFC32) != 0;
  const bool full_duplex = (h.p[3] & CANFDX) != 0;  // it can answer while data comes
  z.SetEscapes((h.p[3] & ESCCTL) != 0);
  window = static_cast<uint16_t>(h.p[0] | h.p[1] << 8);
  if (window && window < kSubpacket) window = 0;  // too small to matter; stream with acks per packet

  // The file header: name, size, modification time and mode, octal as the format has them.
  char info[128];
  int n = snprintf(info, sizeof info, "%" PRId64 " %" PRIo64 " 100644 0 1 %" PRId64, file.size,
                   file.mtime, file.size);
  std::vector<uint8_t> subpacket(file.name.begin(), file.name.end());
  subpacket.push_back(0);
  subpacket.insert(subpacket.end(), info, info + n);
  subpacket.push_back(0);
  uint32_t start = 0;
  int said = kOk;
  for (int tries = 0; said == kOk; ++tries) {
    if (tries > kMaxErrors) return kTimeout;
    Header fh = Header::At(ZFILE, 0);
    fh.p[3] = 1;  // ZF0: binary
    if (int r = z.SendBinary(fh); r != kOk) return r;
    if (int r = z.SendData(subpacket.data(), subpacket.size(), ZCRCW); r != kOk) return r;
    // The header goes again only on ZNAK or when no answer came in time. A ZRINIT meanwhile
    // answered an earlier ZRQINIT or crossed our header: a receiver answers every file header
    // with ZRPOS, and a second ZRPOS would restart the data it is already taking.
    const auto until = link.AnswerBy(link.timeouts().retry_ms);
    while (said == kOk) {
      int t = z.ReadHeader(h, until);
      if (t == ZNAK || t == Link::kNoByte) break;
      if (t == ZCRC) {  // the receiver compares a file it has
        std::vector<uint8_t> all(1 << 16);
        uint32_t crc = 0;
        file.Seek(0);
        for (long got; (got = file.Read(all.data(), all.size())) > 0;)
          crc = Crc32(all.data(), static_cast<size_t>(got), crc);
        if (int r = z.SendHex(Header::At(ZCRC, crc)); r != kOk) return r;
        continue;
      }
      said = Answer(link, t, h, file, start, start);
    }
  }
  if (said != kRestart) return said;
  // A receiver with a buffer gets frames of its size, each acknowledged, as always; one that
  // streams is kept within `ahead`.
  if (int r = StreamFile(z, file, start, window, full_duplex && !window ? ahead : 0); r != kOk) return r;
  link.Report(file.size, file.size, true);
  // The receiver confirmed the file: the goodbye still goes.
  return SayGoodbye(z);
}

// ---- receiving ----

struct Incoming {
  std::string name;
  int64_t size = -1;
};

// Nothing for a subpacket without even the name's end.
std::optional<Incoming> ParseFileInfo(const std::vector<uint8_t>& data) {
  if (data.empty()) return std::nullopt;
  Incoming in;
  const char* begin = reinterpret_cast<const char*>(data.data());
  const char* end = begin + data.size();
  size_t name_len = strnlen(begin, data.size());
  in.name.assign(begin, name_len);
  // The size leads the information after the name; one that does not fit is not known.
  const char* p = begin + std::min(name_len + 1, data.size());
  const char* info_end = p + strnlen(p, static_cast<size_t>(end - p));
  while (p < info_end && *p == ' ') ++p;
  long long size = 0;
  auto [stop, error] = std::from_chars(p, info_end, size);
  if (error == std::errc() && stop != p && size >= 0) in.size = size;
  return in;
}

// Reads a frame's subpackets into `out` from `pos` on, the first behind its header, each next one
// within the wait ending at `until`, which only data restarts: the end of the frame (ZCRCE,
// ZCRCW), Link::kNoByte when a subpacket was damaged or none came in time, kGotCancel or a
// result code.
int ReceiveFrame(Zmodem& z, ReceiveFile& out, int64_t size, uint32_t& pos, Link::Deadline& until, Stall& stall) {
  Link& link = z.link_;
  std::vector<uint8_t> data;
  for (bool first = true;; first = false) {
    int end = first ? z.ReadData(data) : z.ReadData(data, until);
    if (end < 0) return end;
    if (size >= 0 && pos + data.size() > static_cast<uint64_t>(size)) return kTransferError;
    if (pos + data.size() > kMaxPos) return kTransferError;
    if (!out.Write(data.data(), data.size())) return kCantOpen;
    pos += static_cast<uint32_t>(data.size());
    if (!link.Report(pos, size < 0 ? 0 : size)) return kUserAbort;
    if (end == ZCRCW || end == ZCRCQ) {
      if (int r = z.SendHex(Header::At(ZACK, pos)); r != kOk) return r;
    }
    // A subpacket that carried nothing moves nothing on: the wait runs on.
    if (!data.empty()) {
      until = link.AnswerBy(link.timeouts().retry_ms);
      stall.Moved();
    }
    if (end == ZCRCW || end == ZCRCE) return end;
  }
}

// Receives one file's data after its ZFILE; kOk once ZEOF confirmed every byte.
int ReceiveData(Zmodem& z, ReceiveFile& out, int64_t size) {
  Link& link = z.link_;
  std::vector<uint8_t> data;
  uint32_t pos = 0;
  Faults faults;
  Stall stall(link);
  Header h;
  link.Report(0, size < 0 ? 0 : size, true);
  for (;;) {
    // Ask for the data from `pos` and wait for it. What comes meanwhile from elsewhere (the rest
    // of a damaged frame, a ZEOF sent before our ZRPOS arrived, frames that carry nothing) is
    // passed over: it belongs to the error already counted.
    if (int r = z.SendHex(Header::At(ZRPOS, pos)); r != kOk) return r;
    auto until = link.AnswerBy(link.timeouts().retry_ms);
    // The stream the sender began before it had our ZRPOS may still be crossing the line, and
    // each ZRPOS more would start another copy behind it: while its bytes keep coming, the wait
    // reads on, through at most kReadOnMs of the line, as rz does (and never past the silence
    // limit: empty frames that keep coming are no such stream).
    const auto late = std::min(link.AnswerBy(kReadOnMs), stall.End());
    for (;;) {
      int t = z.ReadHeader(h, until, late);
      if (t < 0 && t != Link::kNoByte) return t;
      if (t == ZDATA && h.pos() == pos) {
        int end = ReceiveFrame(z, out, size, pos, until, stall);
        if (end == Link::kNoByte) break;
        if (end < 0) return end;
        continue;
      }
      if (t == ZEOF && h.pos() == pos) return size >= 0 && pos != size ? kTransferError : kOk;
      if (t == ZEOF) continue;
      if (t == ZFIN || t == ZABORT || t == ZCAN || t == ZFERR) return kRemoteAbort;
      if (t == ZFILE) z.ReadData(data);  // the sender missed our ZRPOS
      // Data from elsewhere, another header, or nothing in time: ask again.
      break;
    }
    if (stall.Over()) return kTimeout;
    if (!faults.Count(pos)) return kTransferError;
  }
}

int SendRinit(Zmodem& z) {
  Header h = Header::At(ZRINIT, 0);
  h.p[3] = CANFDX | CANOVIO | CANFC32;
  return z.SendHex(h);
}

// The whole batch; `landed` counts the files kept, `refused` tells whether a name was skipped.
int ReceiveSession(Zmodem& z, const char* folder, char* name, int& landed, bool& refused) {
  Link& link = z.link_;
  Header h;
  std::vector<uint8_t> data;
  // Every header but one that moves the session on (a file taken, the first ZSINIT, the end)
  // is an error, and only those restart the silence limit: a sender that repeats itself (it
  // never hears us, a board prints its opening header in a loop, a file we refused comes again)
  // is as good as silent.
  int errors = 0;
  bool took_sinit = false;
  auto error = [&] { return ++errors > kMaxErrors; };
  // Each answer of ours starts the next wait, once it has crossed the line.
  Link::Deadline until;
  auto reply = [&](int sent) {
    until = link.AnswerBy(link.timeouts().retry_ms);
    return sent;
  };
  if (int r = reply(SendRinit(z)); r != kOk) return r;
  Stall stall(link);
  for (;;) {
    int t = z.ReadHeader(h, until);
    if (t < 0 && t != Link::kNoByte) return t;
    if (stall.Over()) return kTimeout;
    // A ZRINIT is no sender's: our own coming back on a line that echoes, or another receiver.
    // It is not answered, and the silence limit runs on.
    if (t == ZRINIT) continue;
    if (t == ZFILE) {
      int end = z.ReadData(data);
      if (end < 0 && end != Link::kNoByte) return end;
      std::optional<Incoming> in = end == Link::kNoByte ? std::nullopt : ParseFileInfo(data);
      if (!in) {  // damaged or empty: the sender sends it again
        if (error()) return kTransferError;
        if (int r = reply(z.SendHex(Header::At(ZNAK, 0))); r != kOk) return r;
        continue;
      }
      std::optional<std::string> safe = SafeRemoteName(in->name);
      if (!safe) {
        refused = true;
        if (error()) return kTransferError;
        if (int r = reply(z.SendHex(Header::At(ZSKIP, 0))); r != kOk) return r;
        continue;
      }
      StoreName(name, *safe);
      ReceiveFile out;
      if (out.OpenInFolder(folder ? folder : ".", *safe) != kOk) return kCantOpen;
      if (int r = ReceiveData(z, out, in->size); r != kOk) return r;
      std::optional<std::string> used = out.Commit();
      if (!used) return kCantOpen;
      ++landed;
      StoreName(name, *used);
      link.Report(out.size(), in->size < 0 ? 0 : in->size, true);
      errors = 0;
      if (int r = reply(SendRinit(z)); r != kOk) return r;
      stall.Moved();
      continue;
    }
    if (t == ZSINIT) {
      // Answered each time (the sender may have missed our ZACK); only the first moves on.
      const bool whole = z.ReadData(data) >= 0;
      if (whole && !took_sinit) {
        took_sinit = true;
        stall.Moved();
      } else if (error()) {
        return kTransferError;
      }
      if (whole) {
        if (int r = reply(z.SendHex(Header::At(ZACK, 1))); r != kOk) return r;
      }
      continue;
    }
    if (t == ZFIN) {
      // Answered once; the sender's "OO" and what follows are the terminal's again.
      z.SendHex(Header::At(ZFIN, 0));
      return kOk;
    }
    if (t == ZABORT || t == ZCAN || t == ZFERR) return kRemoteAbort;
    if (t == ZCOMMAND) {  // never run a sender's command
      if (error()) return kTransferError;
      z.ReadData(data);
      if (int r = reply(z.SendHex(Header::At(ZCOMPL, 1))); r != kOk) return r;
      continue;
    }
    // A sender's ZRQINIT, other headers, noise or silence: tell the sender again what we take.
    if (error()) return kTransferError;
    if (int r = reply(SendRinit(z)); r != kOk) return r;
  }
}

}  // namespace

int SendZmodem(Channel& channel, const char* path, ProgressFn progress) {
  Link link(channel, progress);
  SendFile file;
  if (file.Open(path) != kOk) return kCantOpen;
  if (file.size > kMaxPos) return kCantOpen;  // positions are 32 bits on the wire
  Zmodem z(link);
  link.Report(0, file.size, true);
  // The stream runs ahead of the receiver's acknowledgement by kAheadMs of the line, at least two
  // subpackets (one crossing while the next is written) and at most a batch.
  const auto ahead = std::clamp<int64_t>(channel.CharsWithin(std::chrono::milliseconds(kAheadMs), kBatch),
                                         2 * kMinSubpacket, kBatch);
  int r = SendSession(z, file, static_cast<uint32_t>(ahead));
  if (r == kSkipped) {
    SayGoodbye(z);
    link.HandBack();
    return kRemoteAbort;
  }
  if (r != kOk) return Fail(z, r);
  link.HandBack();
  return kOk;
}

int ReceiveZmodem(Channel& channel, const char* folder, char* name, ProgressFn progress) {
  Link link(channel, progress);
  Zmodem z(link);
  int landed = 0;
  bool refused = false;
  int r = ReceiveSession(z, folder, name, landed, refused);
  if (r == kUserAbort) {
    // What the sender still had on its way after our cancel is no text for the terminal.
    Fail(z, r);
    link.DrainAfterStop(kBatch);
    return r;
  }
  if (r != kOk) return Fail(z, r);
  link.HandBack();
  if (refused) return kTransferError;  // a file of the batch never landed
  return landed > 0 ? kOk : kRemoteAbort;  // the sender ended without a file
}

}  // namespace serline::xfer
