/*
 * Checks the BER writer and reader against byte strings worked out by hand. Most encodings are
 * compared with the expected bytes and those same bytes are then decoded back, so an error made
 * alike on both sides still shows. Further tests feed the reader broken or oversized content and
 * the writer values it must refuse.
 */
#include <gtest/gtest.h>

#include "ber_reader.h"
#include "ber_writer.h"

namespace zemtor {
namespace {

struct LengthCase {
  size_t length;
  Bytes bytes;
};

// The cases sit on both sides of each change of form: up to 127 the length is its own byte, up to
// 255 it follows 0x81, and up to 65535 it follows 0x82. One more than that must be refused.
TEST(BerWriter, LengthUsesTheShortestForm) {
  const LengthCase cases[] = {{0, {0x00}},          {127, {0x7F}},
                              {128, {0x81, 0x80}},  {255, {0x81, 0xFF}},
                              {256, {0x82, 0x01, 0x00}}, {65535, {0x82, 0xFF, 0xFF}}};
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(BerEncodeLength(out, c.length));
    EXPECT_EQ(out, c.bytes) << c.length;
  }
  Bytes out;
  EXPECT_FALSE(BerEncodeLength(out, 65536));
}

// Unlike a plain length, this header spends two length bytes even on 5, so its size does not
// depend on the content.
TEST(BerWriter, SequenceHeaderIsAlwaysFourBytes) {
  Bytes out;
  ASSERT_TRUE(BerEncodeSequenceHeader(out, 0x30, 5));
  EXPECT_EQ(out, (Bytes{0x30, 0x82, 0x00, 0x05}));
}

struct NumberCase {
  int64_t value;
  Bytes content;
};

// The sign lives in the top bit of the first byte. 128 needs a leading zero because 80 alone is
// -128, and -129 needs two bytes, FF 7F, because one byte ends at -128.
TEST(BerWriter, IntegerIsMinimalTwosComplement) {
  const NumberCase cases[] = {{0, {0x00}},
                              {127, {0x7F}},
                              {128, {0x00, 0x80}},
                              {256, {0x01, 0x00}},
                              {-1, {0xFF}},
                              {-128, {0x80}},
                              {-129, {0xFF, 0x7F}},
                              {INT32_MAX, {0x7F, 0xFF, 0xFF, 0xFF}},
                              {INT32_MIN, {0x80, 0x00, 0x00, 0x00}}};
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(BerEncodeInteger(out, 0x02, int32_t(c.value)));
    // One length byte is enough, as a 32-bit INTEGER has at most four content bytes.
    Bytes expected{0x02, uint8_t(c.content.size())};
    expected.insert(expected.end(), c.content.begin(), c.content.end());
    EXPECT_EQ(out, expected) << c.value;

    int32_t back = 0;
    // Decodes the bytes written by hand, not the encoder's output, so the reader is checked on its
    // own.
    ASSERT_TRUE(BerDecodeInteger(c.content, back));
    EXPECT_EQ(back, c.value);
  }
}

// Without the zero byte a set top bit would make the number negative. 4000000000 is EE 6B 28 00,
// so it takes five content bytes.
TEST(BerWriter, UnsignedGetsALeadingZeroWhenTheTopBitIsSet) {
  const NumberCase cases[] = {{0, {0x00}},
                              {0x80, {0x00, 0x80}},
                              {4000000000u, {0x00, 0xEE, 0x6B, 0x28, 0x00}},
                              {0xFFFFFFFFu, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}}};
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(BerEncodeUnsigned(out, 0x42, uint32_t(c.value)));
    // Skips the tag and the single length byte.
    EXPECT_EQ(Bytes(out.begin() + 2, out.end()), c.content) << c.value;
    uint32_t back = 0;
    ASSERT_TRUE(BerDecodeUnsigned(c.content, back));
    EXPECT_EQ(back, uint32_t(c.value));
  }
}

// Eight bytes of ones need the leading zero as well, which makes nine, the longest content a
// 64-bit value can have.
TEST(BerWriter, Counter64TakesUpToNineBytes) {
  Bytes out;
  ASSERT_TRUE(BerEncodeCounter64(out, 0x46, ~uint64_t(0)));
  EXPECT_EQ(out, (Bytes{0x46, 0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  uint64_t back = 0;
  ASSERT_TRUE(BerDecodeCounter64({out.begin() + 2, out.end()}, back));
  EXPECT_EQ(back, ~uint64_t(0));
}

struct OidCase {
  Oid oid;
  Bytes content;
};

// The first two arcs become 40 * first + second, so 1.3 is 43 = 0x2B. Larger numbers go out in
// groups of seven bits with the high bit set on all but the last: 311 = 2 * 128 + 55 gives 82 37,
// and 180 = 128 + 52 gives 81 34.
TEST(BerOid, FirstTwoArcsAndBase128FollowX690) {
  const OidCase cases[] = {
      {{1, 3, 6, 1, 4, 1, 47, 2, 2, 2, 0}, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x2F, 0x02, 0x02, 0x02, 0x00}},
      {{1, 3, 6, 1, 4, 1, 311}, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37}},
      {{0, 39}, {0x27}},
      {{2, 100, 3}, {0x81, 0x34, 0x03}},  // 2.100 is the sub-identifier 180
      {{1, 3, 0xFFFFFFFF}, {0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}}};
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(BerEncodeOid(out, 0x06, c.oid));
    EXPECT_EQ(Bytes(out.begin() + 2, out.end()), c.content);
    Oid back;
    ASSERT_TRUE(BerDecodeOid(c.content, 128, back));
    EXPECT_EQ(back, c.oid);
  }
}

