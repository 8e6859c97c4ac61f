// Kermit: short packets, stop-and-wait, with the block check, prefixing and attributes that both
// sides agree on in the send-init exchange.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "serline/xfer_crc.h"
#include "xfer.h"

namespace serline::xfer {

namespace {

constexpr uint8_t MARK = 0x01;
constexpr int kMaxLen = 94;
constexpr int kMaxLong = 4000;  // the long packets we take (LENX1 LENX2 count the rest)
constexpr int kCapAttributes = 0x08, kCapLong = 0x02;
constexpr int kMaxTries = 10;
// The longest packet we take, in characters: MARK LEN SEQ TYPE LENX1 LENX2 HCHECK and the rest.
constexpr size_t kLongestPacket = 7 + kMaxLong + 5;
// A packet takes at most this long on the line at the port's set speed (and has at least the
// bytes of a short one), so that it crosses well within the receiver's time-out.
constexpr int kPacketLineMs = 1000;

uint8_t ToChar(int x) { return static_cast<uint8_t>(x + 32); }
int UnChar(int c) { return c - 32; }
// A length or count that the peer sent as a character: 0..94, or -1 for any other byte.
int CountOf(uint8_t c) { return c >= ' ' && c <= '~' ? UnChar(c) : -1; }
uint8_t Ctl(int c) { return static_cast<uint8_t>(c ^ 64); }

struct Packet {
  uint8_t type = 0;
  int seq = 0;
  std::vector<uint8_t> data;
};

// What the two send-init packets agreed on.
struct Params {
  int maxl = 80;     // longest packet the peer takes (from SEQ to the check)
  int time_s = 0;    // after how long the peer gives up waiting for a packet of ours; 0: not said
  int check = 1;     // block check type 1, 2 or 3
  uint8_t qctl = '#';  // the peer's control prefix (for what it sends)
  uint8_t qbin = 0;    // 8th-bit prefix, 0 = none
  uint8_t rept = 0;    // repeat prefix, 0 = none
  bool attributes = false;
};

// The longest packet (from SEQ to the check) that crosses the channel's line within `within_ms`.
int LineMaxLen(const Channel& channel, int within_ms = kPacketLineMs) {
  return static_cast<int>(std::clamp<int64_t>(
      channel.CharsWithin(std::chrono::milliseconds(within_ms), kMaxLong), kMaxLen, kMaxLong));
}

// The time-out we ask the peer to give us: our retry wait, or twice the line time of the longest
// packet on this line when that is longer (the peer starts its wait when it has written its
// answer, before that crossed and before our packet did).
int OfferedTime(const Link& link, int line_max) {
  const int64_t line_ms = link.LineMs(static_cast<size_t>(line_max) + 6);
  return static_cast<int>(
      std::clamp<int64_t>(std::max<int64_t>(link.timeouts().retry_ms, 2 * line_ms + 999) / 1000, 1, 94));
}

// Our send-init data: MAXL TIME NPAD PADC EOL QCTL QBIN CHKT REPT CAPAS WINDO MAXLX1 MAXLX2; the
// long packets we take are as long as `max_long`.
std::vector<uint8_t> OurInit(int timeout_s, int max_long) {
  return {ToChar(kMaxLen), ToChar(timeout_s), ToChar(0), Ctl(0), ToChar('\r'), '#', 'Y', '3', '~',
          ToChar(kCapAttributes | kCapLong), ToChar(1), ToChar(max_long / 95), ToChar(max_long % 95)};
}

bool IsPrefix(uint8_t c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

// Takes the peer's send-init against ours.
Params Agree(const std::vector<uint8_t>& theirs) {
  Params p;
  auto at = [&](size_t i) -> int { return i < theirs.size() ? theirs[i] : -1; };
  if (at(0) >= 0) p.maxl = std::clamp(UnChar(at(0)), 20, kMaxLen);
  if (at(1) >= 0) p.time_s = std::clamp(UnChar(at(1)), 0, 94);
  if (at(5) >= 0 && at(5) != ' ') p.qctl = static_cast<uint8_t>(at(5));
  int qbin = at(6);
  if (qbin >= 0 && IsPrefix(static_cast<uint8_t>(qbin))) p.qbin = static_cast<uint8_t>(qbin);
  if (at(7) == '3') p.check = 3;
  else if (at(7) == '2') p.check = 2;
  if (at(8) == '~') p.rept = '~';
  if (at(9) >= 0) {
    int caps = UnChar(at(9));
    p.attributes = (caps & kCapAttributes) != 0;
    size_t next = 10;
    while (next < theirs.size() && (UnChar(theirs[next - 1]) & 0x01)) ++next;  // more CAPAS bytes
    int long_max = at(next + 1) >= 0 && at(next + 2) >= 0 ? UnChar(at(next + 1)) * 95 + UnChar(at(next + 2)) : 500;
    // Long packets want a CRC; with a weaker check they stay short.
    if ((caps & kCapLong) && p.check == 3) p.maxl = std::clamp(long_max, p.maxl, kMaxLong);
  }
  return p;
}

class Kermit {
 public:
  // `wait_ms`: how long a wait for the answer to our packet lasts once it has crossed the line.
  Kermit(Link& link, int wait_ms) : link_(link), wait_ms_(wait_ms), answer_by_(link.AnswerBy(wait_ms)) {}

  int SendPacket(uint8_t type, int seq, const std::vector<uint8_t>& data, bool last = false) {
    last_ = Build(type, seq, data, last);
    int r = Send();
    if (r == kOk) sent_seq_ = seq;
    return r;
  }
  // A packet; the last one of a session goes without the line end: the peer reads a packet by its
  // length, and a CR that comes after it has read the packet, while its tty is still raw, would
  // stand in front of the next command line of the shell it returns to.
  std::vector<uint8_t> Build(uint8_t type, int seq, const std::vector<uint8_t>& data, bool last = false) const {
    int check = check_;
    int check_len = check == 3 ? 3 : check;
    std::vector<uint8_t> out;
    int len = static_cast<int>(data.size()) + 2 + check_len;
    if (len <= kMaxLen) {
      out = {MARK, ToChar(len), ToChar(seq & 63), type};
    } else {  // long packet: LEN blank, the length in LENX1 LENX2, then its own checksum
      int rest = static_cast<int>(data.size()) + check_len;
      out = {MARK, ToChar(0), ToChar(seq & 63), type, ToChar(rest / 95), ToChar(rest % 95)};
      AppendCheck(out, 1, 1);
    }
    out.insert(out.end(), data.begin(), data.end());
    AppendCheck(out, 1, check);
    if (!last) out.push_back('\r');
    return out;
  }
  int Resend() {
    link_.CopyFollows();
    return Send();
  }

  // Reads the next packet before the wait for the answer to our last one ends (nothing else that
  // arrives pushes that end back); one that started by then may take its own line time beyond
  // that end, and before its length came that of the longest packet we take. kOk,
  // Link::kNoByte (time-out or damaged), or a result code.
  int ReadPacket(Packet& p) {
    int c;
    int noise = 0;
    do {
      c = link_.GetByte(answer_by_);
      if (c < 0) return c;
      if (++noise > 2 * kMaxLong) return Link::kNoByte;  // a line of noise counts as a bad packet
    } while (c != MARK);
    // A MARK inside a packet starts it again, until the wait has ended: a line whose every piece
    // starts as a packet does holds the wait no longer than silence would.
    for (bool again = false;; again = true) {
      if (again && std::chrono::steady_clock::now() >= answer_by_) return Link::kNoByte;
      std::vector<uint8_t> raw = {MARK};
      Link::Deadline part_end = link_.PartBy(answer_by_, kLongestPacket);
      int len = link_.PartByte(part_end);
      if (len < 0) return len;
      if (len == MARK) continue;
      raw.push_back(static_cast<uint8_t>(len));
      int n = UnChar(len);
      size_t head = 4;  // MARK LEN SEQ TYPE
      if (n == 0) {     // long packet: SEQ TYPE LENX1 LENX2 HCHECK, then `rest` more
        for (int i = 0; i < 5; ++i) {
          c = link_.PartByte(part_end);
          if (c < 0) return c;
          raw.push_back(static_cast<uint8_t>(c));
        }
        std::vector<uint8_t> h(raw.begin(), raw.end() - 1);
        AppendCheck(h, 1, 1);
        if (h.back() != raw.back()) return Link::kNoByte;
        n = UnChar(raw[4]) * 95 + UnChar(raw[5]);
        if (n > kMaxLong + 5) return Link::kNoByte;
        head = 7;
      } else if (n < 3) {
        return Link::kNoByte;
      }
      // Its length is known: what was read and `n` more.
      part_end = std::min(part_end, link_.PartBy(answer_by_, raw.size() + static_cast<size_t>(n)));
      bool restart = false;
      for (int i = 0; i < n; ++i) {
        c = link_.PartByte(part_end);
        if (c < 0) return c;
        if (c == MARK) {
          restart = true;
          break;
        }
        raw.push_back(static_cast<uint8_t>(c));
      }
      if (restart) continue;
      p.seq = UnChar(raw[2]);
      p.type = raw[3];
      // Send-init and its answer, and a NAK, always carry check 1; others the agreed one.
      int check = (p.type == 'S' || (p.type == 'Y' && p.seq == 0 && init_pending_) || p.type == 'N')
                      ? 1 : check_;
      int check_len = check == 3 ? 3 : check;
      if (static_cast<size_t>(check_len) + head > raw.size()) return Link::kNoByte;
      std::vector<uint8_t> body(raw.begin(), raw.end() - check_len);
      AppendCheck(body, 1, check);
      if (!std::equal(body.begin() + static_cast<long>(raw.size()) - check_len, body.end(),
                      raw.end() - check_len)) {
        // An error packet may come with another check than we agreed: try type 1.
        if (check != 1 && (p.type == 'E' || p.type == 'N')) {
          std::vector<uint8_t> b1(raw.begin(), raw.end() - 1);
          AppendCheck(b1, 1, 1);
          if (b1.back() == raw.back()) {
            p.data.assign(raw.begin() + static_cast<long>(head), raw.end() - 1);
            return kOk;
          }
        }
        return Link::kNoByte;
      }
      p.data.assign(raw.begin() + static_cast<long>(head), raw.end() - check_len);
      return kOk;
    }
  }

  // Encodes `bytes` from `pos` into at most `room` characters; returns how many bytes it took.
  size_t Encode(const uint8_t* bytes, size_t len, size_t pos, size_t room, std::vector<uint8_t>& out) const {
    size_t start = pos;
    while (pos < len) {
      uint8_t b = bytes[pos];
      size_t run = 1;
      if (params_.rept)
        while (pos + run < len && bytes[pos + run] == b && run < 94) ++run;
      uint8_t unit[6];
      size_t n = 0;
      if (run > 3) {
        unit[n++] = params_.rept;
        unit[n++] = ToChar(static_cast<int>(run));
      } else {
        run = 1;
      }
      uint8_t low = b & 0x7F;
      if (params_.qbin && (b & 0x80)) {
        unit[n++] = params_.qbin;
        b = low;
      }
      if (low < 32 || low == 127) {
        unit[n++] = '#';
        unit[n++] = Ctl(b);
      } else if (low == '#' || (params_.qbin && low == params_.qbin) || (params_.rept && low == params_.rept)) {
        unit[n++] = '#';
        unit[n++] = b;
      } else {
        unit[n++] = b;
      }
      if (out.size() + n > room) break;
      out.insert(out.end(), unit, unit + n);
      pos += run;
    }
    return pos - start;
  }

  // Decodes a data field as the peer encoded it; false when it is malformed.
  bool Decode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) const {
    out.clear();
    for (size_t i = 0; i < in.size();) {
      size_t count = 1;
      uint8_t c = in[i++];
      if (params_.rept && c == params_.rept) {
        if (i + 1 >= in.size()) return false;  // the count and the byte it repeats
        int n = CountOf(in[i++]);
        if (n < 0) return false;
        count = static_cast<size_t>(n);
        c = in[i++];
      }
      uint8_t high = 0;
      if (params_.qbin && c == params_.qbin) {
        high = 0x80;
        if (i >= in.size()) return false;
        c = in[i++];
      }
      if (c == params_.qctl) {
        if (i >= in.size()) return false;
        c = in[i++];
        uint8_t low = c & 0x7F;
        if ((low >= 0x40 && low <= 0x5F) || low == 0x3F) c = Ctl(c);
      }
      out.insert(out.end(), count, static_cast<uint8_t>(c | high));
    }
    return true;
  }

  // Takes what the send-init exchange agreed on.
  void Agreed(const Params& p) {
    params_ = p;
    check_ = p.check;
    init_pending_ = false;
  }

  Link& link_;
  Params params_;
  int check_ = 1;
  bool init_pending_ = true;
  int sent_seq_ = -1;  // the last packet that went out whole

 private:
  static void AppendCheck(std::vector<uint8_t>& out, size_t from, int type) {
    if (type == 3) {
      uint16_t crc = CrcKermit(out.data() + from, out.size() - from);
      out.push_back(ToChar((crc >> 12) & 0x0F));
      out.push_back(ToChar((crc >> 6) & 0x3F));
      out.push_back(ToChar(crc & 0x3F));
      return;
    }
    unsigned sum = 0;
    for (size_t i = from; i < out.size(); ++i) sum += out[i];
    if (type == 2) {
      out.push_back(ToChar((sum >> 6) & 0x3F));
      out.push_back(ToChar(sum & 0x3F));
    } else {
      out.push_back(ToChar((sum + ((sum & 0xC0) >> 6)) & 0x3F));
    }
  }

  // Sends the last packet built; the wait for its answer starts.
  int Send() {
    int r = link_.Send(last_.data(), last_.size());
    answer_by_ = link_.AnswerBy(wait_ms_);
    return r;
  }

  std::vector<uint8_t> last_;
  const int wait_ms_;
  Link::Deadline answer_by_;
};

std::vector<uint8_t> Text(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Reads the file's size from an attribute packet (tag, length, value; the rest is not used) into
// `size`, which stays as it is without one; false when an attribute is malformed.
bool ReadAttributes(const std::vector<uint8_t>& data, int64_t& size) {
  for (size_t i = 0; i < data.size();) {
    if (i + 1 >= data.size()) return false;
    uint8_t tag = data[i];
    int len = CountOf(data[i + 1]);
    if (len < 0 || i + 2 + static_cast<size_t>(len) > data.size()) return false;
    auto value = data.begin() + static_cast<long>(i) + 2;
    if (tag == '1') {
      std::string v(value, value + len);
      long long s;
      if (sscanf(v.c_str(), "%lld", &s) == 1 && s >= 0) size = s;
    }
    i += 2 + static_cast<size_t>(len);
  }
  return true;
}

// Kermit programs empty their input whenever they have written a packet: what ends a session
// waits until the peer's packet in flight came. They read a packet by its length, so the packets
// still queued go out whole first: a cut one would swallow the ending.
void SendAfterStop(Kermit& k, const std::vector<uint8_t>& packet) {
  k.link_.Cancel(std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()), true,
                 Link::Again::kNever, Link::Queued::kSendFirst);
}

int Fail(Kermit& k, int seq, int result) {
  // A peer that sent its error packet has left: what came behind it (its shell's output) is the
  // terminal's.
  if (result == kRemoteAbort) {
    k.link_.HandBack();
  } else if (result != kDeviceLost) {
    SendAfterStop(k, k.Build('E', seq, Text(result == kUserAbort ? "Cancelled by user" : "Transfer failed"), true));
  }
  return result;
}

// A send that fails while the receiver holds part of the file: a 'Z' with 'D' first asks it to
// discard that part (an error packet alone leaves it there), numbered after the last packet that
// went out.
int FailFile(Kermit& k, int result) {
  if (result != kDeviceLost && result != kRemoteAbort)
    SendAfterStop(k, k.Build('Z', (k.sent_seq_ + 1) & 63, Text("D")));
  return Fail(k, (k.sent_seq_ + 2) & 63, result);
}

// Sends one packet (the session's `last`) and waits for its ACK (or a NAK of the next one); the
// ACK's data in `ack`. A copy asked for while the last one still crosses the line goes out once
// the line is clear and quiet, never queued behind it; it gives up only after a wait for the
// answer to its last copy.
int Exchange(Kermit& k, uint8_t type, int seq, const std::vector<uint8_t>& data, Packet& ack, bool last = false) {
  if (int r = k.SendPacket(type, seq, data, last); r != kOk) return r;
  for (int tries = 0;;) {
    int r = k.ReadPacket(ack);
    if (r == kOk) {
      if (ack.type == 'N' || (ack.type == 'Y' && ((seq - ack.seq) & 63) <= 1)) k.link_.Answered();
      if (ack.type == 'Y' && ack.seq == (seq & 63)) return kOk;
      if (ack.type == 'N' && ack.seq == ((seq + 1) & 63)) {
        ack.data.clear();
        return kOk;
      }
      if (ack.type == 'E') return kRemoteAbort;
      // An old ACK: the peer repeats the one before when it gave up waiting for this packet (as
      // after a packet that lost a byte), and asks for it again. Others are late copies.
      if (ack.type == 'Y' && ack.seq != ((seq - 1) & 63)) continue;
    } else if (r != Link::kNoByte) {
      return r;
    }
    if (++tries == kMaxTries) return kTimeout;
    if (int s = k.link_.SettleBeforeCopy(); s != kOk) return s;
    if (int s = k.Resend(); s != kOk) return s;
  }
}

}  // namespace

int SendKermit(Channel& channel, const char* path, ProgressFn progress) {
  Link link(channel, progress);
  SendFile file;
  if (file.Open(path) != kOk) return kCantOpen;
  // A receiver that keeps the TIME we offer (our retry wait, on all but the slowest lines) asks
  // for the packet again when its wait is over: ours lasts longer, so that our copy does not
  // cross that request.
  Kermit k(link, link.CopyWaitMs());
  Packet ack;
  int seq = 0;
  link.Report(0, file.size, true);
  const int line_max = LineMaxLen(channel);
  if (int r = Exchange(k, 'S', seq, OurInit(OfferedTime(link, line_max), line_max), ack); r != kOk)
    return Fail(k, seq, r);
  k.Agreed(Agree(ack.data));
  int check_len = k.check_ == 3 ? 3 : k.check_;
  auto room_in = [&](int maxl) {
    return static_cast<size_t>(maxl > kMaxLen ? maxl - check_len : maxl - 2 - check_len);
  };
  // The data packets cross the line within kPacketLineMs, and within half the peer's own time-out
  // (its TIME) for a peer that keeps that rather than ours; the name may take a longer one.
  size_t room = room_in(k.params_.maxl);
  const int send_max = k.params_.time_s > 0 ? std::min(line_max, LineMaxLen(channel, k.params_.time_s * 500)) : line_max;
  const size_t data_room = room_in(std::min(k.params_.maxl, send_max));

  std::vector<uint8_t> name;
  seq = (seq + 1) & 63;
  // The name goes in one packet: one that does not fit is refused, never cut.
  if (k.Encode(reinterpret_cast<const uint8_t*>(file.name.data()), file.name.size(), 0, room, name) <
      file.name.size())
    return Fail(k, seq, kTransferError);
  if (int r = Exchange(k, 'F', seq, name, ack); r != kOk) return FailFile(k, r);
  if (k.params_.attributes) {
    std::string size = std::to_string(file.size);
    std::string field = "1" + std::string(1, static_cast<char>(ToChar(static_cast<int>(size.size())))) + size;
    std::vector<uint8_t> attrs(field.begin(), field.end());
    seq = (seq + 1) & 63;
    if (int r = Exchange(k, 'A', seq, attrs, ack); r != kOk) return FailFile(k, r);
    if (!ack.data.empty() && ack.data[0] == 'N') {  // the receiver refuses the file
      seq = (seq + 1) & 63;
      Exchange(k, 'Z', seq, Text("D"), ack);
      link.HandBack();
      return kRemoteAbort;
    }
  }
  std::vector<uint8_t> chunk(4096), data;
  int64_t sent = 0;
  size_t have = 0, used = 0;
  while (sent < file.size) {
    if (used == have) {
      long got = file.Read(chunk.data(), chunk.size());
      if (got <= 0) return FailFile(k, kTransferError);
      have = static_cast<size_t>(got);
      used = 0;
    }
    data.clear();
    size_t took = k.Encode(chunk.data(), have, used, data_room, data);
    used += took;
    sent += static_cast<int64_t>(took);
    seq = (seq + 1) & 63;
    if (int r = Exchange(k, 'D', seq, data, ack); r != kOk) return FailFile(k, r);
    if (!ack.data.empty() && (ack.data[0] == 'X' || ack.data[0] == 'Z')) {  // skip or stop asked
      seq = (seq + 1) & 63;
      Exchange(k, 'Z', seq, Text("D"), ack);
      link.HandBack();
      return kRemoteAbort;
    }
    if (!link.Report(sent, file.size)) return FailFile(k, kUserAbort);
  }
  seq = (seq + 1) & 63;
  if (int r = Exchange(k, 'Z', seq, {}, ack); r != kOk) return FailFile(k, r);
  seq = (seq + 1) & 63;
  if (int r = Exchange(k, 'B', seq, {}, ack, true); r != kOk) return Fail(k, seq, r);
  link.Report(sent, file.size, true);
  // What came behind the receiver's last answer (its shell's output) is the terminal's.
  link.HandBack();
  return kOk;
}

int ReceiveKermit(Channel& channel, const char* folder, char* name, ProgressFn progress) {
  Link link(channel, progress);
  Kermit k(link, link.timeouts().retry_ms);
  Packet p;
  int expected = 0;
  int errors = 0;
  ReceiveFile out;
  int64_t size = -1;
  int received = 0;
  bool given_up = false;  // the sender gave a file of the batch up
  std::string kept_name;  // the last file kept
  std::vector<uint8_t> data;
  link.Report(0, 0, true);
  const int line_max = LineMaxLen(channel);
  const int timeout_s = OfferedTime(link, line_max);
  for (;;) {
    int r = k.ReadPacket(p);
    if (r != kOk && r != Link::kNoByte) return Fail(k, expected, r);
    if (r == Link::kNoByte) {
      if (++errors > kMaxTries) return Fail(k, expected, kTimeout);
      if (int s = k.SendPacket('N', expected, {}); s != kOk) return Fail(k, expected, s);
      continue;
    }
    if (p.type == 'E') return Fail(k, expected, kRemoteAbort);
    if (p.seq == ((expected - 1) & 63) && !(p.type == 'S' && expected == 0)) {
      // Our ACK got lost: send it again. A repeat does not move the session on: a sender that
      // never hears us repeats itself until its tries are used up, and so do we.
      if (++errors > kMaxTries) return Fail(k, expected, kTimeout);
      if (int s = k.Resend(); s != kOk) return Fail(k, expected, s);
      continue;
    }
    if (p.seq != expected) {
      if (++errors > kMaxTries) return Fail(k, expected, kTransferError);
      continue;
    }
    errors = 0;
    link.Answered();
    std::vector<uint8_t> ack_data;
    switch (p.type) {
      case 'S':
        k.params_ = Agree(p.data);
        ack_data = OurInit(timeout_s, line_max);
        if (k.params_.check != 3) {
          ack_data[7] = static_cast<uint8_t>('0' + k.params_.check);
          ack_data[9] = ToChar(kCapAttributes);  // long packets only with a CRC
        }
        if (k.params_.rept == 0) ack_data[8] = ' ';
        // 8th-bit prefixing only when the sender asks for it; we take it with 'Y'.
        if (int s = k.SendPacket('Y', p.seq, ack_data); s != kOk) return Fail(k, expected, s);
        k.Agreed(k.params_);
        expected = (expected + 1) & 63;
        continue;
      case 'F': {
        // A file that no Z closed did not arrive.
        if (out.is_open()) return Fail(k, expected, kTransferError);
        if (!k.Decode(p.data, data)) return Fail(k, expected, kTransferError);
        std::optional<std::string> safe = SafeRemoteName(std::string(data.begin(), data.end()));
        if (!safe) return Fail(k, expected, kTransferError);
        bool upper = false, lower = false;
        for (unsigned char c : *safe) {
          upper |= std::isupper(c) != 0;
          lower |= std::islower(c) != 0;
        }
        if (upper && !lower)  // a name in capitals is the sender's way of saying "any case"
          for (char& c : *safe) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        StoreName(name, *safe);
        if (out.OpenInFolder(folder ? folder : ".", *safe) != kOk) return Fail(k, expected, kCantOpen);
        size = -1;
        ack_data.assign(safe->begin(), safe->end());
        if (ack_data.size() > static_cast<size_t>(k.params_.maxl - 6)) ack_data.clear();
        break;
      }
      case 'A':
        if (!ReadAttributes(p.data, size)) return Fail(k, expected, kTransferError);
        ack_data = {'Y'};
        break;
      case 'D':
        if (!out.is_open() || !k.Decode(p.data, data)) return Fail(k, expected, kTransferError);
        if (!out.Write(data.data(), data.size())) return Fail(k, expected, kCantOpen);
        if (!link.Report(out.size(), size < 0 ? 0 : size)) return Fail(k, expected, kUserAbort);
        break;
      case 'Z': {
        if (!out.is_open()) break;
        if (!p.data.empty() && p.data[0] == 'D') {  // the sender gave the file up; the batch goes on
          out.Discard();
          given_up = true;
          StoreName(name, kept_name);
          break;
        }
        if (size >= 0 && out.size() != size) return Fail(k, expected, kTransferError);
        int64_t got = out.size();
        std::optional<std::string> used = out.Commit();
        if (!used) return Fail(k, expected, kCantOpen);
        kept_name = *used;
        StoreName(name, kept_name);
        ++received;
        link.Report(got, size < 0 ? 0 : size, true);
        break;
      }
      case 'B':
        // A file that no Z closed did not arrive.
        if (out.is_open()) return Fail(k, expected, kTransferError);
        k.SendPacket('Y', p.seq, {}, true);
        // What came behind the sender's last packet (its shell's output) is the terminal's.
        link.HandBack();
        return received > 0 && !given_up ? kOk : kRemoteAbort;
      default:
        return Fail(k, expected, kTransferError);
    }
    if (int s = k.SendPacket('Y', p.seq, ack_data); s != kOk) return Fail(k, expected, s);
    expected = (expected + 1) & 63;
  }
}

}  // namespace serline::xfer
