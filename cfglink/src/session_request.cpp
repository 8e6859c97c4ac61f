/*
 * Builds a session request in a fixed buffer and exchanges it for a reply. The field writers
 * append through Grow, which moves the end forward and keeps the header's length current, so a
 * request can be sent after any field. Order matters for keyed fields: Tick or TickBE leaves its
 * bytes in tick_bytes_, and Secret masks with whatever is there at that moment. Exchange hands the
 * finished bytes to SessionTransact and checks the reply's size.
 */
#include "session_request.h"

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "codes.h"
#include "common/byteorder.h"
#include "handlers.h"
#include "mask.h"
#include "md5.h"
#include "session.h"

namespace cfglink {

// The password pointer is stored, not copied, so it must stay valid until the last Secret call.
SessionRequest::SessionRequest(int code, const char* login_password, bool plain_login)
    : login_password_(login_password), plain_login_(plain_login) {
  bytes_[0] = uint8_t(code);
  bytes_[1] = 1;
}

SessionRequest::~SessionRequest() { WipeSecret(bytes_, sizeof bytes_); }

// Every request's size is fixed by its command; the largest fills the buffer exactly.
uint8_t* SessionRequest::Grow(int n) {
  uint8_t* at = bytes_ + 4 + length_;
  length_ += n;
  // Rewritten at each step: a U8 followed by a U32 leaves the length at 1, then 5.
  kit::PutU16BE(bytes_ + 2, uint16_t(length_));
  return at;
}

SessionRequest& SessionRequest::U8(int v) {
  *Grow(1) = uint8_t(v);
  return *this;
}
SessionRequest& SessionRequest::U16(uint32_t v) {
  kit::PutU16LE(Grow(2), uint16_t(v));
  return *this;
}
SessionRequest& SessionRequest::U32(uint32_t v) {
  kit::PutU32LE(Grow(4), v);
  return *this;
}
SessionRequest& SessionRequest::U32BE(uint32_t v) {
  kit::PutU32BE(Grow(4), v);
  return *this;
}
SessionRequest& SessionRequest::Address(uint32_t v) {
  kit::PutIPv4(Grow(4), v);
  return *this;
}
SessionRequest& SessionRequest::Zero(int n) {
  Grow(n);  // the buffer starts zeroed
  return *this;
}
SessionRequest& SessionRequest::Raw(const void* data, int n) {
  std::memcpy(Grow(n), data, size_t(n));
  return *this;
}
SessionRequest& SessionRequest::Text(const char* text, int width, int max_chars) {
  // A text that fills the field gets no terminating zero, and the source is not read past the
  // smaller of the two limits.
  std::memcpy(Grow(width), text, ::strnlen(text, size_t(std::min(width, max_chars))));
  return *this;
}

SessionRequest& SessionRequest::Tick() {
  tick_ = uint32_t(NowMs());
  kit::PutU32LE(tick_bytes_, tick_);
  return Raw(tick_bytes_, 4);
}
// Reuses the value taken by Tick, so Tick must come first; otherwise the value written is 0.
SessionRequest& SessionRequest::TickBE() {
  kit::PutU32BE(tick_bytes_, tick_);
  return Raw(tick_bytes_, 4);
}

SessionRequest& SessionRequest::Secret(const char* text) {
  MaskSecret(text, login_password_ ? login_password_ : "", tick_bytes_, Grow(kSecretField));
  return *this;
}

SessionRequest& SessionRequest::Digest(const char* text, const uint8_t suffix[4]) {
  Md5 md5;
  md5.Update(text, std::strlen(text));
  md5.Update(suffix, 4);
  md5.Final(Grow(kDigestSize));
  return *this;
}

// Without a reply buffer there is room for the header alone, so an answer that carries a payload
// is refused by SessionTransact.
int Exchange(int socket, const SessionRequest& request, SessionReply* reply,
             const LibSettings& s) {
  uint8_t header[kSessionHeaderSize];
  SessionReply bare{header, sizeof header, sizeof header};
  SessionReply& into = reply ? *reply : bare;
  int len = 0;
  int r = SessionTransact(request.code(), socket, request.data(), request.size(), into.data,
                          into.cap, s, &len);
  // Tested on success alone, so a short reply with an error status keeps its own code.
  if (r == kSuccess && len < into.need) return kRefused;
  return r;
}

int SendRequest(int socket, void* first, void* second, const LibSettings& s) {
  return Exchange(socket, *static_cast<const SessionRequest*>(first),
                  static_cast<SessionReply*>(second), s);
}

}  // namespace cfglink
