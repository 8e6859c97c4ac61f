// The message digest of RFC 1321, for the login answer and the keys of masked secrets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cfglink {

inline constexpr int kDigestSize = 16;

// Digests a message given in pieces. Its state holds secrets (the login password is digested), so
// it is wiped when the object ends.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(const void* data, size_t len);
  // The digest in its standard byte order; the object is spent afterwards.
  void Final(uint8_t digest[kDigestSize]);

 private:
  void Block(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes digested
  uint8_t buffer_[64];   // the unfinished block
};

// The digest of one byte string.
void Md5Digest(const void* data, size_t len, uint8_t digest[kDigestSize]);

}  // namespace cfglink
