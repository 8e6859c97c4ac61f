// What every transfer protocol shares: results, time-outs, buffered reads with the silence limit,
// progress reports and the receive file that only appears once the protocol confirmed it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "files/save_file.h"
#include "xfer_channel.h"

namespace serline::xfer {

// Results of a transfer call (the caller's texts depend on them).
constexpr int kOk = 0;
constexpr int kTimeout = -2;
constexpr int kUserAbort = -4;
constexpr int kCantOpen = -5;
constexpr int kRemoteAbort = -6;
constexpr int kDeviceLost = -7;
constexpr int kTransferError = -8;

// (bytes done, unused, unused, total) -> -1 to stop, 0 to go on.
using ProgressFn = int (*)(int, int, int, int);

struct Timeouts {
  int retry_ms = 5000;     // one wait for an answer before the protocol asks again
  int silence_ms = 40000;  // a peer silent this long ends the transfer
};
void SetTimeouts(const Timeouts& t);
Timeouts CurrentTimeouts();

class Link {
 public:
  static constexpr int kNoByte = -1000;  // a wait ended without a byte
  // How long a peer left with part of a block takes to give it up and ask again (lrzsz: a second
  // without bytes inside a block, a second of quiet, then its NAK).
  static constexpr int kCutAnswerMs = 3000;

  Link(Channel& channel, ProgressFn progress);

  // The next byte; kNoByte after `timeout_ms` without one; or kUserAbort, kDeviceLost, or
  // kTimeout once the peer was silent for the silence limit.
  int GetByte(int timeout_ms) {
    if (pos_ < len_) return in_[pos_++];
    return Fill(timeout_ms);
  }

  // A wait for the peer's answer has an end that nothing arriving meanwhile pushes back: bytes
  // that are not the answer do not restart it. Once it passed, the engine asks again (or sends its
  // copy again) and counts an error, so a peer that talks but never answers ends the transfer
  // with its time-out.
  using Deadline = std::chrono::steady_clock::time_point;
  // The end of a wait for the answer to what was written last: `wait_ms` after it has crossed
  // the line.
  Deadline AnswerBy(int wait_ms) const;
  // The next byte before `end` (those already read first); kNoByte once it passed; the other
  // results as GetByte(int).
  int GetByte(Deadline end);
  // A block or packet that has started may take its own line time at the set speed beyond the
  // end of the wait it started in, and no more; inside it no byte comes more than kByteGapMs
  // after the last (lrzsz gives a block up after a second without bytes).
  static constexpr int kByteGapMs = 1000;
  // The end of a block or packet of `chars` characters that started in the wait ending at `end`.
  Deadline PartBy(Deadline end, size_t chars) const;
  // The next byte of a block or packet in progress: before `part_end` and within kByteGapMs of
  // the last; kNoByte otherwise (the other results as GetByte(int)).
  int PartByte(Deadline part_end);
  // How long `chars` characters take on the line at its set speed, in whole milliseconds; 0 when
  // that is not known.
  int64_t LineMs(size_t chars) const;
  // How long what was written still takes to cross the line.
  std::chrono::microseconds Ahead(Deadline now) const;
  // How long a sender waits for the answer to a block or packet before it sends it again. A
  // receiver whose own wait is as long as our retry wait starts it at its answer, when the block
  // has crossed the line, as ours starts: with that answer lost both run out together, and a
  // copy sent then feeds the purge the receiver starts (it empties its input until the line is
  // quiet, then asks again). A sender waits longer, for that request: the retry wait and as long
  // again, at most kCutAnswerMs more.
  int CopyWaitMs() const;

