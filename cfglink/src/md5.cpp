/*
 * Turns a byte stream into a 16-byte digest, one 64-byte block at a time. Update collects bytes in
 * the object's buffer and hands each full block to Block, which folds it into the four state
 * words; Final pads through Update and writes the state out. One object serves one message, since
 * Final leaves the padding in the state.
 */
#include "md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/byteorder.h"
#include "mask.h"

namespace cfglink {
namespace {

// Per-step shift amounts and the constants floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

Md5::~Md5() {
  WipeSecret(state_, sizeof state_);
  WipeSecret(buffer_, sizeof buffer_);
}

void Md5::Block(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = kit::GetU32LE(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (d & b) | (~d & c); k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    const uint32_t rotated = std::rotl(a + f + x[k] + kSine[i], kShift[round][i % 4]);
    // The four words shift one place; c must take the old b before b gains the rotated sum.
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  WipeSecret(x, sizeof x);
}

void Md5::Update(const void* data, size_t len) {
  auto* in = static_cast<const uint8_t*>(data);
  // Taken before length_ grows: the bytes already waiting in the buffer. With 60 waiting and 10
  // new, 4 complete a block and 6 start the next.
  size_t used = length_ % 64;
  length_ += len;
  while (len > 0) {
    const size_t take = std::min(len, 64 - used);
    std::memcpy(buffer_ + used, in, take);
    used += take;
    in += take;
    len -= take;
    if (used == 64) {
      Block(buffer_);
      used = 0;
    }
  }
}

void Md5::Final(uint8_t digest[kDigestSize]) {
  uint8_t bits[8];
  // Fixed here because the padding calls to Update raise length_ too.
  const uint64_t bit_length = length_ * 8;
  for (int i = 0; i < 8; ++i) bits[i] = uint8_t(bit_length >> (8 * i));
  // A 1 bit, zeros up to 56 bytes into the last block, then the message length in bits.
  static constexpr uint8_t kPadding[64] = {0x80};
  // The padding stops 8 bytes short of a block's end, leaving room for the length. After 3 bytes
  // it is 53 long; after 60 only 4 bytes are free, so it is 60 long and runs on to byte 56 of a
  // further block.
  const size_t used = length_ % 64;
  Update(kPadding, used < 56 ? 56 - used : 120 - used);
  Update(bits, sizeof bits);
  for (int i = 0; i < 4; ++i) kit::PutU32LE(digest + 4 * i, state_[i]);
}

void Md5Digest(const void* data, size_t len, uint8_t digest[kDigestSize]) {
  Md5 md5;
  md5.Update(data, len);
  md5.Final(digest);
}

}  // namespace cfglink
