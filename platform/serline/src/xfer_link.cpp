#include "xfer_link.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace serline::xfer {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex timeouts_mutex;
Timeouts timeouts_now;

int ClampInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT_MAX)); }

}  // namespace

void SetTimeouts(const Timeouts& t) {
  std::lock_guard lock(timeouts_mutex);
  timeouts_now = t;
}

Timeouts CurrentTimeouts() {
  std::lock_guard lock(timeouts_mutex);
  return timeouts_now;
}

Link::Link(Channel& channel, ProgressFn progress)
    : channel_(channel), progress_(progress), timeouts_(CurrentTimeouts()), last_rx_(Clock::now()) {}

// The line time that has passed, of all that was written: what is still ahead is not.
std::chrono::microseconds Link::LineUsed(Clock::time_point now) const {
  const Channel::LineTime line = channel_.Line();
  if (line.clear <= now) return line.busy;
  return line.busy - std::chrono::duration_cast<std::chrono::microseconds>(line.clear - now);
}

void Link::Heard(Clock::time_point now) {
  last_rx_ = now;
  line_used_at_rx_ = LineUsed(now);
  rx_while_crossing_ = channel_.Line().clear > now;
  copied_since_rx_ = std::chrono::microseconds{0};
  busy_before_copy_ = std::chrono::microseconds{-1};
}

void Link::Answered() {
  answered_ = true;
  if (!write_follows_answer_) return;
  channel_.Crossed(last_rx_);
  rx_while_crossing_ = false;
}

void Link::AnsweredBehind(int64_t chars) {
  channel_.Crossed(last_rx_ + std::chrono::duration_cast<Clock::duration>(channel_.TimeOnLine(chars)));
}

void Link::CopyFollows() {
  if (!answered_) write_follows_answer_ = false;  // a copy on a wait of our own
  TakeCopyTime();
  busy_before_copy_ = channel_.Line().busy;
}

// Adds the line time of the copy that went out since CopyFollows.
void Link::TakeCopyTime() {
  if (busy_before_copy_.count() < 0) return;
  copied_since_rx_ += channel_.Line().busy - busy_before_copy_;
  busy_before_copy_ = std::chrono::microseconds{-1};
}

int64_t Link::LineMs(size_t chars) const {
  return std::chrono::ceil<std::chrono::milliseconds>(channel_.TimeOnLine(static_cast<int64_t>(chars))).count();
}

std::chrono::microseconds Link::Ahead(Clock::time_point now) const {
  const auto clear = channel_.Line().clear;
  return clear > now ? std::chrono::ceil<std::chrono::microseconds>(clear - now) : std::chrono::microseconds{0};
}

int Link::AheadMs(Clock::time_point now) const {
  return ClampInt(std::chrono::ceil<std::chrono::milliseconds>(Ahead(now)).count());
}

int Link::Fill(int timeout_ms) {
  // An answer cannot come while what we wrote is still crossing the line: a wait for one starts
  // once it has crossed.
  const auto now = Clock::now();
  const int ahead_ms = AheadMs(now);
  return Fill(now, ahead_ms, timeout_ms > 0 ? ClampInt(int64_t{timeout_ms} + ahead_ms) : timeout_ms);
}

Link::Deadline Link::AnswerBy(int wait_ms) const {
  return std::max(Clock::now(), channel_.Line().clear) + std::chrono::milliseconds(wait_ms);
}

