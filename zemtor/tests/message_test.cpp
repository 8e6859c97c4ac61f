/*
 * Pins down the SNMP message codec at the byte level. The encoder tests fill a PDU through
 * CreatePdu and AppendVarBind, then compare what EncodeMessage writes with BER bytes spelled out
 * by hand, or expect it to refuse. The decoder tests go the other way: the fixture's Tlv, Binding
 * and Message build a reply, and DecodeMessage turns it into a PduRecord or rejects it. For the
 * OID and community limits the largest accepted size stands beside the first refused one, so a
 * limit moved either way fails.
 */
#include "message.h"

#include <gtest/gtest.h>

#include "ber_fixture.h"

namespace zemtor {
namespace {

using test::Binding;
using test::Cat;
using test::Message;
using test::Text;
using test::Tlv;
using test::UnitOid;

// Eleven arcs, the count passed to AppendVarBind along with it. BER packs the first two into one
// byte, 1 * 40 + 3 = 0x2B, so the encoded name has ten content bytes.
const uint32_t kTemperature1[] = {1, 3, 6, 1, 4, 1, 47, 2, 2, 2, 0};

// Gives the name with its tag and length; 0x0A counts the ten bytes from 0x2B to the closing 0x00.
// Both arguments must stay below 128, since a larger arc needs more than one byte.
Bytes OidBytes(uint8_t group, uint8_t item) {
  return {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x2F, 0x02, group, item, 0x00};
}

TEST(EncodeMessage, GetRequestIsByteExact) {
  auto pdu = CreatePdu(asn::kGetRequest);
  AppendVarBind(*pdu, kTemperature1, 11);
  pdu->request_id = 1;
  pdu->error_status = pdu->error_index = 0;
  Bytes out;
  ASSERT_TRUE(EncodeMessage(0, "public", *pdu, out));
  // The lengths nest: the binding holds 12 + 2 = 14 bytes, the list 4 + 14 = 18, the PDU 9 + 2 +
  // 18 = 29 and the message 3 + 8 + 31 = 42. The message and each binding use the 0x82 form even
  // for such small lengths, while the PDU and the list use one byte.
  const Bytes expected = Cat({{0x30, 0x82, 0x00, 0x2A, 0x02, 0x01, 0x00, 0x04, 0x06},
                              Text("public"),
                              {0xA0, 0x1D, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                               0x30, 0x12, 0x30, 0x82, 0x00, 0x0E},
                              OidBytes(2, 2),
                              {0x05, 0x00}});
  EXPECT_EQ(out, expected);
}

TEST(EncodeMessage, SetRequestCarriesTheSwitchIntegers) {
  auto pdu = CreatePdu(asn::kSetRequest);
  const int32_t states[6] = {1, 0, 1, 0, 0, 1};
  for (uint32_t i = 0; i < 6; ++i) {
    // Switch items count from 1 and the array from 0, so states[0] goes to 1.3.6.1.4.1.47.2.5.1.0.
    const uint32_t oid[] = {1, 3, 6, 1, 4, 1, 47, 2, 5, i + 1, 0};
    SetIntegerValue(AppendVarBind(*pdu, oid, 11), states[i]);
  }
  // 300 is 0x012C, so the request id takes two content bytes and the PDU grows by one.
  pdu->request_id = 300;
  pdu->error_status = pdu->error_index = 0;
  Bytes out;
  ASSERT_TRUE(EncodeMessage(0, "secret", *pdu, out));

  Bytes bindings;
  for (uint8_t i = 0; i < 6; ++i) {
    bindings = Cat({bindings, {0x30, 0x82, 0x00, 0x0F}, OidBytes(5, uint8_t(i + 1)),
                    {0x02, 0x01, uint8_t(states[i])}});
  }
  // A binding takes 4 + 12 + 3 = 19 bytes, six of them 114 = 0x72. Ten bytes of integers and the
  // list header make the PDU 126 = 0x7E, just within a one-byte length. The message holds 3 + 8 +
  // 128 = 139 = 0x8B.
  const Bytes expected =
      Cat({{0x30, 0x82, 0x00, 0x8B, 0x02, 0x01, 0x00, 0x04, 0x06},
           Text("secret"),
           {0xA3, 0x7E, 0x02, 0x02, 0x01, 0x2C, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x72},
           bindings});
  EXPECT_EQ(out, expected);
}

TEST(EncodeMessage, LongCommunitiesUseTheLongLengthForms) {
  struct Case {
    size_t length;
    Bytes header;
  };
  // Lengths of 128 to 255 take 0x81 and one byte, larger ones up to 65535 take 0x82 and two: 999 =
  // 3 * 256 + 231 gives 0x03, 0xE7.
  const Case cases[] = {{200, {0x04, 0x81, 0xC8}}, {999, {0x04, 0x82, 0x03, 0xE7}}};
  for (const auto& c : cases) {
    auto pdu = CreatePdu(asn::kGetRequest);
    AppendVarBind(*pdu, kTemperature1, 11);
    pdu->request_id = 1;
    const std::string community(c.length, 'c');
    Bytes out;
    ASSERT_TRUE(EncodeMessage(0, community, *pdu, out));
    // The two length bytes count what follows the four-byte outer header.
    EXPECT_EQ(size_t((out[2] << 8) | out[3]), out.size() - 4);
    // The community starts at offset 7, behind the outer header and the three bytes of the
    // version.
    EXPECT_EQ(Bytes(out.begin() + 7, out.begin() + 7 + long(c.header.size())), c.header);
  }
}

TEST(EncodeMessage, FailsBeyondTheDatagramLimitAndOnUnencodableBindings) {
  auto big = CreatePdu(asn::kGetRequest);
  // At 18 bytes a binding, the list alone comes to 5400 bytes.
  for (int i = 0; i < 300; ++i) AppendVarBind(*big, kTemperature1, 11);
  Bytes out;
  EXPECT_FALSE(EncodeMessage(0, "public", *big, out));

  auto bad_type = CreatePdu(asn::kSetRequest);
  // 0x30 is the tag of a sequence, not of a value a binding could be given here.
  AppendVarBind(*bad_type, kTemperature1, 11).type = 0x30;
  EXPECT_FALSE(EncodeMessage(0, "public", *bad_type, out));

  auto bad_bits = CreatePdu(asn::kSetRequest);
  VarBind& bits = AppendVarBind(*bad_bits, kTemperature1, 11);
  bits.type = asn::kBitString;
  // The first content byte of a BER bit string counts the unused bits of the last byte and may be
  // 0 to 7, so 8 is invalid.
  bits.value = std::string("\x08\xFF");
  EXPECT_FALSE(EncodeMessage(0, "public", *bad_bits, out));
}

TEST(DecodeMessage, ReadsEveryValueType) {
  // Integers are big-endian two's complement: 0xFF38 is 65336 - 65536 = -200. The gauge needs a
  // leading 0x00, as 0xEE has its top bit set, so five bytes must be accepted for a 32-bit number.
  const Bytes bindings = Cat({
      Binding(UnitOid(2, 2), Tlv(0x02, {0xFF, 0x38})),              // -200
      Binding(UnitOid(2, 3), Tlv(0x42, {0x00, 0xEE, 0x6B, 0x28, 0x00})),
      Binding(UnitOid(1, 1), Tlv(0x04, Text("ID one"))),
      Binding(UnitOid(1, 2), Tlv(0x47, {0x01, 0x00})),
      Binding(UnitOid(1, 3), Tlv(0x46, {0x01, 0, 0, 0, 0, 0, 0, 0x02})),
      Binding(UnitOid(1, 4), Tlv(0x06, {0x2B, 0x06})),
      Binding(UnitOid(1, 5), Tlv(0x05, {})),
  });
  PduRecord pdu;
  ASSERT_TRUE(DecodeMessage(pdu, Message(bindings)));
  EXPECT_EQ(pdu.type, asn::kGetResponse);
  EXPECT_EQ(pdu.request_id, 7);
  ASSERT_EQ(pdu.bindings.size(), 7u);
  EXPECT_EQ(pdu.bindings[0].oid, (Oid{1, 3, 6, 1, 4, 1, 47, 2, 2, 2, 0}));
  EXPECT_EQ(std::get<int32_t>(pdu.bindings[0].value), -200);
  EXPECT_EQ(std::get<uint32_t>(pdu.bindings[1].value), 4000000000u);
  EXPECT_EQ(std::get<std::string>(pdu.bindings[2].value), "ID one");
  // This type shares the uint32_t alternative with the gauge, so only the kept tag tells them
  // apart.
  EXPECT_EQ(pdu.bindings[3].type, 0x47);
  EXPECT_EQ(std::get<uint32_t>(pdu.bindings[3].value), 256u);
  EXPECT_EQ(std::get<uint64_t>(pdu.bindings[4].value), 0x0100000000000002u);
  EXPECT_EQ(std::get<Oid>(pdu.bindings[5].value), (Oid{1, 3, 6}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(pdu.bindings[6].value));
}

TEST(DecodeMessage, UnknownTypesAndOversizedNumbersAreKeptWithoutValue) {
  // The second value is 2^32, one byte too wide for int32_t. The third is good and shows that the
  // two before it are stepped over by their lengths.
  const Bytes bindings = Cat({
      Binding(UnitOid(2, 2), Tlv(0x30, {0x02, 0x01, 0x05})),
      Binding(UnitOid(2, 3), Tlv(0x02, {0x01, 0x00, 0x00, 0x00, 0x00})),
      Binding(UnitOid(2, 4), Tlv(0x02, {0x05})),
  });
  PduRecord pdu;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(DecodeMessage(pdu, Message(bindings)));
  // The type is printed in hex. Comparing the whole capture also shows that the oversized integer
  // is dropped without a line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad type returned (30)\n");
  ASSERT_EQ(pdu.bindings.size(), 3u);
  EXPECT_EQ(pdu.bindings[0].type, 0x30);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(pdu.bindings[0].value));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(pdu.bindings[1].value));
  EXPECT_EQ(std::get<int32_t>(pdu.bindings[2].value), 5);
}

TEST(DecodeMessage, RefusesOtherVersionsWithALine) {
  PduRecord pdu;
  testing::internal::CaptureStderr();
  // On the wire 0 means SNMPv1, 1 SNMPv2c and 3 SNMPv3.
  EXPECT_FALSE(DecodeMessage(pdu, Message({}, 0xA2, 7, 0, 0, "public", 3)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wrong version: 3\n");
  EXPECT_TRUE(DecodeMessage(pdu, Message({}, 0xA2, 7, 0, 0, "public", 1)));
}

TEST(DecodeMessage, EveryTruncationFails) {
  const Bytes whole = Message(Cat({Binding(UnitOid(2, 2), Tlv(0x02, {0x05})),
                                   Binding(UnitOid(1, 1), Tlv(0x04, Text("abc")))}));
  PduRecord pdu;
  ASSERT_TRUE(DecodeMessage(pdu, whole));
  // Starts at zero bytes, so the empty datagram is covered as well.
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(DecodeMessage(pdu, {whole.data(), n})) << n;
  }
}

struct MalformedCase {
  const char* what;
  Bytes bytes;
};

TEST(DecodeMessage, RefusesMalformedMessages) {
  const Bytes good_binding = Binding(UnitOid(2, 2), Tlv(0x02, {0x05}));
  const Bytes long_oid = Tlv(0x06, Cat({{0x2B}, Bytes(127, 0x01)}));   // 129 sub-identifiers
  const Bytes max_oid = Tlv(0x06, Cat({{0x2B}, Bytes(126, 0x01)}));    // 128
  // A binding list whose length reaches past its PDU into bytes that follow it.
  Bytes overlong = Message(good_binding);
  overlong.insert(overlong.end(), {0x05, 0x00});
  // Index 1 is the outer length in its one-byte form, which holds only while the message stays
  // below 128 bytes. It grows by two so that the appended bytes belong to the message.
  overlong[1] = uint8_t(overlong[1] + 2);
  // Counting back over the two appended bytes and the binding lands on the length byte of the
  // list. The PDU's own length stays as it was, so the list now ends two bytes beyond it.
  overlong[overlong.size() - 2 - good_binding.size() - 1] = uint8_t(good_binding.size() + 2);

  const MalformedCase cases[] = {
      {"not a sequence", Tlv(0x31, {})},
      {"bytes after the message", Cat({Message(good_binding), {0x00}})},
      {"list longer than its PDU", overlong},
      {"GetRequest", Message(good_binding, 0xA0)},
      {"SetRequest", Message(good_binding, 0xA3)},
      {"Trap", Message(good_binding, 0xA4)},
      {"community of 256 bytes", Message(good_binding, 0xA2, 7, 0, 0, std::string(256, 'x'))},
      {"binding name not an OID", Message(Binding(Tlv(0x04, Text("x")), Tlv(0x05, {})))},
      {"OID of 129 arcs", Message(Binding(long_oid, Tlv(0x05, {})))},
      {"binding without value", Message(Tlv(0x30, UnitOid(2, 2)))},
      {"bytes after a value", Message(Tlv(0x30, Cat({UnitOid(2, 2), Tlv(0x05, {}), {0x05, 0x00}})))},
      {"binding not a sequence", Message(Tlv(0x31, Cat({UnitOid(2, 2), Tlv(0x05, {})})))},
      {"version as text",
       Tlv(0x30, Cat({Tlv(0x04, {0x00}), Tlv(0x04, Text("p")),
                      Tlv(0xA2, Cat({Tlv(0x02, {1}), Tlv(0x02, {0}), Tlv(0x02, {0}), Tlv(0x30, {})}))}))},
      {"request id as text",
       Tlv(0x30, Cat({Tlv(0x02, {0x00}), Tlv(0x04, Text("p")),
                      Tlv(0xA2, Cat({Tlv(0x04, {1}), Tlv(0x02, {0}), Tlv(0x02, {0}), Tlv(0x30, {})}))}))},
      {"request id of five bytes",
       Tlv(0x30, Cat({Tlv(0x02, {0x00}), Tlv(0x04, Text("p")),
                      Tlv(0xA2, Cat({Tlv(0x02, {1, 0, 0, 0, 0}), Tlv(0x02, {0}), Tlv(0x02, {0}),
                                     Tlv(0x30, {})}))}))},
  };
  for (const auto& c : cases) {
    PduRecord pdu;
    EXPECT_FALSE(DecodeMessage(pdu, c.bytes)) << c.what;
  }
  PduRecord pdu;
  EXPECT_TRUE(DecodeMessage(pdu, Message(Binding(max_oid, Tlv(0x05, {})))));
  EXPECT_TRUE(DecodeMessage(pdu, Message(good_binding, 0xA2, 7, 0, 0, std::string(255, 'x'))));
}

TEST(DecodeMessage, KeepsErrorStatusAndIndex) {
  PduRecord pdu;
  // An error reply is still a well-formed message: decoding succeeds, and the caller has to look
  // at error_status.
  ASSERT_TRUE(DecodeMessage(pdu, Message(Binding(UnitOid(2, 2), Tlv(0x05, {})), 0xA2, 9, 2, 1)));
  EXPECT_EQ(pdu.request_id, 9);
  EXPECT_EQ(pdu.error_status, 2);
  EXPECT_EQ(pdu.error_index, 1);
}

}  // namespace
}  // namespace zemtor
