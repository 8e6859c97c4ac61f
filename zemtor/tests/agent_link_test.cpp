// The exchange against hand-made peers on loopback: who may answer, with which request id, and
// what happens when no one does.
#include "agent_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "ber_fixture.h"
#include "captured_messages.h"
#include "message.h"

namespace zemtor {
namespace {

// The same object that UnitOid(2, 2) encodes by hand, so request and answer name one OID.
const uint32_t kTemperature1[] = {1, 3, 6, 1, 4, 1, 47, 2, 2, 2, 0};

// A UDP socket on 127.0.0.1 at a port of the system's choice.
struct LoopbackPeer {
  kit::UniqueFd fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  sockaddr_in address{};

  // The zeroed port asks the system for a free one. getsockname then writes the chosen port back
  // into address, from which Port and the test of the response's sender read it.
  LoopbackPeer() {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  }
  uint16_t Port() const { return ntohs(address.sin_port); }

  void SendTo(uint16_t port, const test::Bytes& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram that arrived, if any did.
  std::optional<test::Bytes> Take() const {
    pollfd p{fd.get(), POLLIN, 0};
    // A zero timeout makes this a look at the queue, not a wait: no datagram queued now means none
    // is returned.
    if (::poll(&p, 1, 0) != 1) return std::nullopt;
    test::Bytes buffer(kMaxMessage);
    const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    // A failed recv returns -1; the clamp turns that into an empty buffer instead of a huge size.
    buffer.resize(size_t(std::max<ssize_t>(n, 0)));
    return buffer;
  }
};

// Builds a GetResponse with no error and one INTEGER binding, whose value tells the tests which
// datagram was accepted. The request id takes two bytes, 0x1234 becoming 12 34, so ids must stay
// below 0x8000 to read as positive.
test::Bytes AnswerWith(int32_t request_id, uint8_t value) {
  using namespace test;
  return Tlv(0x30, Cat({Tlv(0x02, {0}), Tlv(0x04, Text("public")),
                        Tlv(0xA2, Cat({Tlv(0x02, {uint8_t(request_id >> 8), uint8_t(request_id)}),
                                       Tlv(0x02, {0}), Tlv(0x02, {0}),
                                       Tlv(0x30, Binding(UnitOid(2, 2), Tlv(0x02, {value})))}))}));
}

// Plays the agent with a plain socket, so a test decides what is answered and when. The message
// capture is declared first and therefore destroyed last, after the link has gone.
class AgentLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    link.peer_text = "127.0.0.1";
    link.remote_port = agent.Port();
    link.community = "public";
    ASSERT_TRUE(OpenAgentLink(link));
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(link.socket.get(), reinterpret_cast<sockaddr*>(&local), &length);
    // The link's own port is needed because the tests queue answers to it before a request goes
    // out.
    link_port = ntohs(local.sin_port);
  }

  // With id 0 the link assigns the next request id on sending; a nonzero id is kept, which lets a
  // test prepare the matching answer beforehand.
  std::unique_ptr<PduRecord> Request(int32_t request_id = 0) {
    auto pdu = CreatePdu(asn::kGetRequest);
    AppendVarBind(*pdu, kTemperature1, 11);
    pdu->request_id = request_id;
    return pdu;
  }

  test::CapturedMessages messages;
  LoopbackPeer agent;
  AgentLink link;
  uint16_t link_port = 0;
};

TEST_F(AgentLinkTest, TakesOnlyTheAgentsAnswerToThisRequest) {
  LoopbackPeer stranger;
  // Queued before the request goes out: an answer from another port, a late answer to an earlier
  // request, then the real one.
  stranger.SendTo(link_port, AnswerWith(0x1234, 1));
  // This datagram comes from the right port but carries the id 0x1233, one below the request's, so
  // the port alone must not be enough.
  agent.SendTo(link_port, AnswerWith(0x1233, 2));
  agent.SendTo(link_port, AnswerWith(0x1234, 3));

  auto request = Request(0x1234);
  auto response = Transact(link, *request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->request_id, 0x1234);
  EXPECT_EQ(response->peer.sin_port, agent.address.sin_port);
  ASSERT_EQ(response->bindings.size(), 1u);
  // The values 1, 2 and 3 mark the three datagrams; 3 shows that both wrong ones were skipped and
  // the wait went on.
  EXPECT_EQ(std::get<int32_t>(response->bindings[0].value), 3);
  EXPECT_TRUE(messages.texts.empty());

  const auto sent = agent.Take();
  ASSERT_TRUE(sent);
  // Encoding the same record again must give the bytes the agent received, which also shows that
  // sending left the record and its id consistent.
  Bytes expected;
  ASSERT_TRUE(EncodeMessage(0, "public", *request, expected));
  EXPECT_EQ(*sent, expected);
}

TEST_F(AgentLinkTest, NoAnswerGivesNoneAndTheNextRequestTakesTheNextId) {
  auto first = Request();
  EXPECT_FALSE(Transact(link, *first));
  ASSERT_TRUE(agent.Take());
  EXPECT_FALSE(agent.Take()) << "sent once, never retried";
  // The id was 0 and both error fields were -1 in the new record; sending writes the assigned id
  // and zeroes into the caller's PDU.
  EXPECT_NE(first->request_id, 0);
  EXPECT_EQ(first->error_status, 0);
  EXPECT_EQ(first->error_index, 0);

  auto second = Request();
  // A return of 0 stands for not sent, as the tests below rely on, so a nonzero result must come
  // first for the id comparison to mean anything.
  ASSERT_NE(SendRequest(link, *second), 0);
  EXPECT_EQ(second->request_id, first->request_id + 1);
}

TEST_F(AgentLinkTest, AMangledAnswerIsReportedAndGivesNone) {
  // The header announces three content bytes and only two follow, so decoding fails at the outer
  // element.
  agent.SendTo(link_port, {0x30, 0x03, 0x02, 0x01});
  auto request = Request(5);
  EXPECT_FALSE(Transact(link, *request));
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Mangled packet"});
}

TEST_F(AgentLinkTest, AnAddressThatDoesNotResolveSendsNothing) {
  // SetUp has already resolved this link to the agent, so a stale address would still be usable if
  // a failed lookup left it in place.
  link.peer_text.clear();
  EXPECT_FALSE(ResolveAgent(link));
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Can't resolve hostname"});
  auto request = Request();
  EXPECT_EQ(SendRequest(link, *request), 0);
  EXPECT_FALSE(agent.Take()) << "nothing goes to the agent named before";
}

// The refusal is silent: the result is 0 without a message, unlike a request that cannot be
// encoded.
TEST_F(AgentLinkTest, TrapsAreNeverSent) {
  auto trap = CreatePdu(asn::kTrap);
  EXPECT_EQ(SendRequest(link, *trap), 0);
  EXPECT_FALSE(agent.Take());
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(AgentLinkTest, AnUnencodableRequestIsReported) {
  auto request = CreatePdu(asn::kSetRequest);
  // A SEQUENCE tag is not a type a binding's value can have, so encoding fails before anything
  // reaches the socket.
  AppendVarBind(*request, kTemperature1, 11).type = 0x30;
  EXPECT_EQ(SendRequest(link, *request), 0);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Error building packet"});
  EXPECT_FALSE(agent.Take());
}

}  // namespace
}  // namespace zemtor
