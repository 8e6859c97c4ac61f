// Session command requests written field by field, and the handler shapes that send them.
#pragma once

#include <cstdint>

#include "settings.h"

namespace cfglink {

// The largest request payload (the PPP authentication table).
inline constexpr int kMaxSessionPayload = 584;

// A request: the 4-byte header (code, 1, payload length big-endian) and the payload. Multi-byte
// fields little-endian unless named BE; a byte taken from an int is its low byte. The buffer may
// hold a secret in the clear (plain login, password change): it is wiped when the request ends.
class SessionRequest {
 public:
  // login_password keys the masked fields (Secret); null when the request carries none.
  // plain_login: the session was opened with the password itself.
  explicit SessionRequest(int code, const char* login_password = nullptr, bool plain_login = false);
  ~SessionRequest();
  SessionRequest(const SessionRequest&) = delete;
  SessionRequest& operator=(const SessionRequest&) = delete;

  SessionRequest& U8(int v);
  SessionRequest& U16(uint32_t v);
  SessionRequest& U32(uint32_t v);
  SessionRequest& U32BE(uint32_t v);
  SessionRequest& Address(uint32_t v);  // four bytes in network order, as the caller passes them
  SessionRequest& Zero(int n);
  SessionRequest& Raw(const void* data, int n);
  // A text field of width bytes: the text up to its zero byte, at most max_chars of it, zero-filled.
  SessionRequest& Text(const char* text, int width, int max_chars);
  SessionRequest& Text(const char* text, int width) { return Text(text, width, width); }
  // The PC's millisecond tick, little-endian (Tick) or big-endian (TickBE, the same value); its
  // four bytes as written key the Secret and Digest fields that follow.
  SessionRequest& Tick();
  SessionRequest& TickBE();
  // 16 bytes: the secret (at most 15 characters) masked with the login password and the tick.
  SessionRequest& Secret(const char* text);
  // 16 bytes: MD5 of the text's bytes followed by the four suffix bytes.
  SessionRequest& Digest(const char* text, const uint8_t suffix[4]);

  int code() const { return bytes_[0]; }
  bool plain_login() const { return plain_login_; }
  const uint8_t* data() const { return bytes_; }
  int size() const { return 4 + length_; }
  // Payload bytes written so far, for a field that is patched after the fact.
  uint8_t* payload(int offset) { return bytes_ + 4 + offset; }

 private:
  uint8_t* Grow(int n);

  uint8_t bytes_[4 + kMaxSessionPayload] = {};
  int length_ = 0;
  const char* login_password_;
  bool plain_login_;
  uint32_t tick_ = 0;
  uint8_t tick_bytes_[4] = {};
};

// What a command's reply brings back: at least `need` bytes (header included) in data.
struct SessionReply {
  uint8_t* data;
  int cap;
  int need;
};

// Sends the request and awaits its reply (a bare header when reply is null). A reply shorter than
// reply->need is malformed: refused.
int Exchange(int socket, const SessionRequest& request, SessionReply* reply, const LibSettings& s);

}  // namespace cfglink
