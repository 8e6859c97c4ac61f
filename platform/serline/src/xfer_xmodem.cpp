// XModem (checksum, CRC, 1K) and YModem batches.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "serline/xfer_crc.h"
#include "xfer.h"

namespace serline::xfer {

namespace {

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
constexpr uint8_t kPad = 0x1A;
constexpr int kMaxErrors = 10;
constexpr size_t kMaxBlock = 3 + 1024 + 2;  // a 1K block with its CRC, on the line
constexpr int kCloseTries = 3;  // for the block that closes a YModem batch
constexpr std::string_view kCancel = "\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08";

// Sends the cancel where it makes sense and passes the result on. lrzsz empties its input right
// after each answer or block it writes: the cancel waits until that one came. A receiver that
// has our EOT waits a second for what follows it (a block whose SOH was lost), and reads the
// cancel as that block, or empties its input once more after it asks for the next file: `after_eot`
// sends it again when the receiver asks.
int Fail(Link& link, int result, bool after_eot = false) {
  if (result != kDeviceLost && result != kRemoteAbort)
    link.Cancel(kCancel, true, after_eot ? Link::Again::kIfAnswered : Link::Again::kIfCut, Link::Queued::kDrop,
                "C\x15");  // the receiver asks with 'C' or NAK
  return result;
}

// Checks a second CAN after a first that came in the wait ending at `end` (none: one that came
// at once); other bytes are ignored.
bool SecondCan(Link& link, Link::Deadline end = {}) { return link.PartByte(link.PartBy(end, 1)) == CAN; }

// ---- sending ----

// Waits for the receiver's start byte: 'C' asks for CRC, NAK for the checksum; kTimeout after
// `waits` waits without one (0: as many as the silence limit holds), whatever else arrives.
int WaitStart(Link& link, bool& crc, int waits = 0) {
  const int retry_ms = link.timeouts().retry_ms;
  if (waits <= 0)
    waits = static_cast<int>(std::max<int64_t>(1, (int64_t{link.timeouts().silence_ms} + retry_ms - 1) / retry_ms));
  for (int wait = 0; wait < waits; ++wait) {
    const Link::Deadline end = link.AnswerBy(retry_ms);
    for (int c; (c = link.GetByte(end)) != Link::kNoByte;) {
      if (c == 'C') {
        crc = true;
        return kOk;
      }
      if (c == NAK) {
        crc = false;
        return kOk;
      }
      if (c == CAN && SecondCan(link, end)) return kRemoteAbort;
      if (c < 0) return c;
    }
  }
  return kTimeout;
}

// Drops the answers that are already waiting before a block or EOT goes out: they answer an
// earlier one (an ACK that came twice would put the send one block ahead of the receiver). A
// cancel among them still ends the send.
int DropWaitingAnswers(Link& link) {
  while (link.Pending()) {
    if (link.GetByte(0) == CAN && SecondCan(link)) return kRemoteAbort;
  }
  return kOk;
}

// After the ACK of something that went out again on a silent wait: the earlier copies' answers
// may still come, once the last copy has crossed the line. They answer nothing that follows and
// are dropped (a cancel among them still ends the send), and so is noise between them. After
// the EOT (`at_eot`) the first byte that is no answer ends the wait and stays to be read: the far
// side's own output once the receiver has left.
int DropLateAnswers(Link& link, int owed, bool at_eot) {
  for (Link::Deadline end = link.AnswerBy(Link::kByteGapMs); owed > 0;) {
    int c = link.Peek(end);
    if (c == Link::kNoByte) return kOk;
    if (c < 0) return c;
    const bool answer = c == ACK || c == NAK || c == 'C';
    if (at_eot && !answer && c != CAN) return kOk;
    link.GetByte(end);
    if (c == CAN && SecondCan(link, end)) return kRemoteAbort;
    if (answer) {
      --owed;
      end = link.AnswerBy(Link::kByteGapMs);
    }
  }
  return kOk;
}

// Sends a block or an EOT until the receiver acknowledges it; a NAK (or a 'C', with `c_asks`)
// asks for it again. Every answer wait starts once the bytes have crossed the line (Link), so on
// a slow line a copy goes out again only when the answer to the last one is really overdue; it
// lasts a sender's wait (Link::CopyWaitMs) whatever else arrives. A copy asked for while the last
// one was still crossing waits for a clear, quiet line (Link::SettleBeforeCopy). `at_eot`: the
// bytes are the EOT.
int SendUntilAcked(Link& link, const uint8_t* bytes, size_t size, bool c_asks, int tries, bool at_eot = false) {
  int owed = 0;  // answers still to come for copies sent again on a silent wait
  for (int errors = 0; errors < tries; ++errors) {
    if (int r = DropWaitingAnswers(link); r != kOk) return r;
    if (errors > 0) link.CopyFollows();
    if (int r = link.Send(bytes, size); r != kOk) return r;
    const Link::Deadline end = link.AnswerBy(link.CopyWaitMs());
    for (;;) {
      int c = link.GetByte(end);
      if (c == ACK || c == NAK || (c_asks && c == 'C')) link.Answered();
      if (c == ACK) return DropLateAnswers(link, owed, at_eot);
      if (c == CAN && SecondCan(link, end)) return kRemoteAbort;
      if (c == NAK || (c_asks && c == 'C')) {
        if (int r = link.SettleBeforeCopy(); r != kOk) return r;
        break;
      }
      if (c == Link::kNoByte) {
        ++owed;
        break;
      }
      if (c < 0) return c;
    }
  }
  return kTimeout;
}

// Builds block `number` around `data` (`len` 128 or 1024) with its CRC or checksum; its size.
size_t BuildBlock(uint8_t* block, uint8_t number, const uint8_t* data, size_t len, bool crc) {
  block[0] = len == 1024 ? STX : SOH;
  block[1] = number;
  block[2] = static_cast<uint8_t>(~number);
  std::memcpy(block + 3, data, len);
  size_t size = 3 + len;
  if (crc) {
    uint16_t sum = Crc16Xmodem(data, len);
    block[size++] = static_cast<uint8_t>(sum >> 8);
    block[size++] = static_cast<uint8_t>(sum);
  } else {
    uint8_t sum = 0;
    for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    block[size++] = sum;
  }
  return size;
}

int SendBlock(Link& link, uint8_t number, const uint8_t* data, size_t len, bool crc) {
  uint8_t block[3 + 1024 + 2];
  size_t size = BuildBlock(block, number, data, len, crc);
  return SendUntilAcked(link, block, size, true, kMaxErrors);
}

int SendEot(Link& link) {
  static const uint8_t kEot[1] = {EOT};
  return SendUntilAcked(link, kEot, 1, false, kMaxErrors, true);
}

// Sends the file's data as blocks 1, 2, ... and the EOT; 1K blocks only with CRC and while more
// than 128 bytes remain.
int SendBody(Link& link, SendFile& file, bool crc, bool use1k, bool& at_eot) {
  uint8_t data[1024];
  int64_t sent = 0;
  uint8_t number = 1;
  link.Report(0, file.size, true);
  while (sent < file.size) {
    size_t len = (use1k && crc && file.size - sent > 128) ? 1024 : 128;
    long got = file.Read(data, len);
    if (got <= 0) return kTransferError;
    std::memset(data + got, kPad, len - static_cast<size_t>(got));
    if (int r = SendBlock(link, number++, data, len, crc); r != kOk) return r;
    sent += got;
    if (!link.Report(sent, file.size)) return kUserAbort;
  }
  at_eot = true;
  if (int r = SendEot(link); r != kOk) return r;
  link.Report(sent, file.size, true);
  return kOk;
}

// YModem's block 0: name, NUL, size and modification time (octal).
int SendHeaderBlock(Link& link, const SendFile& file) {
  uint8_t data[1024] = {};
  size_t len = 128;
  char info[64];
  int n = snprintf(info, sizeof info, "%" PRId64 " %" PRIo64, file.size, file.mtime);
  size_t need = file.name.size() + 1 + static_cast<size_t>(n) + 1;
  if (need > 128) len = 1024;
  std::memcpy(data, file.name.data(), file.name.size());
  std::memcpy(data + file.name.size() + 1, info, static_cast<size_t>(n));
  return SendBlock(link, 0, data, len, true);
}

// The all-zero block 0 that ends the batch. rb leaves as soon as it has it, and its ACK may never
// come (its exit empties a pty): a quiet line after the block ends the send, and so does a byte
// that answers nothing (the far side's own output once rb has left, which stays to be read); a
// NAK or 'C' asks for it again, a few times at most. It never goes out on silence, which a
// receiver that left would find on its shell's command line.
int SendClosingBlock(Link& link) {
  const uint8_t data[128] = {};
  uint8_t block[3 + 128 + 2];
  size_t size = BuildBlock(block, 0, data, sizeof data, true);
  for (int tries = 0; tries < kCloseTries; ++tries) {
    if (int r = DropWaitingAnswers(link); r != kOk) return r;
    if (int r = link.Send(block, size); r != kOk) return r;
    const Link::Deadline end = link.AnswerBy(link.timeouts().retry_ms);
    const int c = link.Peek(end);
    if (c != ACK && c != NAK && c != 'C' && c != CAN) return c < 0 && c != Link::kNoByte ? c : kOk;
    link.GetByte(end);
    if (c == CAN && SecondCan(link, end)) return kRemoteAbort;
    if (c == ACK) return kOk;
  }
  return kOk;
}

// ---- receiving ----

// Reads the rest of a block after its SOH or STX, which came in the wait ending at `end`; kOk
// with a good block, kNoByte for a bad one (also one that takes longer than its line time).
int ReadBlock(Link& link, int header, Link::Deadline end, bool crc, uint8_t& number, uint8_t* data, size_t& len) {
  len = header == STX ? 1024 : 128;
  size_t total = 2 + len + (crc ? 2 : 1);
  const Link::Deadline part_end = link.PartBy(end, 1 + total);
  uint8_t raw[2 + 1024 + 2];
  for (size_t i = 0; i < total; ++i) {
    int c = link.PartByte(part_end);
    if (c == Link::kNoByte) return Link::kNoByte;
    if (c < 0) return c;
    raw[i] = static_cast<uint8_t>(c);
  }
  if (raw[0] != static_cast<uint8_t>(~raw[1])) return Link::kNoByte;
  const uint8_t* payload = raw + 2;
  if (crc) {
    uint16_t want = static_cast<uint16_t>(raw[2 + len] << 8 | raw[3 + len]);
    if (Crc16Xmodem(payload, len) != want) return Link::kNoByte;
  } else {
    uint8_t sum = 0;
    for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + payload[i]);
    if (sum != raw[2 + len]) return Link::kNoByte;
  }
  number = raw[0];
  std::memcpy(data, payload, len);
  return kOk;
}

// What one wait of the receiver brought.
struct Block {
  enum { kData, kEot, kQuiet } kind;
  bool after_noise = false;  // kEot: bytes that started no block came before it
  uint8_t number = 0;
  size_t len = 0;
  uint8_t data[1024];
  bool SameAs(const Block& other) const {
    return kind == other.kind && number == other.number && len == other.len &&
           std::memcmp(data, other.data, len) == 0;
  }
};

// How long the line stays quiet before the rest of a bad block or a doubted EOT counts as dropped.
constexpr int kPurgeQuietMs = 200;

// Drops the rest of a block given up, or of one whose number a doubted EOT may have been: a
// sender's cancel among it ends the receive.
int DropRestOfBlock(Link& link) { return link.PurgePart(kPurgeQuietMs, kMaxBlock, CAN); }

// Waits for the next good block or an EOT, sending `ask` after every wait that brought none (it
// ends on time whatever arrives), after a bad block, and once the line was quiet for a second
// after bytes that started no block (a block whose first byte was damaged: the sender waits for
// our answer), each an error of `errors`, kTimeout at kMaxErrors; with `quiet_waits` > 0 that
// many silent waits in a row end the wait as kQuiet. A sender may have left after an EOT: what
// comes from there on may be the far side's own output, and the link keeps a copy of it for the
// terminal (Link::Keep) until a good block shows that the sender is still there.
int NextBlock(Link& link, bool crc, uint8_t ask, Block& block, int& errors, int quiet_waits = 0) {
  int noise = 0, silent = 0;
  bool noise_since_ask = false;
  Link::Deadline end = link.AnswerBy(link.timeouts().retry_ms);
  while (errors < kMaxErrors) {
    const Link::Deadline quiet_end =
        noise_since_ask ? std::chrono::steady_clock::now() + std::chrono::milliseconds(Link::kByteGapMs) : end;
    int c = link.GetByte(std::min(end, quiet_end));
    if (c == SOH || c == STX) {
      int r = ReadBlock(link, c, end, crc, block.number, block.data, block.len);
      if (r == kOk) {
        link.Answered();
        link.ForgetKept();
        block.kind = Block::kData;
        return kOk;
      }
      if (r != Link::kNoByte) return r;
      if (int p = DropRestOfBlock(link); p != kOk) return p;
      ++noise;
      silent = 0;
    } else if (c == EOT) {
      link.Keep();
      block.kind = Block::kEot;
      block.after_noise = noise > 0;
      return kOk;
    } else if (c == CAN) {
      if (SecondCan(link, end)) return kRemoteAbort;
      continue;
    } else if (c != Link::kNoByte) {
      if (c < 0) return c;
      silent = 0;
      noise_since_ask = true;
      if (++noise % 1100 != 0) continue;  // noise between blocks; a line of it counts as an error
    } else if (!noise_since_ask && ++silent == quiet_waits) {
      block.kind = Block::kQuiet;
      return kOk;
    }
    ++errors;
    uint8_t nak = ask;
    if (int r = link.Send(&nak, 1); r != kOk) return r;
    end = link.AnswerBy(link.timeouts().retry_ms);
    noise_since_ask = false;
  }
  return kTimeout;
}

// Silent waits in a row after the NAK of a doubted EOT before the quiet line ends the file. A
// sender's own wait for an answer (lrzsz's 10 s) may be longer than ours (5 s): the NAK goes out
// again after each of the first waits, so a sender still there has its block or EOT in when one
// NAK was lost.
constexpr int kEotQuietWaits = 3;
// How long the line must stay quiet after an EOT that confirms one we doubted.
constexpr int kFollowMs = 200;

// Receives blocks 1, 2, ... into `out` until the EOT; `size` >= 0 cuts the padding off and must
// be reached. A 0x04 may be a block number whose SOH was lost, or noise between blocks: the first
// EOT is answered with NAK once the line is quiet, and a damaged block would come again after the
// NAK. An EOT that answers it ends the file, unless bytes that started no block came before or
// right after it (the resent block lost its SOH again): that one is doubted too. Once a block was
// taken (or the file announced no bytes), a line that stays quiet ends the file as well: a sender
// one answer ahead (sx repeats block 1 for a second 'C' that was waiting for it) takes our ACK of
// its last block for the answer to its EOT and leaves. The ACK still goes out, for a sender that
// waits for it. A YModem sender one answer ahead goes on with its next block 0 instead (`header`:
// this file's own; nullptr for XModem): a block 0 that differs from it where no data block 0 is
// due ends the file and is left in `block` as kData for the batch. Past block 255 the numbers
// start at 0 again: the 256th block is data, unless the file's announced bytes are all in and an
// EOT came before it (then it is the next header). A block that repeats the last one taken (same
// number, same bytes), or the header while block 1 is due, is a repeat whatever its number: it is
// acknowledged and counts as an error, since it does not move the file on; another block with
// the number before the one due is a lost step (the sender is ahead by more than one answer).
int ReceiveBody(Link& link, ReceiveFile& out, bool crc, int64_t size, Block& block,
                const Block* header = nullptr) {
  uint8_t start = crc ? 'C' : NAK;
  if (int r = link.Send(&start, 1); r != kOk) return r;
  uint8_t ask = start;
  uint8_t expected = 1;
  bool eot_seen = false;
  int errors = 0;  // since the last block taken
  Block last;  // the last block taken
  last.kind = Block::kQuiet;
  link.Report(0, size < 0 ? 0 : size, true);
  for (;;) {
    const int quiet_waits = eot_seen && (last.kind == Block::kData || size == 0) ? kEotQuietWaits : 0;
    if (int r = NextBlock(link, crc, eot_seen ? NAK : ask, block, errors, quiet_waits); r != kOk)
      return r;
    bool doubted = block.kind == Block::kEot && (!eot_seen || block.after_noise);
    if (block.kind == Block::kEot && !doubted) {
      // A lone 0x04 answers our NAK; one that bytes follow at once is a block's number again.
      int next = link.GetByte(kFollowMs);
      if (next != Link::kNoByte && next < 0) return next;
      doubted = next >= 0;
    }
    if (doubted) {
      eot_seen = true;
      if (int r = DropRestOfBlock(link); r != kOk) return r;
      if (int r = link.Send("\x15"); r != kOk) return r;
      continue;
    }
    if (block.kind != Block::kData) {
      if (int r = link.Send("\x06"); r != kOk) return r;
      if (size >= 0 && out.size() != size) return kTransferError;
      return kOk;
    }
    const bool after_eot = eot_seen;
    eot_seen = false;
    ask = NAK;
    const bool all_in = size >= 0 && out.size() >= size;
    if (block.SameAs(last) || (header && expected == 1 && block.SameAs(*header))) {
      if (++errors >= kMaxErrors) return kTimeout;
    } else if (header && block.number == 0 && !block.SameAs(*header) &&
               (expected != 0 || (all_in && after_eot))) {
      if (size >= 0 && out.size() != size) return kTransferError;
      return kOk;  // the next header
    } else if (block.number == expected) {
      size_t keep = block.len;
      if (size >= 0) keep = static_cast<size_t>(std::min<int64_t>(keep, size - out.size()));
      if (!out.Write(block.data, keep)) return kCantOpen;
      ++expected;
      last = block;
      errors = 0;
      if (!link.Report(out.size(), size < 0 ? 0 : size)) return kUserAbort;
    } else {
      return kTransferError;  // lost step with the sender
    }
    if (int r = link.Send("\x06"); r != kOk) return r;
  }
}

}  // namespace

