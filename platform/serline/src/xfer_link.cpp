#include "xfer_link.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <random>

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

void Link::CopyFollows() {
  TakeCopyTime();
  busy_before_copy_ = channel_.Line().busy;
}

// Adds the line time of the copy that went out since CopyFollows.
void Link::TakeCopyTime() {
  if (busy_before_copy_.count() < 0) return;
  copied_since_rx_ += channel_.Line().busy - busy_before_copy_;
  busy_before_copy_ = std::chrono::microseconds{-1};
}

// How long what we wrote still takes to cross the line.
int Link::AheadMs(Clock::time_point now) const {
  const auto clear = channel_.Line().clear;
  return clear > now ? ClampInt(std::chrono::ceil<std::chrono::milliseconds>(clear - now).count()) : 0;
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

int Link::CopyWaitMs() const {
  return ClampInt(int64_t{timeouts_.retry_ms} + std::min(timeouts_.retry_ms, kCutAnswerMs));
}

int Link::SettleBeforeCopy() {
  if (!rx_while_crossing_) return Stopped();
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
      std::memmove(in_, in_ + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    if (len_ == sizeof in_) return kOk;
    const int n = channel_.Read(in_ + len_, sizeof in_ - len_,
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
  int n = channel_.Read(in_, sizeof in_, std::min(wait_ms, silence_left));
  if (n > 0) {
    pos_ = 1;
    len_ = static_cast<size_t>(n);
    Heard(Clock::now());
    return in_[0];
  }
  if (n == Channel::kAborted) return kUserAbort;
  if (n == Channel::kLost) return kDeviceLost;
  if (wait_ms >= silence_left) return kTimeout;
  return kNoByte;
}

bool Link::Pending() {
  if (pos_ < len_) return true;
  int n = channel_.Read(in_, sizeof in_, 0);
  if (n <= 0) return false;
  pos_ = 0;
  len_ = static_cast<size_t>(n);
  Heard(Clock::now());
  return true;
}

void Link::HandBack() {
  if (pos_ < len_) channel_.Unread(in_ + pos_, len_ - pos_);
  pos_ = len_ = 0;
}

void Link::Purge(int quiet_ms, int max_ms) {
  pos_ = len_ = 0;
  auto end = Clock::now() + std::chrono::milliseconds(max_ms);
  while (Clock::now() < end) {
    if (channel_.Read(in_, sizeof in_, quiet_ms) <= 0) break;
  }
}

int Link::Send(const uint8_t* bytes, size_t len) {
  if (int stop = Stopped(); stop != kOk) return stop;
  int n = channel_.Write(bytes, len, timeouts_.silence_ms);
  if (n == static_cast<int>(len)) return kOk;
  if (n == Channel::kAborted) return kUserAbort;
  if (n == Channel::kLost) return kDeviceLost;
  return kTimeout;
}

void Link::Cancel(std::string_view bytes, bool when_quiet, Again again, Queued queued) {
  // The caller repeats its stop until the call returns: those stops must not end these waits.
  channel_.IgnoreAborts();
  // What is still queued for the line is abandoned: the cancel must not wait behind it (nor
  // behind the transfer's data; a second packet of the same ending keeps the first).
  const bool cut = !cancelled_ && queued == Queued::kDrop && channel_.DropUnsent();
  const bool ask_again = again == Again::kIfAnswered || (again == Again::kIfCut && cut);
  cancelled_ = true;
  for (int round = 0; round < 2; ++round) {
    if (when_quiet || round > 0) Purge(100, 500);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (channel_.Write(data, bytes.size(), 500) <= 0) return;
    // A sender blocked on a full line reads our cancel only once we take what it is writing.
    Purge(100, 500);
    if (!ask_again || channel_.Read(in_, sizeof in_, kCutAnswerMs) <= 0) return;
  }
}

bool Link::Report(int64_t done, int64_t total, bool force) {
  if (stopped_) return false;
  if (!progress_) return true;
  if (total > 0) done = std::min(done, total);
  auto now = Clock::now();
  if (done == last_done_ && !force) return true;
  if (!force && now - last_report_ < std::chrono::milliseconds(50)) return true;
  last_report_ = now;
  last_done_ = done;
  if (progress_(ClampInt(done), 0, 0, ClampInt(total)) == -1) stopped_ = true;
  return !stopped_;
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

int ReceiveFile::Create(const std::string& folder) {
  dir_.Reset(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_.valid()) return kCantOpen;
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char temp[64];
    snprintf(temp, sizeof temp, ".incoming-%d-%u-%08x.part", static_cast<int>(getpid()),
             counter.fetch_add(1), static_cast<unsigned>(random()));
    int fd = openat(dir_.get(), temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file_.Reset(fd);
      temp_name_ = temp;
      size_ = 0;
      buffer_.clear();
      return kOk;
    }
    if (errno != EEXIST) break;
  }
  dir_.Reset();
  return kCantOpen;
}

int ReceiveFile::OpenInFolder(const std::string& folder, const std::string& name) {
  Discard();
  final_name_ = name;
  replace_ = false;
  return Create(folder);
}

int ReceiveFile::OpenPath(const std::string& path) {
  Discard();
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  final_name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  replace_ = true;
  if (final_name_.empty()) return kCantOpen;
  return Create(folder);
}

bool ReceiveFile::FlushBuffer() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = write(file_.get(), buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool ReceiveFile::Write(const uint8_t* bytes, size_t len) {
  if (!file_.valid()) return false;
  buffer_.append(reinterpret_cast<const char*>(bytes), len);
  size_ += static_cast<int64_t>(len);
  return buffer_.size() < 65536 || FlushBuffer();
}

bool ReceiveFile::Truncate(int64_t size) {
  if (!file_.valid() || size > size_) return false;
  if (!FlushBuffer() || ftruncate(file_.get(), size) != 0 || lseek(file_.get(), size, SEEK_SET) < 0)
    return false;
  size_ = size;
  return true;
}

std::optional<std::string> ReceiveFile::Commit() {
  if (!file_.valid() || !FlushBuffer()) {
    Discard();
    return std::nullopt;
  }
  file_.Reset();
  if (replace_) {
    if (renameat(dir_.get(), temp_name_.c_str(), dir_.get(), final_name_.c_str()) != 0) {
      Discard();
      return std::nullopt;
    }
    temp_name_.clear();
    return final_name_;
  }
  for (int k = 0; k < 100000; ++k) {
    std::string candidate = final_name_;
    if (k > 0) {
      std::string suffix = "." + std::to_string(k);
      candidate = final_name_.substr(0, 255 - suffix.size()) + suffix;
    }
    // RENAME_NOREPLACE: a taken name (a link there too) is never replaced.
    if (renameat2(dir_.get(), temp_name_.c_str(), dir_.get(), candidate.c_str(), RENAME_NOREPLACE) == 0) {
      temp_name_.clear();
      return candidate;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) break;
    // A file system without the flag: a hard link also refuses a taken name.
    if (linkat(dir_.get(), temp_name_.c_str(), dir_.get(), candidate.c_str(), 0) == 0) {
      unlinkat(dir_.get(), temp_name_.c_str(), 0);
      temp_name_.clear();
      return candidate;
    }
    if (errno != EEXIST) break;
  }
  Discard();
  return std::nullopt;
}

void ReceiveFile::Discard() {
  file_.Reset();
  buffer_.clear();
  if (dir_.valid() && !temp_name_.empty()) unlinkat(dir_.get(), temp_name_.c_str(), 0);
  temp_name_.clear();
  size_ = 0;
}

}  // namespace serline::xfer
