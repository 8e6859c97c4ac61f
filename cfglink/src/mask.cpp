#include "mask.h"

#include <cstring>

#include "md5.h"

namespace cfglink {
namespace {

// A text cut to 15 characters and zero-filled to the 16 bytes of a secret field.
void PadSecret(const char* text, uint8_t out[kSecretField]) {
  std::memset(out, 0, kSecretField);
  std::memcpy(out, text, ::strnlen(text, kSecretChars));
}

// XORs the key of (login password, tick) into the 16 bytes.
void ApplyKey(uint8_t bytes[kSecretField], const char* login_password, const uint8_t tick[4]) {
  uint8_t key[kDigestSize];
  Md5 md5;
  md5.Update(login_password, ::strnlen(login_password, kSecretChars));
  md5.Update(tick, 4);
  md5.Final(key);
  for (int i = 0; i < kSecretField; ++i) bytes[i] ^= key[i];
  WipeSecret(key, sizeof key);
}

}  // namespace

void MaskSecret(const char* secret, const char* login_password, const uint8_t tick[4],
                uint8_t field[kSecretField]) {
  PadSecret(secret, field);
  ApplyKey(field, login_password, tick);
}

void UnmaskSecret(const uint8_t field[kSecretField], const char* login_password,
                  const uint8_t tick[4], char text[kSecretField]) {
  uint8_t clear[kSecretField];
  std::memcpy(clear, field, kSecretField);
  ApplyKey(clear, login_password, tick);
  clear[kSecretChars] = 0;  // at most 15 characters, whatever the module sent
  PadSecret(reinterpret_cast<const char*>(clear), reinterpret_cast<uint8_t*>(text));
  WipeSecret(clear, sizeof clear);
}

void WipeSecret(void* data, size_t len) { ::explicit_bzero(data, len); }

}  // namespace cfglink
