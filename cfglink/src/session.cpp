/*
 * Opens a TCP connection with a bounded wait, sends a request over it and reads the framed reply
 * that belongs to it. SessionTransact drives an exchange: SendAll writes the request, a
 * SessionReader takes whole replies off the stream until one carries the command's code, and
 * MapSessionStatus turns its status byte into a result. Reads in the reader go through Wait, which
 * applies the idle count, the progress calls and the optional deadline. Replies are consumed to
 * their last byte even when unwanted or too long, because the next header is expected right behind
 * them.
 */
#include "session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clock.h"
#include "codes.h"
#include "common/byteorder.h"

namespace cfglink {
namespace {

bool SetBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

int Fail(int fd, int code) {
  ::close(fd);
  return code;
}

}  // namespace

// The settings are kept by reference, so they must outlive the reader.
SessionReader::SessionReader(int socket, const LibSettings& s, int progress_code, bool report_idle)
    : socket_(socket), s_(s), progress_code_(progress_code), report_idle_(report_idle),
      wait_ms_(std::max(0, s.timeout)) {}

int SessionReader::Wait(short events) {
  for (;;) {
    int wait = wait_ms_;
    bool late = false;
    if (deadline_ms_ >= 0) {
      const int64_t left = deadline_ms_ - NowMs();
      late = left <= 0;
      // Shortens the wait to what the deadline leaves: 300 ms left of a 1000 ms wait gives 300,
      // and a passed deadline gives 0, which polls once without blocking.
      wait = static_cast<int>(std::clamp<int64_t>(left, 0, wait));
    }
    pollfd p{socket_, events, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return kSocketError;
    }
    // Past the deadline what arrives is too late; a quiet line still counts its idle waits (a
    // slow progress handler may have spent the time), each without waiting.
    if (r > 0) return late ? kTimeout : 1;
    if (report_idle_ && !ReportProgress(s_, progress_code_)) return kAborted;
    // With retries = 5 the first five quiet waits return 0 and the sixth is the time-out. Arriving
    // data does not reset the count.
    if (idle_ >= s_.retries) return kTimeout;
    ++idle_;
    return 0;
  }
}

int SessionReader::ReadSome(uint8_t* buf, int max, int* got) {
  *got = 0;
  int r = Wait(POLLIN);
  if (r != 1) return r;
  for (;;) {
    ssize_t n = ::recv(socket_, buf, static_cast<size_t>(max), 0);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means closed only because callers ask for at least one byte; Read and Skip
    // stop looping before max could be 0.
    if (n <= 0) return kSocketError;  // closed by the module, or a receive error
    *got = static_cast<int>(n);
    return 1;
  }
}

int SessionReader::Read(uint8_t* buf, int n) {
  for (int have = 0; have < n;) {
    int got = 0;
    int r = ReadSome(buf + have, n - have, &got);
    // An idle wait returns 0 with got = 0 and simply goes round again; the loop relies on failure
    // codes being negative.
    if (r < 0) return r;
    have += got;
  }
  return 1;
}

int SessionReader::Skip(int n) {
  uint8_t scrap[1024];
  while (n > 0) {
    int got = 0;
    int r = ReadSome(scrap, std::min<int>(n, sizeof scrap), &got);
    if (r < 0) return r;
    n -= got;
  }
  return 1;
}

int SessionReader::ReadReply(uint8_t* buf, int cap, int* payload) {
  uint8_t header[kSessionHeaderSize];
  int r = Read(header, kSessionHeaderSize);
  if (r != 1) return r;
  *payload = kit::GetU16BE(header + 2);
  std::copy(header, header + std::min(cap, kSessionHeaderSize), buf);
  // Splits the payload into a part that fits and a part to drop: cap 10 with a payload of 10 keeps
  // 6 bytes behind the header and skips 4. A cap of 4 or less keeps none.
  const int keep = std::clamp(cap - kSessionHeaderSize, 0, *payload);
  if (keep > 0 && (r = Read(buf + kSessionHeaderSize, keep)) != 1) return r;
  return Skip(*payload - keep);
}

int SessionReader::AwaitReply(const std::function<bool(const uint8_t*, int)>& wanted,
                              uint8_t* buf, int cap, int* payload) {
  const int64_t before = deadline_ms_;
  // With retries = 5 and a 1000 ms time-out the limit is 6000 ms from now. The 64-bit factor keeps
  // the product from overflowing an int.
  deadline_ms_ = NowMs() + int64_t{std::max(0, s_.retries) + 1} * std::max(0, s_.timeout);
  int r;
  while ((r = ReadReply(buf, cap, payload)) == 1 && !wanted(buf, *payload)) {
  }
  // Put back so that later reads on the same reader are not cut off by this call's limit.
  deadline_ms_ = before;
  return r;
}

int ConnectSession(uint32_t ip, int* socket, const LibSettings& s) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kSocketError;
  if (!SetBlocking(fd, false)) return Fail(fd, kSocketError);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kSessionPort);
  to.sin_addr.s_addr = ip;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (errno == ECONNREFUSED) return Fail(fd, kTimeout);  // refused: no session, as below
    if (errno != EINPROGRESS) return Fail(fd, kSocketError);
    const int64_t start = NowMs();
    // With retries = 0 or a zero time-out the limit is 0, and the loop below still polls once
    // before giving up.
    const int64_t limit = int64_t{std::max(0, s.retries)} * std::max(0, s.timeout);
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      int64_t elapsed = NowMs() - start;
      // Slices of at most 10 ms let the progress handler run, and abort the connect, while it is
      // pending.
      int r = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(limit - elapsed, 0, 10)));
      if (r < 0 && errno != EINTR) return Fail(fd, kSocketError);
      if (r > 0) {
        int error = 0;
        socklen_t size = sizeof error;
        // A non-blocking connect reports writable on failure as well as on success, so the
        // socket's pending error decides which it was.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
          return Fail(fd, kSocketError);
        if (error != 0) return Fail(fd, kTimeout);  // refused or unreachable: no session
        break;
      }
      if (NowMs() - start >= limit) return Fail(fd, kTimeout);
      if (!ReportProgress(s, kProgressConnecting)) return Fail(fd, kAborted);
    }
  }
  // SendAll counts EAGAIN as a failure, so the socket has to block again before it is used for an
  // exchange.
  if (!SetBlocking(fd, true)) return Fail(fd, kSocketError);
  *socket = fd;
  return 1;
}

