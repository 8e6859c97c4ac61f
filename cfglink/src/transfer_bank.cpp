// The AP configuration by bank: short exchanges of their own (commands 20 and 21) on the login
// session, outside the stream routines.
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "cfglink.h"
#include "codes.h"
#include "common/byteorder.h"
#include "dispatch.h"
#include "session.h"
#include "session_frame.h"
#include "slots.h"

using namespace cfglink;

namespace {

constexpr int kBankUpload = 20;
constexpr int kBankDownload = 21;
constexpr int kBankProgress = static_cast<int>(0x80000015u);  // both bank commands
constexpr uint32_t kBankRoom = 32768;
constexpr int kBankRequestSize = 16;
constexpr int kBankReplySize = 12;
constexpr int kUploadRequestSize = 12;
constexpr int kDrainPiece = 1024;
constexpr int kUploadExtraWaitMs = 1000;

// Sends a bank download request and reads its reply whole: command 21, status 0, length 8, the
// size S big-endian. Then the S data bytes: the first `room` land in out, the rest is read and
// dropped, so the session stays in step. *stored receives the bytes stored.
int ReceiveBank(int socket, const uint8_t (&request)[kBankRequestSize], uint8_t* out,
                uint32_t room, uint32_t* stored, int data_wait_ms, const LibSettings& s) {
  if (!SendAll(socket, request, sizeof request)) return kSocketError;
  SessionReader io(socket, s, kBankProgress);
  uint8_t reply[kBankReplySize];
  int payload = 0;
  int r = io.ReadReply(reply, sizeof reply, &payload);
  if (r != kSuccess) return r;
  if (reply[0] != kBankDownload || reply[1] != 0 || payload != kBankReplySize - kSessionHeaderSize)
    return kRefused;
  const uint32_t size = kit::GetU32BE(reply + 4);
  const uint32_t keep = std::min(size, room);
  io.set_report_idle(false);
  io.set_wait_ms(data_wait_ms);
  uint8_t scrap[kDrainPiece];
  for (uint32_t received = 0; received < size;) {
    const bool storing = received < keep;
    const int max = static_cast<int>(
        storing ? keep - received : std::min<uint32_t>(kDrainPiece, size - received));
    int got = 0;
    r = io.ReadSome(storing ? out + received : scrap, max, &got);
    if (r < 0) return r;
    received += static_cast<uint32_t>(got);
  }
  *stored = keep;
  return kSuccess;
}

// Sends the 12-byte request and the data at once; the module answers command 20, status 1,
// length 0 once it has stored them.
int UploadBank(AttachSlot& slot, uint32_t length, uint32_t bank_word, const void* data) {
  const LibSettings& s = slot.settings;
  Reachability reach = ReachabilityFor(*slot.record);
  uint8_t request[kUploadRequestSize] = {kBankUpload, 1, 0, 8};
  kit::PutU32BE(request + 4, length);
  kit::PutU32LE(request + 8, bank_word);
  if (!SendAll(slot.session_socket, request, sizeof request) ||
      !SendAll(slot.session_socket, data, static_cast<int>(length)))
    return kSocketError;
  SessionReader io(slot.session_socket, s, kBankProgress);
  io.set_wait_ms(kUploadExtraWaitMs + std::max(0, s.timeout));
  uint8_t reply[kSessionHeaderSize];
  int payload = 0;
  int r = io.ReadReply(reply, sizeof reply, &payload);
  if (r != kSuccess) return r;
  return reply[0] == kBankUpload && reply[1] == 1 && payload == 0 ? kSuccess : kRefused;
}

}  // namespace

extern "C" {

// The three words travel in the PC's byte order. The whole record is zeroed first.
int dsc_RecvAPConfig_Bank(DeviceHandle h, uint32_t a, uint32_t b, uint32_t c, APConfigBank* out) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, out != nullptr, &result);
  if (slot == nullptr) return result;
  Reachability reach = ReachabilityFor(*slot->record);
  std::memset(out, 0, sizeof *out);
  uint8_t request[kBankRequestSize] = {kBankDownload, 1, 0, 12};
  kit::PutU32LE(request + 4, a);
  kit::PutU32LE(request + 8, b);
  kit::PutU32LE(request + 12, c);
  uint32_t stored = 0;
  int r = ReceiveBank(slot->session_socket, request, out->data, kBankRoom, &stored,
                      slot->settings.timeout, slot->settings);
  if (r == kSuccess) out->size = stored;
  return MapResult(r);
}

// The caller's buffer is not cleared; each wait for data lasts half the reply time-out.
int dsc_RecvAPConfigBank(DeviceHandle h, int bank, uint32_t offset, void* buf, uint32_t length) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, buf != nullptr, &result);
  if (slot == nullptr) return result;
  if (uint64_t{offset} + length > kBankRoom) return DSC_ERR_ARGUMENT;
  Reachability reach = ReachabilityFor(*slot->record);
  uint8_t request[kBankRequestSize] = {kBankDownload, 1, 0, 12, static_cast<uint8_t>(bank)};
  kit::PutU32LE(request + 8, offset);
  kit::PutU32BE(request + 12, length);
  uint32_t stored = 0;
  return MapResult(ReceiveBank(slot->session_socket, request, static_cast<uint8_t*>(buf), length,
                               &stored, slot->settings.timeout / 2, slot->settings));
}

int dsc_UpgradeAPConfig_Bank(DeviceHandle h, uint32_t length, int bank, const void* data) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, data != nullptr, &result);
  if (slot == nullptr) return result;
  if (length == 0 || length > kBankRoom) return DSC_ERR_DEVICE;
  return MapResult(UploadBank(*slot, length, static_cast<uint32_t>(bank), data));
}

// Only the bank's low byte travels; a length of 0 sends the request alone.
int dsc_UpgradeAPConfigBank(DeviceHandle h, int bank, const void* data, uint32_t length) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, data != nullptr, &result);
  if (slot == nullptr) return result;
  if (length > kBankRoom) return DSC_ERR_ARGUMENT;
  return MapResult(UploadBank(*slot, length, static_cast<uint8_t>(bank), data));
}

}  // extern "C"
