// The extended commands over the login session: settings, and the WPA certificate and key files
// in typed records. Replies carry the sub-code and a signed status.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codes.h"
#include "common/byteorder.h"
#include "ext.h"
#include "mask.h"
#include "session.h"
#include "session_frame.h"
#include "slots.h"
#include "transfer.h"

using namespace cfglink;

namespace cfglink {
namespace {

constexpr int kExtHeaderSize = 16;
constexpr int kExtReplySize = 12;
constexpr int kMaxExtPayload = 252;
constexpr int kRecordHeaderSize = 8;
constexpr int kRecordData = 1;
constexpr int kRecordEnd = 0;
constexpr int kExtProgress = kExtCommand | kProgressSessionFlag;
constexpr int kFilePiece = 256;

// A request: the 16-byte header (87, 1, length, u32 1, sub-code, argument bytes) and its payload.
// It may carry WPA parameters: wiped when it ends.
class ExtRequest {
 public:
  ExtRequest(uint32_t sub_code, int arg, int arg2 = 0) {
    bytes_[0] = kExtCommand;
    bytes_[1] = 1;
    kit::PutU32LE(bytes_ + 4, 1);
    PutSubCode(bytes_ + 8, sub_code);
    bytes_[12] = static_cast<uint8_t>(arg);
    bytes_[13] = static_cast<uint8_t>(arg2);
    SetLength();
  }
  ~ExtRequest() { WipeSecret(bytes_, sizeof bytes_); }
  ExtRequest(const ExtRequest&) = delete;
  ExtRequest& operator=(const ExtRequest&) = delete;

  // n payload bytes, zero until written.
  uint8_t* Payload(int n) {
    uint8_t* at = bytes_ + size_;
    size_ += n;
    SetLength();
    return at;
  }
  const uint8_t* data() const { return bytes_; }
  int size() const { return size_; }

 private:
  // The length counts everything after the first 4 bytes.
  void SetLength() { kit::PutU16BE(bytes_ + 2, static_cast<uint16_t>(size_ - 4)); }