// Below a first arc of 0 or 1 the second must stay under 40. Otherwise 0.40 would encode as 40,
// the same as 1.0, and 1.40 as 80, the same as 2.0.
TEST(BerOid, EncoderRefusesFirstArcsOutsideX690) {
  const Oid bad[] = {{}, {1}, {3, 1}, {1, 40}, {0, 40}};
  for (const Oid& oid : bad) {
    Bytes out;
    EXPECT_FALSE(BerEncodeOid(out, 0x06, oid)) << oid.size();
  }
}

TEST(BerOid, DecoderRefusesBrokenContent) {
  // In the last case the first group is 16, shifted left by 28 bits: exactly 2^32, the smallest
  // value that no longer fits.
  const Bytes cases[] = {
      {},                                      // no sub-identifier
      {0x2B, 0x86},                            // last byte still continues
      {0x2B, 0x90, 0x80, 0x80, 0x80, 0x00},    // a sub-identifier above 32 bits
  };
  for (const Bytes& c : cases) {
    Oid back;
    EXPECT_FALSE(BerDecodeOid(c, 128, back)) << c.size();
  }
  Oid back;
  // The first content byte yields two arcs, so four bytes make five arcs and three bytes make
  // four, which just fits the limit.
  EXPECT_FALSE(BerDecodeOid(Bytes{0x2B, 1, 2, 3}, 4, back)) << "five arcs into room for four";
  EXPECT_TRUE(BerDecodeOid(Bytes{0x2B, 1, 2}, 4, back));
}

// Both the value and the byte count are limited. 00 80 00 00 00 is 2^31, one above the INTEGER
// range, and 01 followed by four zero bytes is 2^32. The six-byte case holds just 1 and is refused
// for its length alone.
TEST(BerReader, NumbersRefuseContentBeyondTheirLimits) {
  int32_t i = 0;
  uint32_t u = 0;
  uint64_t c = 0;
  EXPECT_FALSE(BerDecodeInteger(Bytes{}, i));
  EXPECT_FALSE(BerDecodeInteger(Bytes{0x00, 0x80, 0x00, 0x00, 0x00}, i));
  EXPECT_FALSE(BerDecodeUnsigned(Bytes{0x01, 0x00, 0x00, 0x00, 0x00}, u));
  EXPECT_FALSE(BerDecodeUnsigned(Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, u));
  // This is 2^64, one more than a Counter64 can hold, although nine bytes are allowed when the
  // first is zero.
  EXPECT_FALSE(BerDecodeCounter64(Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 0}, c));
  std::string text;
  EXPECT_FALSE(BerDecodeOctets(Bytes{'a', 'b', 'c'}, 2, text));
}

struct ElementCase {
  const char* what;
  Bytes bytes;
};

// In 0x1F the five low bits are all set, which announces a tag of several bytes. A length of 0x80
// means indefinite, and 0x85 announces five length bytes. The last case claims 4294967295 bytes
// with one left, so the comparison must hold without overflow.
TEST(BerReader, ElementsMustFitTheBytesLeft) {
  const ElementCase bad[] = {
      {"nothing", {}},
      {"high tag number", {0x1F, 0x01, 0x00}},
      {"no length", {0x04}},
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}},
      {"five length bytes", {0x04, 0x85, 0, 0, 0, 0, 1, 'a'}},
      {"length bytes cut", {0x04, 0x82, 0x01}},
      {"content cut", {0x04, 0x05, 'a', 'b'}},
      {"length near 2^32", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
  };
  for (const auto& c : bad) {
    BerReader reader(c.bytes);
    uint8_t tag = 0;
    std::span<const uint8_t> content;
    EXPECT_FALSE(reader.ReadElement(tag, content)) << c.what;
  }
  // The first element uses a longer length form than it needs, 82 00 02 for two bytes, which the
  // reader must accept. The NULL after it shows that the reader moved on by exactly one element.
  const Bytes good{0x04, 0x82, 0x00, 0x02, 'o', 'k', 0x05, 0x00};
  BerReader reader(good);
  uint8_t tag = 0;
  std::span<const uint8_t> content;
  ASSERT_TRUE(reader.ReadElement(tag, content));
  EXPECT_EQ(tag, 0x04);
  EXPECT_EQ(content.size(), 2u);
  EXPECT_TRUE(reader.Expect(0x05, content));
  EXPECT_TRUE(reader.AtEnd());
}

}  // namespace
}  // namespace zemtor
