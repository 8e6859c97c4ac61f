// The login session: open and close it, change the module's password, the mail account.
#include <cstring>

#include "cfglink.h"
#include "codes.h"
#include "mask.h"
#include "session.h"
#include "session_frame.h"
#include "slots.h"

using namespace cfglink;

namespace {

// Passwords and mail texts hold at most 15 characters.
constexpr int kMaxPassword = 15;
constexpr int kNonceReply = kSessionHeaderSize + 4;
constexpr int kMailPayload = 36;

// These modules take the password itself in place of its digest.
bool IsPlainLoginModule(uint32_t ap_id) { return (ap_id & 0xFFFFFF00u) == 0x80004000u; }

bool FitsPassword(const char* text) { return ::strnlen(text, kMaxPassword + 1) <= kMaxPassword; }

// Asks for the nonce (command 0) and answers with the password or its digest (command 1) on the
// slot's new session. On success the slot keeps the password, the nonce and the login's form.
int Authenticate(AttachSlot& slot, const char* password) {
  uint8_t nonce[kNonceReply] = {};
  SessionReply nonce_reply{nonce, sizeof nonce, sizeof nonce};
  SessionRequest ask(0);
  int r = DispatchSessionCommand(0, slot, &ask, &nonce_reply, slot.settings);
  if (r != kSuccess) return r;
  const uint8_t* nonce_bytes = nonce + kSessionHeaderSize;

  const bool plain = IsPlainLoginModule(slot.record->ap_id);
  SessionRequest answer(1);
  if (plain) {
    answer.Text(password, kSecretField);
  } else {
    answer.Digest(password, nonce_bytes);
  }
  r = DispatchSessionCommand(1, slot, &answer, nullptr, slot.settings);
  if (r != kSuccess) return r;
  std::memset(slot.password, 0, sizeof slot.password);
  std::memcpy(slot.password, password, std::strlen(password));
  std::memcpy(&slot.nonce, nonce_bytes, sizeof slot.nonce);  // kept as received
  slot.plain_login = plain;
  return kSuccess;
}

}  // namespace

extern "C" {

int dsc_Login(DeviceHandle h, const char* password) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr || password == nullptr || !FitsPassword(password)) return DSC_ERR_ARGUMENT;
  // A second login replaces the first, so no session is left open without a handle to it.
  if (slot->session_socket >= 0) CloseLoginSession(*slot);

  int socket = -1;
  int r;
  {
    Reachability reach = ReachabilityFor(*slot->record);
    r = ConnectSession(slot->record->reply_address, &socket, slot->settings);
  }
  if (r != kSuccess) return MapResult(r);
  slot->session_socket = socket;
  r = Authenticate(*slot, password);
  if (r != kSuccess) CloseLoginSession(*slot);  // also wipes what the failed login left
  return MapResult(r);
}

int dsc_Logout(DeviceHandle h) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, true, &result);
  if (slot == nullptr) return result;
  CloseLoginSession(*slot);
  return DSC_OK;
}

// The new password travels masked with the login password, and once more as its digest (or,
// after a plain login, as the text itself over the digest's first bytes).
int dsc_SetPassword(DeviceHandle h, const char* new_password) {
  return SessionCommand(h, 17, new_password != nullptr, [&](SessionRequest& r) {
    if (!FitsPassword(new_password)) return false;
    r.Tick().Secret(new_password).TickBE().Digest(new_password, r.payload(20));
    if (r.plain_login()) std::memcpy(r.payload(24), new_password, std::strlen(new_password) + 1);
    return true;
  });
}

int dsc_SetMailAcount(DeviceHandle h, const char* user, const char* password) {
  return SessionCommand(h, 96, true, [&](SessionRequest& r) {
    if (user == nullptr || password == nullptr) return false;
    r.Tick().Text(user, kSecretField, kMaxPassword).Secret(password);
    return true;
  });
}

// Both outputs are written whatever the result: 15 bytes each, zero-filled behind the text, and
// all zero after a failure.
int dsc_RetriveMailAcount(DeviceHandle h, char* user, char* password) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, true, &result);
  if (slot == nullptr) return result;
  if (user == nullptr || password == nullptr) return DSC_ERR_ARGUMENT;
  uint8_t reply[kSessionHeaderSize + kMailPayload] = {};
  SessionReply into{reply, sizeof reply, sizeof reply};
  SessionRequest request(97);
  int r = DispatchSessionCommand(97, *slot, &request, &into, slot->settings);
  if (r != kSuccess) std::memset(reply, 0, sizeof reply);
  const uint8_t* payload = reply + kSessionHeaderSize;
  char text[kSecretField] = {};
  if (r == kSuccess) UnmaskSecret(payload + 20, slot->password, payload, text);
  std::memset(user, 0, kMaxPassword);
  std::memcpy(user, payload + 4, ::strnlen(reinterpret_cast<const char*>(payload + 4), kMaxPassword));
  std::memcpy(password, text, kMaxPassword);
  WipeSecret(text, sizeof text);
  return MapResult(r);
}

}  // extern "C"
