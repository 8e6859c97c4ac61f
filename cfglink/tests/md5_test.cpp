// The library's MD5 and the masking of secrets against vectors made with an MD5 that is not ours:
// Python's hashlib (python3 -c "import hashlib; print(hashlib.md5(b'abc').hexdigest())", and for a
// masked field: bytes(a ^ b for a, b in zip(secret[:15].ljust(16, b'\0'),
// hashlib.md5(login[:15] + tick).digest())).hex()).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mask.h"
#include "md5.h"

using cfglink::Md5;
using cfglink::Md5Digest;

namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::string DigestOf(const std::vector<uint8_t>& message) {
  uint8_t digest[16];
  Md5Digest(message.data(), message.size(), digest);
  return Hex(digest, 16);
}

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Bytes (7 i + 3) mod 256: messages that end on each side of the padding's block boundaries.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 7 + 3);
  return out;
}

TEST(Md5, TestSuiteOfRfc1321) {
  struct Case {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(DigestOf(Text(c.message)), c.digest) << '"' << c.message << '"';
}

TEST(Md5, LengthsAroundTheBlockBoundaries) {
  struct Case {
    size_t length;
    const char* digest;
  } cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
      {65, "70bd662e7aefbda85a0f7244167b7897"},  {119, "e84905d4214f4d1ca56c2cdcc152b143"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"}, {1000, "10046f077f2082ac19676b8079f1cb1a"},
  };
  for (const Case& c : cases) EXPECT_EQ(DigestOf(Pattern(c.length)), c.digest) << c.length;
}

TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
  const std::vector<uint8_t> message = Pattern(1000);
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 500u}) {
    Md5 md5;
    for (size_t at = 0; at < message.size(); at += piece)
      md5.Update(message.data() + at, std::min(piece, message.size() - at));
    uint8_t digest[16];
    md5.Final(digest);
    EXPECT_EQ(Hex(digest, 16), "10046f077f2082ac19676b8079f1cb1a") << piece;
  }
}

// The login answer: MD5 of the password followed by the nonce bytes as received.
TEST(Md5, LoginDigestOfPasswordAndNonce) {
  std::vector<uint8_t> message = Text("admin");
  for (uint8_t b : {0xde, 0xad, 0xbe, 0xef}) message.push_back(b);
  EXPECT_EQ(DigestOf(message), "37b6c48f201f24863081d65dc983442a");
}

TEST(MaskSecret, Vectors) {
  struct Case {
    const char* secret;
    const char* login;
    uint8_t tick[4];
    const char* field;
  } cases[] = {
      {"secret", "admin", {0x78, 0x56, 0x34, 0x12}, "06a44a0fd50713aacb8bf123ff008802"},
      // One tick later the field is another.
      {"secret", "admin", {0x79, 0x56, 0x34, 0x12}, "b5fb1d5ff0bb67302e2bb700c8583071"},
      // Both texts are cut to 15 characters.
      {"0123456789ABCDEFGHIJ", "passwordpassword", {1, 2, 3, 4}, "84bd8531d5ae530a42bdd7f9eb77cb07"},
      {"", "x", {0, 0, 0, 0}, "65520196f61452fcc22a8575690c1d7a"},
  };
  for (const Case& c : cases) {
    uint8_t field[16];
    cfglink::MaskSecret(c.secret, c.login, c.tick, field);
    EXPECT_EQ(Hex(field, 16), c.field) << c.secret;
  }
}

TEST(MaskSecret, UnmaskingGivesTheTextBackCutTo15Characters) {
  const uint8_t tick[4] = {9, 8, 7, 6};
  for (const char* secret : {"", "pw", "exactly15chars!", "sixteen-chars-xx"}) {
    uint8_t field[16];
    cfglink::MaskSecret(secret, "login", tick, field);
    char text[16];
    std::memset(text, 'X', sizeof text);
    cfglink::UnmaskSecret(field, "login", tick, text);
    EXPECT_EQ(std::string(text), std::string(secret).substr(0, 15));
    for (size_t i = std::strlen(text); i < 16; ++i) EXPECT_EQ(text[i], 0) << secret;
  }
  // A field whose 16 bytes all unmask to non-zero still gives a terminated 15-character text.
  uint8_t field[16];
  cfglink::MaskSecret("", "login", tick, field);
  for (uint8_t& b : field) b ^= 'a';
  char text[16];
  cfglink::UnmaskSecret(field, "login", tick, text);
  EXPECT_EQ(std::string(text), std::string(15, 'a'));
}

}  // namespace