int Link::GetByte(Deadline end) {
  if (pos_ < len_) return in_[pos_++];
  const auto now = Clock::now();
  if (now >= end) {
    const int stop = Stopped();
    return stop != kOk ? stop : kNoByte;
  }
  return Fill(now, AheadMs(now), ClampInt(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
}

Link::Deadline Link::PartBy(Deadline end, size_t chars) const {
  return std::max(end, Clock::now()) + channel_.TimeOnLine(static_cast<int64_t>(chars)) +
         std::chrono::milliseconds(kByteGapMs);
}

int Link::PartByte(Deadline part_end) {
  return GetByte(std::min(part_end, Clock::now() + std::chrono::milliseconds(kByteGapMs)));
}

int Link::CopyWaitMs() const {
  return ClampInt(int64_t{timeouts_.retry_ms} + std::min(timeouts_.retry_ms, kCutAnswerMs));
}

int Link::SettleBeforeCopy() {
  if (!rx_while_crossing_ || write_follows_answer_) return Stopped();
  rx_while_crossing_ = false;
  const Clock::time_point clear = std::max(Clock::now(), channel_.Line().clear);
  const Clock::time_point last = clear + std::chrono::milliseconds(kCutAnswerMs);
  Clock::time_point quiet_from = clear;
  for (;;) {
    if (int stop = Stopped(); stop != kOk) return stop;
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = std::min(quiet_from + std::chrono::milliseconds(kCopyQuietMs), last);
    if (now >= until) return kOk;
    // What arrives is kept behind what was not taken yet.
    if (pos_ > 0) {
      KeepTaken(pos_);
      std::memmove(in_, in_ + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = kept_from_ = 0;
    }
    if (len_ == sizeof in_) return kOk;
    const int n = ReadReporting(in_ + len_, sizeof in_ - len_,
                                ClampInt(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    if (n == Channel::kAborted) return kUserAbort;
    if (n == Channel::kLost) return kDeviceLost;
    if (n > 0) {
      len_ += static_cast<size_t>(n);
      const Clock::time_point at = Clock::now();
      Heard(at);
      quiet_from = std::max(at, clear);
    }
  }
}

int Link::Fill(Clock::time_point now, int ahead_ms, int wait_ms) {
  if (int stop = Stopped(); stop != kOk) return stop;
  // The peer's silence counts only the time the line was free for it, and that of copies.
  TakeCopyTime();
  const auto silent_for = std::chrono::duration_cast<std::chrono::milliseconds>(
      (now - last_rx_) - (LineUsed(now) - line_used_at_rx_) + copied_since_rx_);
  const int silence_left =
      ClampInt(int64_t{timeouts_.silence_ms} - silent_for.count() + ahead_ms);
  if (silence_left <= 0) return kTimeout;
  const int n = ReadIn(std::min(wait_ms, silence_left));
  if (n > 0) return in_[pos_++];
  if (n == Channel::kAborted) return kUserAbort;
  if (n == Channel::kLost) return kDeviceLost;
  if (wait_ms >= silence_left) return kTimeout;
  return kNoByte;
}

int Link::ReadReporting(uint8_t* buffer, size_t max, int timeout_ms) {
  if (timeout_ms < 0) return channel_.Read(buffer, max, timeout_ms);
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Tick();
    const Clock::time_point now = Clock::now();
    const int left = end > now ? ClampInt(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()) : 0;
    const int slice = progress_ ? std::min(left, kReportMs) : left;
    const int n = channel_.Read(buffer, max, slice);
    if (n != Channel::kTimedOut || slice >= left) return n;
  }
}

int Link::ReadIn(int timeout_ms) {
  KeepTaken(len_);
  int n = ReadReporting(in_, sizeof in_, timeout_ms);
  if (n > 0) {
    pos_ = kept_from_ = 0;
    len_ = static_cast<size_t>(n);
    Heard(Clock::now());
  }
  return n;
}

bool Link::Pending() { return pos_ < len_ || ReadIn(0) > 0; }

void Link::KeepTaken(size_t upto) {
  if (keeping_ && upto > kept_from_)
    kept_.append(reinterpret_cast<const char*>(in_) + kept_from_, std::min(upto - kept_from_, kKeptMax - kept_.size()));
  kept_from_ = upto;
}

void Link::Keep() {
  keeping_ = true;
  kept_.clear();
  kept_from_ = pos_;
}

void Link::ForgetKept() {
  keeping_ = false;
  kept_.clear();
}

void Link::HandBack() {
  KeepTaken(pos_);
  if (pos_ < len_) channel_.Unread(in_ + pos_, len_ - pos_);
  // In front of what was not taken.
  if (!kept_.empty()) channel_.Unread(reinterpret_cast<const uint8_t*>(kept_.data()), kept_.size());
  pos_ = len_ = kept_from_ = 0;
  ForgetKept();
}

void Link::Empty() {
  KeepTaken(len_);
  pos_ = len_ = kept_from_ = 0;
}

bool Link::Purge(int quiet_ms, int max_ms) {
  Empty();
  bool arrived = false;
  auto end = Clock::now() + std::chrono::milliseconds(max_ms);
  while (Clock::now() < end) {
    if (channel_.Read(in_, sizeof in_, quiet_ms) <= 0) break;
    arrived = true;
  }
  return arrived;
}

int Link::PurgePart(int quiet_ms, size_t chars, uint8_t cancel) {
  const auto end = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(2000, LineMs(chars) + kByteGapMs));
  int marks = 0;
  for (;;) {
    for (; pos_ < len_; ++pos_) {
      marks = in_[pos_] == cancel ? marks + 1 : 0;
      if (marks >= 2) {
        ++pos_;
        return kRemoteAbort;
      }
    }
    const auto now = Clock::now();
    if (now >= end) return kOk;
    // The peer that writes is not silent.
    const int wait_ms = ClampInt(std::min<int64_t>(quiet_ms, std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
    if (ReadIn(wait_ms) <= 0) return kOk;
  }
}

int Link::Send(const uint8_t* bytes, size_t len) {
  if (int stop = Stopped(); stop != kOk) return stop;
  // A port whose queue is full takes the bytes only as fast as the line carries them: a write
  // may take that time on top of the silence limit, since a peer that reads on is not silent.
  if (answered_) write_follows_answer_ = true;
  answered_ = false;
  int n = channel_.Write(bytes, len, ClampInt(int64_t{timeouts_.silence_ms} + LineMs(len)));
  if (n == static_cast<int>(len)) return kOk;
  if (n == Channel::kAborted) return kUserAbort;
  if (n == Channel::kLost) return kDeviceLost;
  return kTimeout;
}

void Link::Cancel(std::string_view bytes, bool when_quiet, Again again, Queued queued, std::string_view asks) {
  // The caller repeats its stop until the call returns: those stops must not end these waits.
  channel_.IgnoreAborts();
  // What is still queued for the line is abandoned: the cancel must not wait behind it (nor
  // behind the transfer's data; a second packet of the same ending keeps the first).
  const bool cut = !cancelled_ && queued == Queued::kDrop && channel_.DropUnsent();
  const bool ask_again = again == Again::kIfAnswered || (again == Again::kIfCut && cut);
  cancelled_ = true;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The peer's own cancel starts with the same byte twice: it heard ours.
  int marks = 0;
  auto peer_cancelled = [&](int n) {
    for (int i = 0; i < n; ++i) {
      marks = in_[i] == data[0] ? marks + 1 : 0;
      if (marks >= 2) return true;
    }
    return false;
  };
  // Reads what the peer writes, the first byte within `first_ms`, then until the line was quiet
  // for 100 ms (at most 500 ms more): whether it ended with the peer's request; false also when
  // the peer cancelled.
  bool cancelled = false;
  auto asked = [&](int first_ms) {
    int last = -1;
    for (auto end = Clock::now() + std::chrono::milliseconds(first_ms + 500); Clock::now() < end;) {
      const int n = channel_.Read(in_, sizeof in_, last < 0 ? first_ms : 100);
      if (n <= 0) break;
      if ((cancelled = peer_cancelled(n))) return false;
      last = in_[n - 1];
    }
    return last >= 0 && asks.find(static_cast<char>(last)) != std::string_view::npos;
  };
  for (int round = 0; round < kCancelRounds; ++round) {
    if (when_quiet || round > 0) Purge(100, 500);
    if (channel_.Write(data, bytes.size(), 500) <= 0) return;
    // A sender blocked on a full line reads our cancel only once we take what it is writing.
    const bool asked_at_once = asked(100) && again == Again::kIfAnswered;
    Empty();
    if (cancelled || !ask_again) return;
    if (!asked_at_once && !asked(kCutAnswerMs)) return;
    Empty();
  }
}

bool Link::Report(int64_t done, int64_t total, bool force) {
  sent_ = -1;
  stopped_ = stopped_ || stop_given_;
  if (stopped_) return false;
  if (!progress_) return true;
  if (total > 0) done = std::min(done, total);
  latest_ = {done, total};
  const auto now = Clock::now();
  if (!force && (done == last_done_ || now - last_report_ < std::chrono::milliseconds(kReportMs))) return true;
  last_report_ = now;
  if (!Call(done, total, now)) stopped_ = true;
  return !stopped_;
}

bool Link::Call(int64_t done, int64_t total, Clock::time_point now) {
  if (total > 0) done = std::min(done, total);
  last_call_ = now;
  last_done_ = done;
  return progress_(ClampInt(done), 0, 0, ClampInt(total)) != -1;
}

// What is still ahead of the line, in characters, has not crossed yet.
int64_t Link::CrossedOf(int64_t done) const {
  return std::max<int64_t>(0, done - channel_.CharsWithin(Ahead(Clock::now()), 0));
}

bool Link::ReportSent(int64_t done, int64_t total) {
  // More written puts more on the line (escapes, headers) than it adds to `done`: what crossed
  // goes back only with a restart from an earlier place.
  int64_t crossed = CrossedOf(done);
  if (sent_ >= 0 && done >= sent_) crossed = std::max(crossed, last_done_);
  const bool go_on = Report(crossed, total);
  sent_ = done;
  return go_on;
}

// The latest progress again, a send's as it crosses the line; also while the session only ends,
// after a stop, so that the caller sees the data still reach the peer. A stop given here is the
// engine's to take at its next report (ReportSent, ReportCrossing too).
void Link::Tick() {
  if (!progress_ || latest_.done < 0 || ((stopped_ || stop_given_) && !ending_)) return;
  const auto now = Clock::now();
  if (now - last_call_ < std::chrono::milliseconds(kReportMs)) return;
  if (!Call(sent_ >= 0 ? std::max(latest_.done, CrossedOf(sent_)) : latest_.done, latest_.total, now))
    stop_given_ = true;
}

int Link::ReportCrossing(int64_t done, int64_t total, bool (*answer)(uint8_t), std::chrono::microseconds ahead) {
  for (;;) {
    if (!ReportSent(done, total) && !ending_) return kUserAbort;
    if (int stop = Stopped(); stop != kOk) return stop;
    for (; pos_ < len_; ++pos_)
      if (answer(in_[pos_])) return kOk;
    const auto left = Ahead(Clock::now()) - ahead;
    if (left.count() <= 0) return kOk;
    const int n = ReadIn(ClampInt(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    if (n == Channel::kAborted) return Stopped() != kOk ? kUserAbort : kOk;
    if (n == Channel::kLost) return kDeviceLost;
  }
}

void Link::Finish() {
  channel_.IgnoreAborts();
  ending_ = true;
}

bool Link::StopAtEnd() {
  channel_.IgnoreAborts();
  if (channel_.DropUnsent()) return false;
  Finish();
  return true;
}

void Link::DrainAfterStop(size_t batch) {
  Empty();
  const Clock::time_point last = Clock::now() + std::chrono::milliseconds(LineMs(batch));
  Clock::time_point quiet_from = Clock::now();
  // A callback that answers -1 to every call once it stopped is the stop that started the drain;
  // -1 after a 0 is a stop once more.
  bool went_on = false;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = std::min(quiet_from + std::chrono::milliseconds(1000), last);
    if (now >= until) return;
    if (progress_) {
      const bool stop = progress_(ClampInt(std::max<int64_t>(latest_.done, 0)), 0, 0, ClampInt(latest_.total)) == -1;
      if (stop && went_on) return;
      went_on = went_on || !stop;
    }
    const int n = channel_.Read(
        in_, sizeof in_, std::min(kReportMs, ClampInt(std::chrono::ceil<std::chrono::milliseconds>(until - now).count())));
    if (n > 0) quiet_from = Clock::now();
    else if (n != Channel::kTimedOut) return;
  }
}

std::optional<std::string> SafeRemoteName(std::string_view raw) {
  size_t cut = raw.find_last_of("/\\");
  if (cut != std::string_view::npos) raw.remove_prefix(cut + 1);
  std::string name(raw.substr(0, 255));
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

void StoreName(char* buffer, const std::string& name) {
  if (!buffer) return;
  size_t n = std::min<size_t>(name.size(), 255);
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
}

int ReceiveFile::OpenInFolder(const std::string& folder, const std::string& name) {
  Discard();
  dir_.Reset(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_.valid() || !file_.OpenIn(dir_.get(), name)) {
    dir_.Reset();
    return kCantOpen;
  }
  return kOk;
}

int ReceiveFile::OpenPath(const std::string& path) {
  Discard();
  return file_.Open(path) ? kOk : kCantOpen;
}

bool ReceiveFile::FlushBuffer() {
  if (!file_.Write(buffer_.data(), buffer_.size())) return false;
  buffer_.clear();
  return true;
}

bool ReceiveFile::Write(const uint8_t* bytes, size_t len) {
  if (!file_.is_open()) return false;
  buffer_.append(reinterpret_cast<const char*>(bytes), len);
  size_ += static_cast<int64_t>(len);
  return buffer_.size() < 65536 || FlushBuffer();
}

bool ReceiveFile::Truncate(int64_t size) {
  if (!file_.is_open() || size > size_) return false;
  if (!FlushBuffer() || ftruncate(file_.fd(), size) != 0 || lseek(file_.fd(), size, SEEK_SET) < 0)
    return false;
  size_ = size;
  return true;
}

std::optional<std::string> ReceiveFile::Commit() {
  std::optional<std::string> used;
  if (file_.is_open() && FlushBuffer()) used = file_.Commit();
  Discard();
  return used;
}

void ReceiveFile::Discard() {
  file_.Discard();
  dir_.Reset();
  buffer_.clear();
  size_ = 0;
}

}  // namespace serline::xfer
