/*
 * Connects to the module's debug port and carries the bytes it sends to another thread.
 * ConnectDebugSocket yields a socket that a DebugThrd can own; Resume starts Run, which queues
 * pieces under mutex_ and calls notify_, and the receiver collects them with Take. Stop sets
 * stopping_, wakes both places where the reader can block and joins it before the socket closes.
 * Two stateless functions turn a piece into log bytes or memo text.
 */
#include "debug_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTryTime = std::chrono::seconds(1);
constexpr int kCancelCheckMs = 50;

// Waits for the socket to become writable until the deadline or a cancel; true when it did.
bool WaitWritable(int fd, Clock::time_point deadline, const std::atomic<bool>& cancel) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || cancel) return false;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, int(std::min<long>(left.count(), kCancelCheckMs)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

void SleepUntil(Clock::time_point deadline, const std::atomic<bool>& cancel) {
  while (!cancel && Clock::now() < deadline) {
    // The cast drops fractions, so with 0.4 ms left the count is 0; adding 1 makes poll sleep 1 ms
    // instead of spinning until the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    ::poll(nullptr, 0, int(std::min<long>(left.count() + 1, kCancelCheckMs)));
  }
}

}  // namespace

ConnectResult ConnectDebugSocket(uint32_t address, const std::function<void(int)>& on_try,
                                 const std::atomic<bool>& cancel) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kDebugChannelPort);
  to.sin_addr.s_addr = address;
  for (int i = 0; i < kConnectTries && !cancel; ++i) {
    on_try(i);
    // The deadline covers both the connect and the pause after a failure, so ten failing tries
    // take about ten seconds in all.
    const auto deadline = Clock::now() + kTryTime;
    kit::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
      return {{}, QString("Create socket failed with error %1").arg(errno)};
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return {std::move(fd), {}};
    if (errno == EINPROGRESS && WaitWritable(fd.get(), deadline, cancel)) {
      int error = 0;
      socklen_t len = sizeof error;
      // A socket also turns writable when its connect fails, so only an SO_ERROR of 0 means
      // connected.
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
        return {std::move(fd), {}};
    }
    fd.Reset();
    SleepUntil(deadline, cancel);
  }
  if (cancel) return {};
  return {{}, "Connect to device fail!"};
}

std::string LogBytesOf(const uint8_t* chunk, size_t n) {
  std::string out;
  out.reserve(n + n / 16);
  for (size_t i = 0; i < n; ++i) {
    if (chunk[i] == '\n') out += '\r';
    out += char(chunk[i]);
  }
  return out;
}

// Judges each byte by itself, so a CR and LF split between two pieces give the same text as
// together.
QString MemoTextOf(const uint8_t* chunk, size_t n) {
  QString out;
  out.reserve(qsizetype(n));
  for (size_t i = 0; i < n; ++i)
    if (chunk[i] != 0 && chunk[i] != '\r') out += QChar(chunk[i]);
  return out;
}

DebugThrd::DebugThrd(kit::UniqueFd fd, std::function<void()> notify, size_t max_pieces)
    : fd_(std::move(fd)),
      stop_event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      notify_(std::move(notify)),
      max_pieces_(max_pieces) {}

DebugThrd::~DebugThrd() { Stop(); }

void DebugThrd::Resume() {
  if (!thread_.joinable() && fd_.valid()) thread_ = std::thread([this] { Run(); });
}

// Must not be called on the reader's thread, and so not from notify_, because it joins that
// thread. Afterwards the socket is gone and Resume starts nothing.
void DebugThrd::Stop() {
  {
    // Set under the mutex so that the reader cannot miss it between testing its condition and
    // going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  uint64_t one = 1;
  if (stop_event_.valid()) (void)!::write(stop_event_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  fd_.Reset();
}

std::vector<std::vector<uint8_t>> DebugThrd::Take(size_t max, bool* more) {
  std::vector<std::vector<uint8_t>> out;
  {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(max, pieces_.size());
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      out.push_back(std::move(pieces_.front()));
      pieces_.pop_front();
    }
    // Read under the same lock as the removal. With 5 pieces queued and max 3, more is true, and
    // the caller must come back unasked, since pieces added to a non-empty queue raise no notice.
    if (more != nullptr) *more = !pieces_.empty();
  }
  room_.notify_all();
  return out;
}

void DebugThrd::Run() {
  for (;;) {
    {
      // A full queue: no reading until the UI thread has taken pieces.
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return stopping_ || pieces_.size() < max_pieces_; });
      if (stopping_) return;
    }
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_event_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A stop returns without setting ended_, which is kept for the end of the stream or a failure.
    if (fds[1].revents) return;
    if (!fds[0].revents) continue;
    // Read what is there, 256 bytes at a time, before waiting again.
    bool ended = false;
    for (;;) {
      std::vector<uint8_t> piece(kReadPiece);
      const ssize_t n = ::recv(fd_.get(), piece.data(), piece.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        ended = true;
        break;
      }
      piece.resize(size_t(n));
      bool first, full;
      {
        std::lock_guard lock(mutex_);
        first = pieces_.empty();
        pieces_.push_back(std::move(piece));
        full = pieces_.size() >= max_pieces_ || stopping_;
      }
      // Called with the lock released, so the callback may call Take, which locks the same mutex.
      if (first) notify_();
      // 600 waiting bytes come as 256, 256 and 88, and the short read shows that the socket is
      // drained for now. A full queue leads back to the wait on room_.
      if (full || size_t(n) < size_t(kReadPiece)) break;
    }
    if (ended) break;
  }
  ended_ = true;
  notify_();
}