int SessionTransact(int command, int socket, const void* request, int len, void* reply, int cap,
                    const LibSettings& s, int* reply_len) {
  if (!SendAll(socket, request, len)) return kSocketError;
  auto* in = static_cast<uint8_t*>(reply);
  SessionReader reader(socket, s, command | kProgressSessionFlag);
  // Read whole, also when it is another command's or longer than cap, so the stream stays in step.
  int payload = 0;
  int r = reader.AwaitReply([command](const uint8_t* at, int) { return at[0] == (command & 0xFF); },
                            in, cap, &payload);
  if (r != 1) return r;
  // Checked after the reply has been read in full, so the connection can still carry the next
  // command.
  if (kSessionHeaderSize + payload > cap) return kRefused;
  if (reply_len) *reply_len = kSessionHeaderSize + payload;
  return MapSessionStatus(command, in[1]);
}

bool SendAll(int socket, const void* data, int len) {
  auto* out = static_cast<const uint8_t*>(data);
  for (int sent = 0; sent < len;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    ssize_t n = ::send(socket, out + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<int>(n);
  }
  return true;
}

int CloseSession(int socket) {
  if (socket >= 0) ::close(socket);
  return 1;
}

// Status 0 depends on the command: it is success for command 4 but a refusal for command 7. Status
// 253 gives the same result as a module that never answered, and unlisted values count as refused.
int MapSessionStatus(int command, uint8_t status) {
  switch (status) {
    case 1: return kSuccess;
    case 0:
      switch (command) {
        case 4: case 5: case 6: case 8: case 11: case 12: case 13: return kSuccess;
        default: return kRefused;
      }
    case 251: return kStatus251;
    case 252: return kStatus252or255;
    case 253: return kTimeout;
    case 254: return kStatus254;
    case 255: return kStatus252or255;
    default: return kRefused;
  }
}

}  // namespace cfglink
