/*
 * Answers the commands of a TCP session. SessionRows maps command codes to handlers: the nonce and
 * login handlers run on their own, while the other rows are wrapped by Gated, which checks the
 * login and the payload length before a row reads its fields through a PayloadReader. The Login
 * kept in Session::state links the steps: the nonce goes into it, the login is checked against it
 * and leaves its password there, and rows with secrets combine that password with a tick to mask
 * or unmask them. A session must therefore ask for a nonce, then log in, then configure.
 */
#include "modsim_session.h"

#include <algorithm>
#include <any>
#include <random>

#include "common/byteorder.h"
#include "modsim_md5.h"

namespace modsim {
namespace {

bool IsPlainLoginModule(uint32_t ap_id) { return (ap_id & 0xFFFFFF00u) == 0x80004000u; }

Bytes ReplyOf(uint8_t command, const Answer& answer) {
  Bytes reply(kSessionHeaderSize + answer.payload.size());
  reply[0] = command;
  reply[1] = answer.status;
  kit::PutU16BE(reply.data() + 2, uint16_t(answer.payload.size()));
  std::copy(answer.payload.begin(), answer.payload.end(), reply.begin() + kSessionHeaderSize);
  return reply;
}

// Created on first use, so a command that comes before the nonce finds an empty login and not an
// error. A state of another type would make any_cast throw.
Login& LoginOf(Session& session) {
  if (!session.state.has_value()) session.state = Login{};
  return std::any_cast<Login&>(session.state);
}

// What every row does first: stay silent, or answer with the status a test asked for.
std::optional<Answer> Misbehaviour(const Module& module, uint8_t command) {
  auto status = module.behaviour.session_status.find(command);
  if (status != module.behaviour.session_status.end() && status->second != 1)
    return Answer{status->second, {}};
  return std::nullopt;
}

std::optional<Bytes> AnswerNonce(Session& session, Module& module, std::span<const uint8_t> req) {
  if (module.behaviour.silent) return std::nullopt;
  if (auto odd = Misbehaviour(module, req[0])) return ReplyOf(req[0], *odd);
  Login& login = LoginOf(session);
  thread_local std::mt19937 random{std::random_device{}()};
  // A repeated request replaces the nonce, so a digest made with the earlier one no longer
  // matches.
  kit::PutU32LE(login.nonce.data(), uint32_t(random()));
  login.nonce_sent = true;
  return ReplyOf(req[0], Answer{1, Bytes(login.nonce.begin(), login.nonce.end())});
}

std::optional<Bytes> AnswerLogin(Session& session, Module& module, std::span<const uint8_t> req) {
  if (module.behaviour.silent) return std::nullopt;
  if (auto odd = Misbehaviour(module, req[0])) return ReplyOf(req[0], *odd);
  Login& login = LoginOf(session);
  const std::string& password = module.config.settings.password;
  const bool plain = IsPlainLoginModule(module.config.ap_id);
  std::array<uint8_t, 16> expected{};
  if (plain) {
    // The field is zero-filled to 16 bytes: for "abc" the request must carry 61 62 63 and thirteen
    // zero bytes.
    std::copy_n(password.begin(), std::min<size_t>(password.size(), 16), expected.begin());
  } else {
    Bytes message(password.begin(), password.end());
    message.insert(message.end(), login.nonce.begin(), login.nonce.end());
    expected = Md5(message);
  }
  std::span<const uint8_t> payload = req.subspan(kSessionHeaderSize);
  // The size is compared first, as std::equal would read past the end of a shorter payload. The
  // nonce must have been requested even for a plain login, which does not use its value.
  const bool match = login.nonce_sent && payload.size() == expected.size() &&
                     std::equal(expected.begin(), expected.end(), payload.begin());
  if (!match) return ReplyOf(req[0], Answer{kRefusedStatus, {}});
  login.done = true;
  login.plain = plain;
  // A copy, so that masked fields keep the same key after ChangePassword alters the setting within
  // this session.
  login.password = password;
  return ReplyOf(req[0], Answer{});
}

SessionHandler Gated(CommandRow row) {
  return [row](Session& session, Module& module, std::span<const uint8_t> req)
             -> std::optional<Bytes> {
    if (module.behaviour.silent) return std::nullopt;
    if (auto odd = Misbehaviour(module, req[0])) return ReplyOf(req[0], *odd);
    const Login& login = LoginOf(session);
    std::span<const uint8_t> payload = req.subspan(kSessionHeaderSize);
    // Checked before the row runs, so a request refused here leaves the settings alone, and a row
    // of fixed length can read its fields without testing for the end.
    if (!login.done || (row.length >= 0 && payload.size() != size_t(row.length)))
      return ReplyOf(req[0], Answer{kRefusedStatus, {}});
    PayloadReader reader(payload);
    return ReplyOf(req[0], row.apply(module.config.settings, reader, login));
  };
}

// The new password arrives masked, and again as its digest over the big-endian tick (after a
// plain login: as the text itself); both must agree.
Answer ChangePassword(Settings& settings, PayloadReader& in, const Login& login) {
  std::span<const uint8_t> tick = in.Take(4);
  const std::string password = Unmask(in.Take(16), login.password, tick);
  std::span<const uint8_t> tick_be = in.Take(4);
  std::span<const uint8_t> check = in.Take(16);
  // Both ticks must name one number: 01 02 03 04 in the first field goes with 04 03 02 01 in the
  // second.
  if (kit::GetU32LE(tick.data()) != kit::GetU32BE(tick_be.data())) return {kRefusedStatus, {}};
  bool agrees;
  if (login.plain) {
    // Unmask returns at most 15 characters, so the index of the closing zero stays inside the
    // 16-byte field.
    agrees = std::equal(password.begin(), password.end(), check.begin()) &&
             check[password.size()] == 0;
  } else {
    Bytes message(password.begin(), password.end());
    message.insert(message.end(), tick_be.begin(), tick_be.end());
    std::array<uint8_t, 16> digest = Md5(message);
    agrees = std::equal(digest.begin(), digest.end(), check.begin());
  }
  if (!agrees) return {kRefusedStatus, {}};
  settings.password = password;
  return {};
}

Answer SetMailAccount(Settings& settings, PayloadReader& in, const Login& login) {
  std::span<const uint8_t> tick = in.Take(4);
  settings.mail_user = in.Text(16);
  settings.mail_password = Unmask(in.Take(16), login.password, tick);
  return {};
}

Answer GetMailAccount(Settings& settings, PayloadReader&, const Login& login) {
  Answer answer;
  std::array<uint8_t, 4> tick = NextTick();
  PutRaw(answer.payload, tick);
  PutText(answer.payload, settings.mail_user, 16);
  PutRaw(answer.payload, Mask(settings.mail_password, login.password, tick));
  return answer;
}

}  // namespace

uint8_t PayloadReader::U8() { return Take(1)[0]; }
uint16_t PayloadReader::U16() { return kit::GetU16LE(Take(2).data()); }
uint32_t PayloadReader::U32() { return kit::GetU32LE(Take(4).data()); }
uint32_t PayloadReader::U32BE() { return kit::GetU32BE(Take(4).data()); }
uint32_t PayloadReader::Address() { return kit::GetIPv4(Take(4).data()); }

std::string PayloadReader::Text(size_t width) {
  std::span<const uint8_t> field = Take(width);
  auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

std::span<const uint8_t> PayloadReader::Take(size_t n) {
  static const std::array<uint8_t, 512> kZeros{};
  // A field that does not fit whole reads as zeros and ends the payload: with 3 bytes left,
  // Take(4) gives four zeros and drops the 3. The zeros come from a 512-byte array, so n must not
  // exceed 512.
  if (at_ + n > payload_.size()) {
    at_ = payload_.size();
    return std::span<const uint8_t>(kZeros).first(n);
  }
  std::span<const uint8_t> out = payload_.subspan(at_, n);
  at_ += n;
  return out;
}

void PutU8(Bytes& out, uint8_t v) { out.push_back(v); }
void PutU16(Bytes& out, uint16_t v) {
  out.resize(out.size() + 2);
  kit::PutU16LE(out.data() + out.size() - 2, v);
}
void PutU32(Bytes& out, uint32_t v) {
  out.resize(out.size() + 4);
  kit::PutU32LE(out.data() + out.size() - 4, v);
}
void PutText(Bytes& out, const std::string& text, size_t width) {
  size_t n = std::min(text.size(), width);
  out.insert(out.end(), text.begin(), text.begin() + long(n));
  out.insert(out.end(), width - n, 0);
}
void PutRaw(Bytes& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::array<uint8_t, 16> Mask(const std::string& secret, const std::string& login_password,
                             std::span<const uint8_t> tick) {
  Bytes key_input(login_password.begin(),
                  login_password.begin() + long(std::min<size_t>(login_password.size(), 15)));
  key_input.insert(key_input.end(), tick.begin(), tick.end());
  std::array<uint8_t, 16> key = Md5(key_input);
  std::array<uint8_t, 16> field{};
  // At most 15 bytes are copied, so the last byte is still zero before the XOR and even a cut
  // secret unmasks with an end.
  std::copy_n(secret.begin(), std::min<size_t>(secret.size(), 15), field.begin());
  for (size_t i = 0; i < field.size(); ++i) field[i] ^= key[i];
  return field;
}

std::string Unmask(std::span<const uint8_t> field, const std::string& login_password,
                   std::span<const uint8_t> tick) {
  // The mask of an empty secret is the key itself.
  std::array<uint8_t, 16> key = Mask("", login_password, tick);
  std::string text;
  // A wrong password or tick is not noticed here; it just yields other text, which is why
  // ChangePassword compares a second field.
  for (size_t i = 0; i < 15 && (field[i] ^ key[i]) != 0; ++i) text.push_back(char(field[i] ^ key[i]));
  return text;
}

std::array<uint8_t, 4> NextTick() {
  thread_local uint32_t tick = 0x00C0FFEE;
  tick += 7919;
  std::array<uint8_t, 4> out;
  kit::PutU32LE(out.data(), tick);
  return out;
}

std::map<uint8_t, SessionHandler> SessionRows() {
  std::map<uint8_t, SessionHandler> rows;
  rows[0] = AnswerNonce;
  rows[1] = AnswerLogin;
  std::vector<CommandRow> commands = ConfigRows();
  commands.push_back({17, 40, ChangePassword});
  commands.push_back({96, 36, SetMailAccount});
  commands.push_back({97, 0, GetMailAccount});
  // The right side of an assignment runs first, so row has been moved from when row.code is read;
  // the code is a plain byte, which a move leaves as it was.
  for (CommandRow& row : commands) rows[row.code] = Gated(std::move(row));
  return rows;
}

}  // namespace modsim
