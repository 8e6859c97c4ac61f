// The IP-location report listener: a UDP socket of the caller's, polled without waiting, and the
// "VRAX" report parsed into the caller's record.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "cfglink.h"

namespace {

constexpr int kReportBuffer = 128;
constexpr char kMagic[4] = {'V', 'R', 'A', 'X'};
constexpr int kNameType = 1;

// Where each fixed-width record type lands in IPLocationReport.
struct FieldRow {
  int type;
  size_t offset;
  size_t width;
};
constexpr FieldRow kFields[] = {
    {9, offsetof(IPLocationReport, value9), 4}, {2, offsetof(IPLocationReport, value2), 2},
    {3, offsetof(IPLocationReport, mac), 6},    {4, offsetof(IPLocationReport, value4), 4},
    {5, offsetof(IPLocationReport, value5), 4}, {6, offsetof(IPLocationReport, value6), 2},
};

// Records of type, length L and L value bytes, from offset 4. A fixed-width type takes its width
// from the start of the value whatever L says; a record whose value does not lie wholly inside
// the datagram ends the parse.
void ParseRecords(const uint8_t* data, size_t len, IPLocationReport* rep) {
  auto* out = reinterpret_cast<uint8_t*>(rep);
  for (size_t at = sizeof kMagic; at + 2 <= len;) {
    const int type = data[at];
    const size_t value_len = data[at + 1];
    const size_t value = at + 2;
    size_t need = value_len;
    const FieldRow* row = nullptr;
    for (const FieldRow& f : kFields)
      if (f.type == type) row = &f;
    if (row != nullptr) need = std::max(need, row->width);
    if (value + need > len) return;
    if (type == kNameType) {
      // The whole field is written, so a shorter name leaves nothing of a longer one behind.
      const size_t n = std::min(value_len, sizeof rep->name);
      std::memset(rep->name, 0, sizeof rep->name);
      std::memcpy(rep->name, data + value, n);
    } else if (row != nullptr) {
      std::memcpy(out + row->offset, data + value, row->width);
    }
    at = value + value_len;
  }
}

}  // namespace

extern "C" {

int dsc_IPLocationStart(int* sock, uint32_t local_ip, int port) {
  if (sock == nullptr || port < 0 || port > 0xFFFF) return DSC_ERR_ARGUMENT;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return DSC_ERR_SOCKET;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = local_ip;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return DSC_ERR_SOCKET;
  }
  *sock = fd;
  return DSC_OK;
}

// A datagram longer than the buffer is parsed from its first 128 bytes.
int dsc_IPLocationPoll(int sock, IPLocationReport* rep) {
  if (rep == nullptr || sock == -1) return DSC_ERR_ARGUMENT;
  pollfd p{sock, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0 || (p.revents & POLLNVAL)) return DSC_ERR_SOCKET;
  if (r == 0) return DSC_ERR_DEVICE;
  uint8_t data[kReportBuffer];
  ssize_t len;
  while ((len = ::recv(sock, data, sizeof data, MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (len < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? DSC_ERR_DEVICE : DSC_ERR_SOCKET;
  if (len < static_cast<ssize_t>(sizeof kMagic) || std::memcmp(data, kMagic, sizeof kMagic) != 0)
    return DSC_ERR_DEVICE;
  ParseRecords(data, static_cast<size_t>(len), rep);
  return DSC_OK;
}

int dsc_IPLocationEnd(int sock) {
  if (sock >= 0) ::close(sock);
  return DSC_OK;
}

}  // extern "C"