int SendXmodem(Channel& channel, const char* path, XmodemKind kind, ProgressFn progress) {
  Link link(channel, progress);
  SendFile file;
  if (file.Open(path) != kOk) return kCantOpen;
  bool crc = false;
  if (int r = WaitStart(link, crc); r != kOk) return Fail(link, r);
  bool at_eot = false;
  if (int r = SendBody(link, file, crc, kind == XmodemKind::k1KCrc, at_eot); r != kOk)
    return Fail(link, r, at_eot);
  link.HandBack();  // the far side's own output once the receiver has left
  return kOk;
}

int ReceiveXmodem(Channel& channel, const char* path, bool crc, ProgressFn progress) {
  Link link(channel, progress);
  ReceiveFile out;
  if (!path || out.OpenPath(path) != kOk) return kCantOpen;
  Block block;
  if (int r = ReceiveBody(link, out, crc, -1, block); r != kOk) return Fail(link, r);
  link.HandBack();  // the far side's own output once the sender has left
  if (!out.Commit()) return kCantOpen;
  link.Report(out.size(), 0, true);
  return kOk;
}

int SendYmodem(Channel& channel, const char* path, ProgressFn progress) {
  Link link(channel, progress);
  SendFile file;
  if (file.Open(path) != kOk) return kCantOpen;
  bool crc = false;
  if (int r = WaitStart(link, crc); r != kOk) return Fail(link, r);
  if (int r = SendHeaderBlock(link, file); r != kOk) return Fail(link, r);
  if (int r = WaitStart(link, crc); r != kOk) return Fail(link, r);
  bool at_eot = false;
  if (int r = SendBody(link, file, true, true, at_eot); r != kOk) return Fail(link, r, at_eot);
  // The file was acknowledged to its EOT: only a stop fails from here on. rb empties its input
  // right after it asks for the next header: the cancel goes again once it asked.
  int r = WaitStart(link, crc, kCloseTries);
  if (r == kOk) r = SendClosingBlock(link);
  if (r == kUserAbort) return Fail(link, r, true);
  link.HandBack();  // the far side's own output once the receiver has left
  return kOk;
}