  uint8_t bytes_[kExtHeaderSize + kMaxExtPayload] = {};
  int size_ = kExtHeaderSize;
};

bool SameSubCode(const uint8_t* at, uint32_t sub_code) {
  uint8_t expected[4];
  PutSubCode(expected, sub_code);
  return std::memcmp(at, expected, sizeof expected) == 0;
}

// Reads replies whole until one of command 87 for the sub-code; others are dropped without
// counting as idle waits, though they do not extend the reply's time. Its length must be 8; its
// status is judged as a session status.
int AwaitExtReply(uint32_t sub_code, SessionReader& io) {
  constexpr int kReplyPayload = kExtReplySize - kSessionHeaderSize;
  uint8_t reply[kExtReplySize] = {};
  int payload = 0;
  int r = io.AwaitReply(
      [sub_code](const uint8_t* at, int length) {
        return at[0] == kExtCommand && (length < kReplyPayload || SameSubCode(at + 8, sub_code));
      },
      reply, sizeof reply, &payload);
  if (r != kSuccess) return r;
  if (payload != kReplyPayload) return kRefused;
  return MapSessionStatus(kExtCommand, reply[1]);
}

int SendExtRequest(int socket, uint32_t sub_code, void* first, const LibSettings& s) {
  const auto& request = *static_cast<const ExtRequest*>(first);
  return ExtTransact(sub_code, socket, request.data(), request.size(), s);
}

void PutRecordHeader(std::vector<uint8_t>& out, int kind, uint32_t length) {
  uint8_t header[kRecordHeaderSize] = {static_cast<uint8_t>(kind)};
  kit::PutU32BE(header + 4, length);
  out.insert(out.end(), header, header + sizeof header);
}

// 1 to 4 zero bytes after L data bytes: 4 when L is a multiple of 4.
int Padding(uint32_t length) { return 4 - static_cast<int>(length % 4); }

// The header on its own, then the data record (when there is a file) and the end record in one
// exchange. The records may hold a private key: wiped after sending.
int UploadFile(int socket, uint32_t sub_code, void* first, const LibSettings& s) {
  const auto& call = *static_cast<const ExtFileCall*>(first);
  std::vector<uint8_t> records;
  if (call.path != nullptr) {
    ReadOnlyFile file(call.path);
    const int64_t length = file.ok() ? file.Length() : -1;
    if (length < 0 || length > INT32_MAX - 64) return kFileError;
    records.reserve(static_cast<size_t>(length) + 3 * kRecordHeaderSize);
    PutRecordHeader(records, kRecordData, static_cast<uint32_t>(length));
    records.resize(records.size() + static_cast<size_t>(length));
    if (length > 0 && !file.ReadAt(0, records.data() + kRecordHeaderSize, static_cast<int>(length)))
      return kFileError;
    records.insert(records.end(), static_cast<size_t>(Padding(static_cast<uint32_t>(length))), 0);
  }
  PutRecordHeader(records, kRecordEnd, 0);
  records.insert(records.end(), static_cast<size_t>(Padding(0)), 0);

  ExtRequest header(sub_code, call.type);
  int r = SendAll(socket, header.data(), header.size())
              ? ExtTransact(sub_code, socket, records.data(), static_cast<int>(records.size()), s)
              : kSocketError;
  WipeSecret(records.data(), records.size());
  return r;
}

// The module answers with its reply, then sends the file as records: each an 8-byte header (kind,
// length L big-endian), L bytes, 1 to 4 padding bytes; kind 0 ends it. Data records of kind 1 are
// written to the file.
int DownloadFile(int socket, uint32_t sub_code, void* first, const LibSettings& s) {
  const auto& call = *static_cast<const ExtFileCall*>(first);
  if (call.path == nullptr) return kFileError;
  const int fd = ::open(call.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return kFileError;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  ExtRequest header(sub_code, call.type);
  if (!SendAll(socket, header.data(), header.size())) return kSocketError;
  SessionReader io(socket, s, kExtProgress);
  int r = AwaitExtReply(sub_code, io);
  for (int kind = kRecordData; r == kSuccess && kind != kRecordEnd;) {
    uint8_t record[kRecordHeaderSize];
    if ((r = io.Read(record, sizeof record)) != kSuccess) break;
    kind = record[0];
    const uint32_t length = kit::GetU32BE(record + 4);
    uint8_t piece[kFilePiece];
    for (uint32_t done = 0; r == kSuccess && done < length;) {
      const int n = static_cast<int>(std::min<uint32_t>(kFilePiece, length - done));
      int got = 0;
      if ((r = io.ReadSome(piece, n, &got)) != kSuccess) break;
      if (kind == kRecordData && ::write(fd, piece, static_cast<size_t>(got)) != got)
        r = kFileError;
      done += static_cast<uint32_t>(got);
    }
    if (r == kSuccess) r = io.Skip(Padding(length));
  }
  return r;
}

struct ExtSessionRow {
  uint32_t sub_code;
  ExtSessionHandler handler;
};
// Rows are searched in order; the first row with the sub-code wins.
constexpr ExtSessionRow kExtSessionTable[] = {
    {kExtFileUpload, UploadFile},          {kExtFileDownload, DownloadFile},
    {kExtStrengthLed, SendExtRequest},     {kExtNetSelect, SendExtRequest},
    {kExtWlanNetworkType, SendExtRequest}, {kExtWlanProfile, SendExtRequest},
    {kExtWpaParameter, SendExtRequest},    {kExtRfc2217, SendExtRequest},
    {kExtAsyncIoctl, SendExtRequest},
};

// The frame of the session exports: handle, session and pointer checks, then the export's own
// check (false: -5), then the sub-code's row with first as its argument.
int ExtCommand(DeviceHandle h, bool pointers_ok, bool args_ok, uint32_t sub_code, void* first) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, pointers_ok, &result);
  if (slot == nullptr) return result;
  if (!args_ok) return DSC_ERR_ARGUMENT;
  return MapResult(DispatchExtCommand(sub_code, *slot, first, slot->settings));
}

int SetValue(DeviceHandle h, uint32_t sub_code, int value) {
  ExtRequest request(sub_code, value);
  return ExtCommand(h, true, true, sub_code, &request);
}

int FileCommand(DeviceHandle h, int type, const char* path, bool pointers_ok) {
  ExtFileCall call{type, path};
  return ExtCommand(h, pointers_ok, true, kExtFileUpload, &call);
}

bool IsPort(int port) { return port >= 1 && port <= 16; }

}  // namespace

