// The client against Debian's snmpd on loopback: its real replies decoded, and a Set that the
// agent keeps.
#include <gtest/gtest.h>

#include "agent_link.h"
#include "captured_messages.h"
#include "snmpd_agent.h"

namespace zemtor {
namespace {

// The trailing 0 is the instance part of a scalar object, so UnitOid(2, 3) is
// 1.3.6.1.4.1.47.2.2.3.0, the same object the tests pass to the agent as dotted text.
Oid UnitOid(uint32_t group, uint32_t item) { return {1, 3, 6, 1, 4, 1, 47, 2, group, item, 0}; }

class SnmpdTest : public testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can rely on a running agent
  // and an open link.
  void SetUp() override {
    ASSERT_TRUE(agent.Running()) << agent.Error();
    link.peer_text = "127.0.0.1";
    link.remote_port = agent.Port();
    link.community = test::SnmpdAgent::kCommunity;
    ASSERT_TRUE(OpenAgentLink(link));
  }

  std::unique_ptr<PduRecord> Get(std::initializer_list<Oid> oids) {
    auto request = CreatePdu(asn::kGetRequest);
    for (const Oid& oid : oids) AppendVarBind(*request, oid.data(), oid.size());
    return Transact(link, *request);
  }

  test::CapturedMessages messages;
  // Members are destroyed in reverse order, so the link goes before the agent it talks to.
  test::SnmpdAgent agent;
  AgentLink link;
};

TEST_F(SnmpdTest, DecodesNegativeIntegersGaugesAndTexts) {
  agent.Put("1.3.6.1.4.1.47.2.2.2.0", "integer", "-12345");
  // 4000000000 is above INT32_MAX (2147483647), so it comes out right only if a gauge is decoded
  // as unsigned.
  agent.Put("1.3.6.1.4.1.47.2.2.3.0", "gauge", "4000000000");
  agent.Put("1.3.6.1.4.1.47.2.1.1.0", "string", "Transceiver TRX-9");
  agent.Put("1.3.6.1.4.1.47.2.2.4.0", "integer", "-2147483648");

  auto response = Get({UnitOid(2, 2), UnitOid(2, 3), UnitOid(1, 1), UnitOid(2, 4)});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->type, asn::kGetResponse);
  EXPECT_EQ(response->error_status, 0);
  ASSERT_EQ(response->bindings.size(), 4u);
  EXPECT_EQ(response->bindings[0].oid, UnitOid(2, 2));
  EXPECT_EQ(response->bindings[0].type, asn::kInteger);
  EXPECT_EQ(std::get<int32_t>(response->bindings[0].value), -12345);
  EXPECT_EQ(response->bindings[1].type, asn::kGauge32);
  EXPECT_EQ(std::get<uint32_t>(response->bindings[1].value), 4000000000u);
  EXPECT_EQ(response->bindings[2].type, asn::kOctetString);
  EXPECT_EQ(std::get<std::string>(response->bindings[2].value), "Transceiver TRX-9");
  EXPECT_EQ(std::get<int32_t>(response->bindings[3].value), INT32_MIN);
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(SnmpdTest, AMissingObjectGivesErrorStatusAndIndex) {
  agent.Put("1.3.6.1.4.1.47.2.2.2.0", "integer", "1");
  agent.Remove("1.3.6.1.4.1.47.2.2.3.0");
  auto response = Get({UnitOid(2, 2), UnitOid(2, 3)});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error_status, 2);  // noSuchName
  // The index counts from 1: the second binding asked, UnitOid(2, 3), is the missing one.
  EXPECT_EQ(response->error_index, 2);
}

TEST_F(SnmpdTest, SetIsKeptByTheAgent) {
  auto request = CreatePdu(asn::kSetRequest);
  for (uint32_t i = 1; i <= 6; ++i) {
    const Oid oid = UnitOid(5, i);
    // Items 1 to 6 get 1, 0, 1, 0, 1, 0, so neighbours differ and a value stored under the wrong
    // item shows.
    SetIntegerValue(AppendVarBind(*request, oid.data(), oid.size()), i % 2);
  }
  auto response = Transact(link, *request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error_status, 0);
  for (int i = 1; i <= 6; ++i) {
    // Read back with the agent's own Get, not through the link under test.
    EXPECT_EQ(agent.Get("1.3.6.1.4.1.47.2.5." + std::to_string(i) + ".0"), i % 2 ? "1" : "0");
  }
}

TEST_F(SnmpdTest, AWrongCommunityGetsNoAnswer) {
  link.community = "not-the-community";
  // The object is served, so the missing answer can only come from the community.
  agent.Put("1.3.6.1.4.1.47.2.2.2.0", "integer", "1");
  EXPECT_FALSE(Get({UnitOid(2, 2)}));
  EXPECT_TRUE(messages.texts.empty());
}

}  // namespace
}  // namespace zemtor