int ReceiveYmodem(Channel& channel, const char* folder, char* name, ProgressFn progress) {
  Link link(channel, progress);
  Block block;
  block.kind = Block::kEot;
  int received = 0;
  int errors = 0;  // since the last header taken
  for (;;) {
    if (block.kind != Block::kData) {  // else the last file's body ended with this header
      if (int r = link.Send("C"); r != kOk) return Fail(link, r);
      if (int r = NextBlock(link, true, 'C', block, errors); r != kOk) return Fail(link, r);
    }
    if (block.kind == Block::kEot) {  // the sender repeats the end of the last file
      link.Send("\x06");
      if (++errors >= kMaxErrors) return Fail(link, kTimeout);
      continue;
    }
    errors = 0;
    if (block.number != 0) return Fail(link, kTransferError);
    if (block.data[0] == 0) {  // the batch ends
      link.Send("\x06");
      link.HandBack();  // the far side's own output once the sender has left
      return received > 0 ? kOk : kRemoteAbort;
    }
    size_t name_len = strnlen(reinterpret_cast<const char*>(block.data), block.len);
    std::string raw(reinterpret_cast<const char*>(block.data), name_len);
    std::optional<std::string> safe = SafeRemoteName(raw);
    if (!safe) return Fail(link, kTransferError);  // YModem has no skip: cancel the batch
    int64_t size = -1;
    if (name_len + 1 < block.len) {
      std::string info(reinterpret_cast<const char*>(block.data) + name_len + 1,
                       strnlen(reinterpret_cast<const char*>(block.data) + name_len + 1,
                               block.len - name_len - 1));
      long long announced;
      if (sscanf(info.c_str(), "%lld", &announced) == 1 && announced >= 0) size = announced;
    }
    StoreName(name, *safe);
    ReceiveFile out;
    if (out.OpenInFolder(folder ? folder : ".", *safe) != kOk) return Fail(link, kCantOpen);
    if (int s = link.Send("\x06"); s != kOk) return Fail(link, s);
    const Block header = block;
    if (int s = ReceiveBody(link, out, true, size, block, &header); s != kOk) return Fail(link, s);
    std::optional<std::string> used = out.Commit();
    if (!used) return Fail(link, kCantOpen);
    StoreName(name, *used);
    ++received;
    link.Report(size < 0 ? 0 : size, size < 0 ? 0 : size, true);
  }
}

}  // namespace serline::xfer