int DispatchExtCommand(uint32_t sub_code, AttachSlot& slot, void* first, const LibSettings& s) {
  Reachability reach = ReachabilityFor(*slot.record);
  for (const ExtSessionRow& row : kExtSessionTable)
    if (row.sub_code == sub_code) return row.handler(slot.session_socket, sub_code, first, s);
  return kStatus251;
}

int ExtTransact(uint32_t sub_code, int socket, const void* request, int len,
                const LibSettings& s) {
  if (!SendAll(socket, request, len)) return kSocketError;
  SessionReader io(socket, s, kExtProgress);
  return AwaitExtReply(sub_code, io);
}

int UploadTypedFile(DeviceHandle h, const char* path, int flag) {
  return FileCommand(h, flag != 0 ? 4 : 0, path, true);
}

int DownloadDeviceFile(DeviceHandle h, const char* path) {
  ExtFileCall call{0, path};
  return ExtCommand(h, true, true, kExtFileDownload, &call);
}

}  // namespace cfglink

extern "C" {

int dsc_SetWLANStrengthLEDFunction(DeviceHandle h, int value) {
  return SetValue(h, kExtStrengthLed, value);
}

int dsc_SetNetSelect(DeviceHandle h, int value) { return SetValue(h, kExtNetSelect, value); }

int dsc_SetWlanNetworkType(DeviceHandle h, int type) {
  return SetValue(h, kExtWlanNetworkType, type);
}

int dsc_SetRFC2217Config(DeviceHandle h, int port, const uint16_t* tcp_port) {
  ExtRequest request(kExtRfc2217, port);
  if (tcp_port != nullptr) kit::PutU16BE(request.Payload(4), *tcp_port);
  return ExtCommand(h, tcp_port != nullptr, IsPort(port), kExtRfc2217, &request);
}

int dsc_SetAsyncIoctl(DeviceHandle h, int port, const AsyncIoctlConfig* cfg) {
  ExtRequest request(kExtAsyncIoctl, port);
  if (cfg != nullptr) {
    uint8_t* payload = request.Payload(8);
    kit::PutU32BE(payload, cfg->value);
    std::memcpy(payload + 4, &cfg->passed_through, 4);
  }
  return ExtCommand(h, cfg != nullptr, IsPort(port), kExtAsyncIoctl, &request);
}

int dsc_SetWlanProfile(DeviceHandle h, int a, int b, const WlanProfile* p) {
  ExtRequest request(kExtWlanProfile, a, b);
  if (p != nullptr) {
    uint8_t* payload = request.Payload(sizeof *p);
    std::memcpy(payload, p, sizeof *p);
    kit::PutU16BE(payload + 34, p->value);
  }
  return ExtCommand(h, p != nullptr, true, kExtWlanProfile, &request);
}

int dsc_SetWPAParameter(DeviceHandle h, int a, int b, const WPAParameter* p) {
  ExtRequest request(kExtWpaParameter, a, b);
  if (p != nullptr) std::memcpy(request.Payload(sizeof *p), p, sizeof *p);
  return ExtCommand(h, p != nullptr, true, kExtWpaParameter, &request);
}

int dsc_UploadWPAServerCertificate(DeviceHandle h, const char* path) {
  return FileCommand(h, kFileWpaServerCertificate, path, path != nullptr);
}

int dsc_UploadWPAUserCertificate(DeviceHandle h, const char* path) {
  return FileCommand(h, kFileWpaUserCertificate, path, path != nullptr);
}

int dsc_UploadWPAUserPrivateKey(DeviceHandle h, const char* path) {
  return FileCommand(h, kFileWpaUserPrivateKey, path, path != nullptr);
}

int dsc_DeleteWPAServerCertificate(DeviceHandle h) {
  return FileCommand(h, kFileWpaServerCertificate, nullptr, true);
}

int dsc_DeleteWPAUserCertificate(DeviceHandle h) {
  return FileCommand(h, kFileWpaUserCertificate, nullptr, true);
}

int dsc_DeleteWPAUserPrivateKey(DeviceHandle h) {
  return FileCommand(h, kFileWpaUserPrivateKey, nullptr, true);
}

}  // extern "C"
