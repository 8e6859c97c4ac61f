#include "transfer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "clock.h"
#include "codes.h"
#include "common/byteorder.h"
#include "session.h"

namespace cfglink {
namespace {

constexpr int kStreamHeaderSize = 8;
constexpr int kDownloadReplySize = 8;
constexpr int kDrainPiece = 1024;
constexpr int kFileGraceMs = 2000;
constexpr int kWritePassMs = 500;

// part of whole in percent, at most 100; in steps of 10 when tens. Nothing to divide by: 100.
int Percent(int64_t part, int64_t whole, bool tens) {
  if (whole <= 0) return 100;
  int p = static_cast<int>(std::min<int64_t>(100, 100 * part / whole));
  return tens ? p - p % 10 : p;
}

// Where a stream's data comes from: Next(n) gives the next n bytes, or null when they cannot be
// read (nothing unread is ever sent).
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  virtual const uint8_t* Next(int n) = 0;
};

class BufferSource : public StreamSource {
 public:
  explicit BufferSource(const void* data) : at_(static_cast<const uint8_t*>(data)) {}
  const uint8_t* Next(int n) override { return std::exchange(at_, at_ + n); }

 private:
  const uint8_t* at_;
};

// Reads ahead in blocks of whole pieces, so that a piece never straddles two blocks.
class FileSource : public StreamSource {
 public:
  FileSource(const ReadOnlyFile& file, int64_t offset, uint32_t count)
      : file_(file), offset_(offset), left_(count) {}

  const uint8_t* Next(int n) override {
    if (at_ == have_) {
      have_ = static_cast<int>(std::min<int64_t>(kBlock, left_));
      at_ = 0;
      if (!file_.ReadAt(offset_, block_, have_)) return nullptr;
      offset_ += have_;
      left_ -= have_;
    }
    if (at_ + n > have_) return nullptr;
    return block_ + std::exchange(at_, at_ + n);
  }

 private:
  static constexpr int kBlock = 256 * kStreamPiece;
  const ReadOnlyFile& file_;
  int64_t offset_;
  int64_t left_;
  int have_ = 0;
  int at_ = 0;
  uint8_t block_[kBlock];
};

// Sends what the socket still holds back: the last small piece would otherwise wait for the
// acknowledgement of the one before, which the module may delay.
void PushTail(int socket) {
  int on = 1, off = 0;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
}

// How the two upload routines differ.
struct StreamForm {
  bool acknowledged;  // the header waits for the module's acknowledgement
  bool tens;          // percent in steps of 10
  int grace_ms;       // added to the write time-out
};

// The module writes what it received, then sends its final status. Each pass reports the share
// of the write time-out that has passed and waits up to 500 ms for the status, so that it is taken
// as soon as it comes; a status that arrives in the last pass counts.
int AwaitWrite(int socket, int code, const LibSettings& s, const StreamForm& form) {
  const int64_t write_ms = std::max(0, s.write_timeout);
  const int64_t limit = write_ms + form.grace_ms;
  const int64_t start = NowMs();
  for (;;) {
    const int64_t elapsed = NowMs() - start;
    if (!ReportProgress(s, code, kPhaseWrite, Percent(elapsed, write_ms, form.tens)))
      return kAborted;
    pollfd p{socket, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(limit - elapsed, 0, kWritePassMs)));
    if (r < 0 && errno != EINTR) return kSocketError;
    if (r > 0) return kSuccess;
    if (NowMs() - start >= limit) return kTimeout;
  }
}

// The 4-byte message that ends an upload: the command, its status, length 0.
int ReadFinalStatus(int command, int socket, const LibSettings& s) {
  SessionReader io(socket, s, command | kProgressSessionFlag);
  uint8_t status[kSessionHeaderSize];
  int payload = 0;
  int r = io.ReadReply(status, sizeof status, &payload);
  if (r != kSuccess) return r;
  if (status[0] != command || payload != 0) return kRefused;
  return MapSessionStatus(command, status[1]);
}

