// PPP settings and authentication table, whose passwords travel masked, and the IP filter table.
#include <algorithm>
#include <cstring>

#include "cfglink.h"
#include "common/byteorder.h"
#include "config.h"
#include "handlers.h"
#include "mask.h"
#include "record_layout.h"
#include "session.h"
#include "session_frame.h"

using namespace cfglink;

namespace {

constexpr int kUserField = 20;
constexpr int kPPPTextField = 52;
// Reply to command 114: header, 4 bytes (port count at 2), the tick, one record.
constexpr int kPPPReplyCap = 2636;
constexpr int kPPPReplyNeed = kSessionHeaderSize + 8 + kPPPRecordWire;
constexpr int kPPPPasswordAt = 24;
// Reply to command 116: header, count byte, 3 bytes, the tick, names, masked passwords.
constexpr int kAuthReply = kSessionHeaderSize + kMaxSessionPayload;
constexpr int kAuthNamesAt = 8;
constexpr int kAuthPasswordsAt = kAuthNamesAt + kPPPEntries * kUserField;

// Every field of the wire record but the masked password, at the record's own offsets.
constexpr Field kPPPFields[] = {
    Bytes(0, 4),  Text(4, kUserField), U32(40), U32(44), U32(48), U32(52), Bytes(56, 2),
    Text(60, kPPPTextField), Text(112, kPPPTextField),
};

// One reply record (masked with the reply's tick) into a zero-filled entry.
void DecodePPPRecord(const uint8_t* tick, const uint8_t* wire, const char* login_password,
                     PPPSettings& out) {
  std::memset(&out, 0, sizeof out);
  DecodeRecord(kPPPFields, wire, &out);
  UnmaskSecret(wire + kPPPPasswordAt, login_password, tick, out.password);
}

int AskPPPPort(int socket, int port, uint8_t* reply, const LibSettings& s) {
  SessionRequest request(114);
  request.U8(port).Zero(3);
  SessionReply into{reply, kPPPReplyCap, kPPPReplyNeed};
  return Exchange(socket, request, &into, s);
}

}  // namespace

namespace cfglink {

int SendIPFilter(int socket, void* first, void*, const LibSettings& s) {
  const auto& call = *static_cast<const IPFilterCall*>(first);
  for (int i = 0; i <= kIPFilterEntries; ++i) {
    const bool closing = i == kIPFilterEntries;
    SessionRequest request(81);
    request.U8(closing ? call.enabled : 1).U8(closing ? 0 : i).Zero(2);
    request.Raw(&call.list[closing ? 0 : i], sizeof(IPFilterEntry));
    int r = Exchange(socket, request, nullptr, s);
    if (r != kSuccess) return r;  // entries already accepted stay on the module
  }
  return kSuccess;
}

// All ports: the port count of the first reply (at most 16) says how many entries are zero-filled
// and which ports are asked for, 1 to that count; port k fills entry k - 1.
int ReadPPPConfig(int socket, void* first, void*, const LibSettings& s) {
  const auto& call = *static_cast<const PPPReadCall*>(first);
  uint8_t reply[kPPPReplyCap];
  const uint8_t* payload = reply + kSessionHeaderSize;
  if (call.port != 0) {
    int r = AskPPPPort(socket, call.port, reply, s);
    if (r == kSuccess) DecodePPPRecord(payload + 4, payload + 8, call.login_password, call.list[0]);
    return r;
  }
  int count = 1;
  for (int port = 1; port <= count; ++port) {
    int r = AskPPPPort(socket, port, reply, s);
    if (r != kSuccess) return r;
    if (port == 1) {
      count = std::min<int>(payload[2], kPPPEntries);
      std::memset(call.list, 0, sizeof(PPPSettings) * size_t(count));
      if (count == 0) break;
    }
    DecodePPPRecord(payload + 4, payload + 8, call.login_password, call.list[port - 1]);
  }
  return kSuccess;
}

}  // namespace cfglink

extern "C" {

int dsc_SetPPPConfig(DeviceHandle h, int port, const PPPSettings* cfg) {
  return SessionCommand(h, 113, cfg != nullptr, [&](SessionRequest& r) {
    if (port < 0 || port > kMaxPorts) return false;
    r.U8(port).Zero(3).Tick().Raw(cfg->settings, sizeof cfg->settings);
    r.Text(cfg->user, kUserField).Secret(cfg->password);
    for (uint32_t word : cfg->words) r.U32(word);
    r.Raw(cfg->options, sizeof cfg->options).Zero(2);
    r.Text(cfg->text1, kPPPTextField).Text(cfg->text2, kPPPTextField);
    return true;
  });
}

// The list holds 16 entries for port 0, one otherwise; it is written only on success.
int dsc_GetPPPConfig(DeviceHandle h, int port, PPPSettings* list) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, list != nullptr, &result);
  if (slot == nullptr) return result;
  if (port < 0 || port > kMaxPorts) return DSC_ERR_ARGUMENT;
  PPPReadCall call{port, list, slot->password};
  return MapResult(DispatchSessionCommand(114, *slot, &call, nullptr, slot->settings));
}

// Entries 0..count-1 carry the names and masked passwords; the others go out zero.
int dsc_SetPPPAuthTable(DeviceHandle h, int count, const PPPAuthTable* table) {
  return SessionCommand(h, 115, table != nullptr, [&](SessionRequest& r) {
    if (count < 0 || count > kPPPEntries) return false;
    r.U8(count).Zero(3).Tick();
    for (int i = 0; i < kPPPEntries; ++i) {
      if (i < count) r.Raw(table->names[i], kUserField);
      else r.Zero(kUserField);
    }
    for (int i = 0; i < kPPPEntries; ++i) {
      if (i < count) r.Secret(table->passwords[i]);
      else r.Zero(kSecretField);
    }
    return true;
  });
}

// A module that reports more than 16 entries gives 16: the table holds no more.
int dsc_GetPPPAuthTable(DeviceHandle h, int* count, PPPAuthTable* table) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, count != nullptr && table != nullptr, &result);
  if (slot == nullptr) return result;
  uint8_t reply[kAuthReply];
  SessionReply into{reply, sizeof reply, sizeof reply};
  SessionRequest request(116);
  int r = DispatchSessionCommand(116, *slot, &request, &into, slot->settings);
  if (r != kSuccess) return MapResult(r);
  const uint8_t* payload = reply + kSessionHeaderSize;
  const int n = std::min<int>(payload[0], kPPPEntries);
  std::memset(table, 0, sizeof *table);
  for (int i = 0; i < n; ++i) {
    std::memcpy(table->names[i], payload + kAuthNamesAt + kUserField * i, kUserField);
    UnmaskSecret(payload + kAuthPasswordsAt + kSecretField * i, slot->password, payload + 4,
                 table->passwords[i]);
  }
  *count = n;
  return DSC_OK;
}

}  // extern "C"
