// The simulator's built-in session rows and what they share: the login of a connection, the
// reading of request payloads, the masking of secrets.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "testing/modsim.h"

namespace modsim {

// The status a module answers a request it refuses with (no login, a malformed request, ...).
inline constexpr uint8_t kRefusedStatus = 2;

// The rows the Simulator starts with: login (0, 1), then every command that needs it.
std::map<uint8_t, SessionHandler> SessionRows();

// A request's payload read field by field (little-endian unless named BE). Past its end every
// read gives zeros.
class PayloadReader {
 public:
  explicit PayloadReader(std::span<const uint8_t> payload) : payload_(payload) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint32_t U32BE();
  uint32_t Address();  // network order, as sent
  void Skip(size_t n) { Take(n); }
  // A text field of width bytes: up to its first zero byte.
  std::string Text(size_t width);
  std::span<const uint8_t> Take(size_t n);
  size_t Remaining() const { return payload_.size() - at_; }
  template <size_t N>
  std::array<uint8_t, N> Raw() {
    std::array<uint8_t, N> out{};
    std::span<const uint8_t> in = Take(N);
    std::copy(in.begin(), in.end(), out.begin());
    return out;
  }

 private:
  std::span<const uint8_t> payload_;
  size_t at_ = 0;
};

// Reply payloads written field by field.
void PutU8(Bytes& out, uint8_t v);
void PutU16(Bytes& out, uint16_t v);
void PutU32(Bytes& out, uint32_t v);
void PutText(Bytes& out, const std::string& text, size_t width);  // cut to width, zero-filled
void PutRaw(Bytes& out, std::span<const uint8_t> bytes);

// The login of one connection (Session::state).
struct Login {
  bool nonce_sent = false;
  std::array<uint8_t, 4> nonce{};
  bool done = false;
  bool plain = false;    // the password itself was sent
  std::string password;  // the password it logged in with: the key of masked fields
};

// Masked field of a secret: the text (at most 15 characters, zero-padded to 16) XOR
// MD5(login password (at most 15 characters), tick bytes); and back.
std::array<uint8_t, 16> Mask(const std::string& secret, const std::string& login_password,
                             std::span<const uint8_t> tick);
std::string Unmask(std::span<const uint8_t> field, const std::string& login_password,
                   std::span<const uint8_t> tick);
// The tick a module puts into a reply that carries masked fields; changes with each call.
std::array<uint8_t, 4> NextTick();

// What a row answers.
struct Answer {
  uint8_t status = 1;
  Bytes payload;
};
// A command that needs the login: reads its payload, changes the settings, answers.
using Apply = std::function<Answer(Settings& settings, PayloadReader& payload, const Login& login)>;
struct CommandRow {
  uint8_t code;
  int length;  // payload length the module takes; -1: the row checks it
  Apply apply;
};
// The configuration commands (modsim_session_config.cpp).
std::vector<CommandRow> ConfigRows();

}  // namespace modsim
