// Masking of secret texts on the session wire: the text, zero-padded to 16 bytes, XOR the MD5 of
// the login password and the tick bytes of the payload that carries it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cfglink {

inline constexpr int kSecretField = 16;
inline constexpr int kSecretChars = 15;  // longer texts are cut

// field = MaskSecret over secret (at most 15 characters) keyed with the login password (at most
// its first 15 characters) and the 4 tick bytes exactly as the payload holds them.
void MaskSecret(const char* secret, const char* login_password, const uint8_t tick[4],
                uint8_t field[kSecretField]);

// The text of a masked field: what stands before the first zero byte, at most 15 characters,
// zero-filled to 16 bytes in text.
void UnmaskSecret(const uint8_t field[kSecretField], const char* login_password,
                  const uint8_t tick[4], char text[kSecretField]);

// Clears memory that held a secret; the compiler may not drop it as a dead store.
void WipeSecret(void* data, size_t len);

}  // namespace cfglink
