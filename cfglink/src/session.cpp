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

// Reads exactly n bytes. Each wait for data lasts up to s.timeout; a wait that sees nothing calls
// the progress function and counts as idle; more idle waits than retries is a time-out.
class ReplyReader {
 public:
  ReplyReader(int socket, int command, const LibSettings& s)
      : socket_(socket), command_(command), s_(s) {}

  int Read(uint8_t* buf, int n) {
    for (int have = 0; have < n;) {
      pollfd p{socket_, POLLIN, 0};
      int r = ::poll(&p, 1, std::max(0, s_.timeout));
      if (r < 0) {
        if (errno == EINTR) continue;
        return kSocketError;
      }
      if (r == 0) {
        if (!ReportProgress(s_, command_ | kProgressSessionFlag)) return kAborted;
        if (idle_ >= s_.retries) return kTimeout;
        ++idle_;
        continue;
      }
      ssize_t got = ::recv(socket_, buf + have, static_cast<size_t>(n - have), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return kSocketError;  // closed by the module, or a receive error
      have += static_cast<int>(got);
    }
    return 1;
  }

  // Reads and drops n bytes.
  int Skip(int n) {
    uint8_t scrap[512];
    while (n > 0) {
      int chunk = std::min<int>(n, sizeof scrap);
      int r = Read(scrap, chunk);
      if (r != 1) return r;
      n -= chunk;
    }
    return 1;
  }

 private:
  int socket_;
  int command_;
  const LibSettings& s_;
  int idle_ = 0;
};

}  // namespace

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
    const int64_t limit = int64_t{std::max(0, s.retries)} * std::max(0, s.timeout);
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      int64_t elapsed = NowMs() - start;
      int r = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(limit - elapsed, 0, 10)));
      if (r < 0 && errno != EINTR) return Fail(fd, kSocketError);
      if (r > 0) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
          return Fail(fd, kSocketError);
        if (error != 0) return Fail(fd, kTimeout);  // refused or unreachable: no session
        break;
      }
      if (NowMs() - start >= limit) return Fail(fd, kTimeout);
      if (!ReportProgress(s, kProgressConnecting)) return Fail(fd, kAborted);
    }
  }
  if (!SetBlocking(fd, true)) return Fail(fd, kSocketError);
  *socket = fd;
  return 1;
}

int SessionTransact(int command, int socket, const void* request, int len, void* reply, int cap,
                    const LibSettings& s, int* reply_len) {
  auto* out = static_cast<const uint8_t*>(request);
  for (int sent = 0; sent < len;) {
    ssize_t n = ::send(socket, out + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kSocketError;
    sent += static_cast<int>(n);
  }
  auto* in = static_cast<uint8_t*>(reply);
  ReplyReader reader(socket, command, s);
  uint8_t header[kSessionHeaderSize];
  for (;;) {
    int r = reader.Read(header, kSessionHeaderSize);
    if (r != 1) return r;
    int payload = kit::GetU16BE(header + 2);
    if (header[0] != (command & 0xFF)) {
      // A reply of another command: dropped whole, so the stream stays in step.
      r = reader.Skip(payload);
      if (r != 1) return r;
      continue;
    }
    if (kSessionHeaderSize + payload > cap) return kRefused;
    std::copy(header, header + kSessionHeaderSize, in);
    r = reader.Read(in + kSessionHeaderSize, payload);
    if (r != 1) return r;
    if (reply_len) *reply_len = kSessionHeaderSize + payload;
    return MapSessionStatus(command, header[1]);
  }
}

int CloseSession(int socket) {
  if (socket >= 0) ::close(socket);
  return 1;
}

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