int Stream(int command, int socket, StreamSource& source, uint32_t count, const LibSettings& s,
           const StreamForm& form) {
  const int code = command | kProgressSessionFlag;
  uint8_t header[kStreamHeaderSize] = {static_cast<uint8_t>(command), 1, 0, 4};
  kit::PutU32BE(header + 4, count);
  if (form.acknowledged) {
    uint8_t ack[kSessionHeaderSize];
    int r = SessionTransact(command, socket, header, sizeof header, ack, sizeof ack, s);
    if (r != kSuccess) return r;
  } else if (!SendAll(socket, header, sizeof header)) {
    return kSocketError;
  }
  // Each piece is offered without blocking first: a socket that takes it was writable, and only
  // one that is full is waited for (an idle wait counts; progress is reported again after it).
  SessionReader io(socket, s, code, false);
  const uint8_t* piece = nullptr;
  int n = 0;
  int done = 0;
  for (uint32_t sent = 0; sent < count;) {
    if (!ReportProgress(s, code, kPhaseData, Percent(sent, count, form.tens))) return kAborted;
    if (piece == nullptr) {
      n = static_cast<int>(std::min<uint32_t>(kStreamPiece, count - sent));
      if ((piece = source.Next(n)) == nullptr) return kFileError;
      done = 0;
    }
    ssize_t k = ::send(socket, piece + done, static_cast<size_t>(n - done), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (k > 0) {
      if ((done += static_cast<int>(k)) == n) {
        sent += static_cast<uint32_t>(n);
        piece = nullptr;
      }
      continue;
    }
    if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return kSocketError;
    int r = io.Wait(POLLOUT);
    if (r < 0) return r;
  }
  PushTail(socket);
  if (!ReportProgress(s, code, kPhaseData, 100)) return kAborted;
  int r = AwaitWrite(socket, code, s, form);
  if (r != kSuccess) return r;
  if (!ReportProgress(s, code, kPhaseWrite, 100)) return kAborted;
  return ReadFinalStatus(command, socket, s);
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t ReadOnlyFile::Length() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool ReadOnlyFile::ReadAt(int64_t offset, void* buf, int n) const {
  auto* out = static_cast<uint8_t*>(buf);
  for (int have = 0; have < n;) {
    ssize_t got = ::pread(fd_, out + have, static_cast<size_t>(n - have), offset + have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<int>(got);
  }
  return true;
}

int StreamFileToDevice(int command, int socket, const ReadOnlyFile& file, int64_t offset,
                       uint32_t count, const LibSettings& s) {
  auto source = std::make_unique<FileSource>(file, offset, count);  // its block is large
  return Stream(command, socket, *source, count, s, {true, true, kFileGraceMs});
}

int StreamBufferToDevice(int command, int socket, const void* data, uint32_t count,
                         const LibSettings& s) {
  BufferSource source(data);
  return Stream(command, socket, source, count, s, {false, false, 0});
}

int ReceiveFromDevice(int command, int socket, void* buf, uint32_t size, uint32_t* total,
                      const LibSettings& s) {
  const int code = command | kProgressSessionFlag;
  const uint8_t request[kSessionHeaderSize] = {static_cast<uint8_t>(command), 1, 0, 0};
  uint8_t reply[kDownloadReplySize];
  int len = 0;
  int r = SessionTransact(command, socket, request, sizeof request, reply, sizeof reply, s, &len);
  if (r != kSuccess) return r;
  if (len < kDownloadReplySize) return kRefused;
  const uint32_t count = kit::GetU32BE(reply + 4);
  *total = count;
  // The first `keep` bytes are stored, in pieces of 256; the rest is read and dropped.
  const uint32_t keep = std::min(count, size);
  auto* out = static_cast<uint8_t*>(buf);
  uint8_t scrap[kDrainPiece];
  SessionReader io(socket, s, code, false);
  for (uint32_t received = 0; received < count;) {
    if (!ReportProgress(s, code, kPhaseData, Percent(received, count, false))) return kAborted;
    const bool storing = received < keep;
    const int max = static_cast<int>(
        storing ? std::min<uint32_t>(kStreamPiece, keep - received)
                : std::min<uint32_t>(kDrainPiece, count - received));
    int got = 0;
    r = io.ReadSome(storing ? out + received : scrap, max, &got);
    if (r < 0) return r;
    received += static_cast<uint32_t>(got);
  }
  return kSuccess;
}

int SectionCommand(int type) {
  // SectionCommandTable: section type -> the command that streams it.
  static constexpr struct {
    int type;
    int command;
  } kSectionCommandTable[] = {{1, kUploadKernel}, {2, kUploadFile}, {3, kUploadAP}};
  for (const auto& row : kSectionCommandTable)
    if (row.type == type) return row.command;
  return 0;
}

int32_t SectionWriteTimeout(const FirmwareLayout& layout, int section, int32_t write_timeout) {
  const double total = double(layout.sections[0].length) + layout.sections[1].length;
  if (total <= 0) return 0;
  return static_cast<int32_t>(layout.sections[section].length / total * write_timeout);
}

int ReadFirmwareLayout(const ReadOnlyFile& file, FirmwareLayout* layout) {
  uint8_t header[kFirmwareHeaderSize];
  const int64_t length = file.Length();
  if (length < kFirmwareHeaderSize || !file.ReadAt(0, header, sizeof header) ||
      std::memcmp(header, "*FRM", 4) != 0)
    return kFirmwareInvalid;
  for (int i = 0; i < 2; ++i) {
    const uint8_t* entry = header + 64 + 16 * i;
    FirmwareSection& section = layout->sections[i];
    section.command = SectionCommand(kit::GetU16LE(entry));
    section.offset = kit::GetU32LE(entry + 4);
    section.length = kit::GetU32LE(entry + 8);
    if (int64_t{section.offset} + section.length > length) return kFirmwareInvalid;
  }
  return kSuccess;
}

}  // namespace cfglink