  // How long the line stays quiet before a copy that the peer asked for while it still had part
  // of the last one goes out: longer than the second of quiet after which lrzsz asks again.
  static constexpr int kCopyQuietMs = 1500;
  // Called before a copy goes out again on the peer's request (a NAK, or a request to send
  // again). A request that came while our last copy was still crossing the line was made before
  // the peer had all of it: the peer finds the rest of it, drops what comes until the line is
  // quiet and asks again, and a copy queued right behind the rest would feed that purge, and so
  // on, each copy read from its middle. Such a copy waits until what we wrote has crossed and the
  // line was then quiet for kCopyQuietMs, at most kCutAnswerMs after it crossed; what arrives
  // meanwhile stays to be read (the request the peer repeats, a cancel). At once for a request
  // that came on a clear line, and after a write that followed the peer's answer (see
  // Answered). kOk, or kUserAbort or kDeviceLost.
  int SettleBeforeCopy();
  // Called before a copy of what the peer already had goes out: the copy's time on the line counts
  // as the peer's silence (the peer could answer all along), so a peer that died is noticed within
  // the silence limit of the first copy's crossing, however many copies follow.
  void CopyFollows();
  // Called when the peer's answer to all that was written last has been read (an ACK, a NAK, a
  // header that names the position we reached): the line clock yields to it, so that what a
  // device faster than its set speed took at once is not counted as still crossing. Only the
  // answer to writes that themselves followed an answer proves that: the peer waited for them and
  // spoke next once it had them. What went out on a wait of our own (a copy on silence, the first
  // block for a request that may have waited in our input) may be crossed by a request that the
  // peer sent on its own time-out before it had any of it; the clock's estimate stands for that.
  // Not for a request in the middle of a stream (a ZModem ZRPOS while a batch still goes out).
  void Answered();
  // Called when the peer's answer names a place in what was written (a ZModem ZACK), with
  // `chars` characters written after it: those cross the line within their own line time from
  // the answer, whatever the clock's estimate said.
  void AnsweredBehind(int64_t chars);
  // The peer asked for data again from an earlier place: drops what is still queued for the
  // line, of no use to it now.
  void DropQueued() { channel_.DropUnsent(); }
  // Reads whatever already arrived; true when a byte is waiting.
  bool Pending();
  // The next byte without taking it, when one has arrived; kNoByte otherwise.
  int Peek() { return Pending() ? in_[pos_] : kNoByte; }
  // The next byte before `end` without taking it; the results as GetByte(Deadline).
  int Peek(Deadline end) {
    const int c = GetByte(end);
    if (c >= 0) --pos_;
    return c;
  }
  // Gives what was read and not taken back to the line, for its next reader (the terminal after
  // a session's end); a copy that Keep made goes in front of it.
  void HandBack();
  // From here on keeps a copy of what is read through the waits past what was already taken,
  // taken or dropped alike, the first kKeptMax bytes of it: while an engine doubts that the peer
  // ended, what comes may be the far side's own output once the peer has left (its shell's
  // prompt), which HandBack then gives back. Called again, the copy starts anew; ForgetKept drops
  // it (the peer was still there: it was line noise or a damaged block).
  void Keep();
  void ForgetKept();
  static constexpr size_t kKeptMax = 4096;
  // Drops what arrived so far and what arrives until the line was quiet for `quiet_ms`, at most
  // for `max_ms`; also after a stop. True when something arrived meanwhile.
  bool Purge(int quiet_ms, int max_ms = 2000);
  // Drops the rest of a block or packet of `chars` characters that was given up (and what comes
  // after it) until the line was quiet for `quiet_ms`: for at most its line time at the set speed
  // and kByteGapMs, never less than Purge's two seconds, so that the rest is not read as the next
  // one. kRemoteAbort when `cancel` came twice in a row among what was dropped (the peer gave up);
  // kOk otherwise, also after a stop.
  int PurgePart(int quiet_ms, size_t chars, uint8_t cancel);
  int Send(const uint8_t* bytes, size_t len);
  int Send(std::string_view bytes) {
    return Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // When a cancel goes out a second time: never (a ZModem cancel is read anywhere, inside a
  // frame too), when dropping what was queued or a cut write left the peer with part of a block
  // or packet, or whenever the peer asks again (it may have read the cancel as data), also right
  // as the cancel goes (it may have asked for more and emptied its input meanwhile).
  enum class Again { kNever, kIfCut, kIfAnswered };
  // Writes the protocol's cancel, also after an abort and while stops keep coming (its waits end
  // on their own time-outs); the data still queued for the line is dropped first. A peer that
  // empties its input whenever it has written drops a cancel that overtook its last packet: with
  // `when_quiet` the cancel waits until the line was quiet (what arrives meanwhile is dropped). A
  // peer that took the cancel for the rest of a block asks again once it gave that block up: as
  // `again` says, the cancel then goes out again when the peer asks within kCutAnswerMs, as long
  // as it keeps asking (a peer that read the cancel's tail as a bad block drops what comes until
  // its line is quiet, a copy of the cancel too, and then asks again), at most kCancelRounds
  // times in all; the peer's own cancel ends it. The peer asks with one of the bytes `asks`,
  // written alone as the last before a quiet line: anything else (a far terminal's echo of our
  // own cancel once the peer has left) is no request, and a cancel sent again would land on
  // that terminal's command line.
  // With kSendFirst what is queued still goes out whole before the cancel: a peer that reads a
  // packet by its length (Kermit) would take a cancel behind a cut one for that packet's rest.
  enum class Queued { kDrop, kSendFirst };
  static constexpr int kCancelRounds = 4;
  void Cancel(std::string_view bytes, bool when_quiet, Again again, Queued queued = Queued::kDrop,
              std::string_view asks = {});
  // Reports progress, at most ~20 times a second unless forced; false when the caller stops.
  // Every wait of the link reports the last progress again at that rate (a send's as it crosses
  // the line), so that the caller hears of it, and may stop, within a fraction of a second of
  // any wait.
  bool Report(int64_t done, int64_t total, bool force = false);
  // Reports a send's progress by what has crossed the line at its set speed: of the `done` bytes
  // handed to the port so far, as many as are still ahead of the line are not counted yet.
  bool ReportSent(int64_t done, int64_t total);
  // Until no more than `ahead` of what was written is still to cross the line, or a byte arrives
  // that `answer` takes for the start of the peer's answer, reports the send's progress on it (as
  // ReportSent); other bytes that arrive meanwhile (flow control, the end of a header) are passed
  // over. kOk, kUserAbort or kDeviceLost.
  int ReportCrossing(int64_t done, int64_t total, bool (*answer)(uint8_t),
                     std::chrono::microseconds ahead = std::chrono::microseconds{0});
  // After a stopped receive: drops what the sender still had on its way, until the line was
  // quiet for a second, at most for the line time of `batch` bytes. The progress callback is
  // called meanwhile as often as while the transfer ran, with its last count: -1 from it after a
  // 0 (the caller stops once more) ends the drain at once.
  void DrainAfterStop(size_t batch);
  // kUserAbort once the caller stopped, else kOk (also once the session only ends, see Finish).
  int Stopped() const { return !ending_ && StopAsked() ? kUserAbort : kOk; }
  // Whether the caller asked to stop, also once the session only ends.
  bool StopAsked() const { return stopped_ || stop_given_ || channel_.Aborted(); }
  // From now on the session only ends: its last words (a goodbye once the peer took the file, a
  // verdict that the peer still owes) go out and are waited for whatever stops come; each wait
  // ends on its own time-out or the silence limit. Progress is still reported meanwhile.
  void Finish();
  // A stop that came once a send had handed its last bytes to the port: drops what is still
  // queued. A device that had nothing to drop, or cannot tell (a pty), may still carry all of it
  // to the peer: true then, and the session only ends (Finish), so that the peer's answer tells
  // what it took; false when the peer was left short.
  bool StopAtEnd();
  const Timeouts& timeouts() const { return timeouts_; }

 private:
  using Clock = std::chrono::steady_clock;
  int Fill(int timeout_ms);
  int Fill(Clock::time_point now, int ahead_ms, int wait_ms);
  int AheadMs(Clock::time_point now) const;
  std::chrono::microseconds LineUsed(Clock::time_point now) const;
  void Heard(Clock::time_point now);
  // Reads what arrives within `timeout_ms` into the buffer (which must be used up), reporting
  // progress meanwhile as every wait does: the channel's result.
  int ReadIn(int timeout_ms);
  // Adds what the buffer held before `upto` to the copy that Keep makes, once taken or dropped.
  void KeepTaken(size_t upto);
  // Drops what the buffer holds (into that copy, as every byte taken or dropped).
  void Empty();
  // A read of the channel (its results) that reports progress again at Report's rate while it
  // waits. A stop that the caller gives then ends nothing at once: the engine takes it at its next
  // report, where it took one given to a report of its own (a Kermit peer drops what comes while
  // it writes a packet: a stop taken inside a packet's wait would lose the ending).
  int ReadReporting(uint8_t* buffer, size_t max, int timeout_ms);
  int64_t CrossedOf(int64_t done) const;
  bool Call(int64_t done, int64_t total, Clock::time_point now);
  void Tick();
  void TakeCopyTime();

  Channel& channel_;
  ProgressFn progress_;
  Timeouts timeouts_;
  bool stopped_ = false;
  bool stop_given_ = false;  // to a report from inside a wait; taken at the next Report
  bool cancelled_ = false;
  bool ending_ = false;  // see Finish
  std::chrono::steady_clock::time_point last_rx_;
  std::chrono::microseconds line_used_at_rx_{0};  // LineUsed when the last byte came
  bool rx_while_crossing_ = false;  // the last bytes came while ours were still crossing the line
  bool answered_ = false;              // the peer answered what was written last
  bool write_follows_answer_ = false;  // what was written since went out on the peer's answer
  std::chrono::microseconds copied_since_rx_{0};  // line time of the copies since the last byte came
  std::chrono::microseconds busy_before_copy_{-1};  // the line's busy time before the copy that follows
  std::chrono::steady_clock::time_point last_report_{};  // the engine's own, which its rate keeps
  std::chrono::steady_clock::time_point last_call_{};    // of the callback, reports from waits too
  static constexpr int kReportMs = 50;  // the least time between two progress reports
  int64_t last_done_ = -1;
  struct Progress {
    int64_t done = -1;
    int64_t total = 0;
  } latest_;           // the progress last told to Report, reported or not
  int64_t sent_ = -1;  // a send's bytes handed to the port, as last told; -1 for a receive
  uint8_t in_[16384];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool keeping_ = false;  // see Keep
  std::string kept_;
  size_t kept_from_ = 0;  // what the buffer holds from here is not in kept_ yet
};

// The part of a sender's name that may become a file here: after the last '/' or '\', control
// bytes as '_', at most 255 bytes; nothing for an empty name, "." or "..".
std::optional<std::string> SafeRemoteName(std::string_view raw);

// A file being received: written beside its target and moved into place only by Commit (synced,
// its close checked); dropped otherwise.
class ReceiveFile {
 public:
  ReceiveFile() = default;
  ReceiveFile(const ReceiveFile&) = delete;
  ReceiveFile& operator=(const ReceiveFile&) = delete;
  ~ReceiveFile() { Discard(); }

  // Into `folder` under `name` (already made safe); a taken name becomes name.1, name.2, ...
  // Nothing there is followed or replaced.
  int OpenInFolder(const std::string& folder, const std::string& name);
  // At `path`, replacing a file there once committed; a link there is followed to its file, and
  // a replaced file keeps its mode.
  int OpenPath(const std::string& path);
  bool is_open() const { return file_.is_open(); }
  bool Write(const uint8_t* bytes, size_t len);
  int64_t size() const { return size_; }
  // Cuts the data back to `size` bytes (a resend from an earlier position).
  bool Truncate(int64_t size);
  // Moves the file into place; the name used, or nothing when that failed.
  std::optional<std::string> Commit();
  void Discard();

 private:
  bool FlushBuffer();

  kit::UniqueFd dir_;  // the folder of OpenInFolder
  files::SaveFile file_;
  int64_t size_ = 0;
  std::string buffer_;
};

// Copies `name` into the caller's name buffer (at least 256 bytes).
void StoreName(char* buffer, const std::string& name);

}  // namespace serline::xfer
