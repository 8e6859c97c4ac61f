/*
 * Drives the module simulator from the PC side of a test network and compares what comes back,
 * byte for byte, with messages assembled by hand. The fixture builds the network, starts the
 * simulator in the sim namespace and adds a marker module before any test body runs. Tests then
 * add modules, send raw UDP requests through pc_ and read the replies, mostly up to the marker's
 * locate reply, which stands for "all earlier requests have been handled". The simulator's request
 * log and per-module counters are checked beside the replies, and the last tests speak to modules
 * over TCP sessions.
 */
#include "testing/modsim.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <set>

#include "common/byteorder.h"
#include "pc_socket.h"
#include "testing/testnet.h"

namespace modsim {
namespace {

using testnet::Datagram;
using testnet::PcSocket;
using testnet::Side;

// The big-endian length at bytes 2 and 3 counts the whole datagram, header included, and the
// excluded keys follow from byte 8 without gaps. With 12-byte keys the second one starts at byte
// 20. Bytes that are not set here stay zero.
Bytes SearchRequest(const std::vector<Key>& excluded = {}) {
  Bytes req(kSearchRequestHeader + kKeySize * excluded.size());
  req[0] = 1;
  kit::PutU16BE(req.data() + 2, uint16_t(req.size()));
  for (size_t i = 0; i < excluded.size(); ++i)
    std::copy(excluded[i].begin(), excluded[i].end(), req.begin() + 8 + kKeySize * i);
  return req;
}

// The key always sits at byte 8 and the payload directly behind the query header. As in a search
// request, the length covers the whole message: a query without payload is 20 bytes long and says
// 20.
Bytes Query(uint8_t command, const Key& key, const Bytes& payload = {}) {
  Bytes req(kQueryHeaderSize + payload.size());
  req[0] = command;
  kit::PutU16BE(req.data() + 2, uint16_t(req.size()));
  std::copy(key.begin(), key.end(), req.begin() + 8);
  std::copy(payload.begin(), payload.end(), req.begin() + kQueryHeaderSize);
  return req;
}

// The value goes out little-endian although the length in the header is big-endian: on = 1 becomes
// the payload 01 00.
Bytes Locate(const Key& key, uint16_t on) {
  uint8_t v[2];
  kit::PutU16LE(v, on);
  return Query(2, key, {v[0], v[1]});
}

// The search reply written out by hand from its byte layout.
Bytes SearchReply(const ModuleConfig& m, uint32_t address) {
  // A reply carries the request's command with the top bit set, so 1 becomes 0x81. The length 24
  // is 8 bytes of header, 4 of ap_id, 2 of model code, 6 of MAC and 4 of address.
  Bytes r = {0x81, 0, 0, 24, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) r.push_back(uint8_t(m.ap_id >> (8 * i)));
  r.push_back(uint8_t(m.model_code));
  r.push_back(uint8_t(m.model_code >> 8));
  r.insert(r.end(), m.mac.begin(), m.mac.end());
  // The address is held in network order, so on a little-endian host taking the low byte first
  // yields the bytes in dotted order.
  for (int i = 0; i < 4; ++i) r.push_back(uint8_t(address >> (8 * i)));
  return r;
}

class SimulatorTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so tests may use the network, the
  // simulator and the socket without checking them again.
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    sim_ = std::make_unique<Simulator>(net_.NamespaceFd(Side::kSim));
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    ASSERT_TRUE(pc_.ok());
    // The marker answers every broadcast too: it is there from the start, so that it answers
    // each one (it is never counted) and cannot join in the middle of one.
    marker_ = Add(9999, kMarker);
  }

  // The returned index is used for configs_ as well as for the simulator, so both lists must grow
  // in step. A test that needs a special config pushes it to configs_ itself and passes the same
  // entry to AddModule. The marker is added first and holds index 0; a test's first module gets 1.
  // Adding may move the elements of configs_, so take references to them only after the last Add.
  int Add(int n, uint32_t address) {
    configs_.push_back(MakeModule(n, address));
    return sim_->AddModule(configs_.back());
  }

  // Every datagram that arrives before the reply to a locate for a marker module sent now: the
  // simulator answers in order, so this collects all answers to what was sent before.
  std::vector<Datagram> CollectUntilMarker(PcSocket& pc) {
    // This locate enters the simulator's request log like any other. A test that reads the log
    // after collecting has to look at its first entries or filter by destination.
    pc.Send(kMarker, Locate(KeyOf(configs_[marker_]), 0));
    std::vector<Datagram> got;
    while (auto d = pc.Receive()) {
      // The marker also answers broadcast searches, with 0x81. Those replies must neither end the
      // loop nor reach the caller; the locate reply 0x82 is what ends it.
      if (d->from == kMarker && d->bytes[0] == 0x82) return got;
      if (d->from != kMarker) got.push_back(*d);
    }
    // Reached when Receive runs into its deadline. The failure is non-fatal because a function
    // that returns a value cannot use ASSERT; the caller goes on with what was collected so far.
    ADD_FAILURE() << "no reply from the marker module";
    return got;
  }

  // A TCP connection to port 4900 of the address.
  static kit::UniqueFd ConnectSession(uint32_t address) {
    kit::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSessionPort);
    to.sin_addr.s_addr = address;
    // EXPECT rather than ASSERT, since the function returns a value. On failure the caller still
    // gets the descriptor, and its first send or recv then fails.
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
  }

  static constexpr uint32_t kMarker = testnet::Ipv4(10, 77, 9, 254);

  // The order of the members matters: pc_ binds to its link in its constructor, so the network
  // must already exist by then, and destruction runs the other way round, socket first and network
  // last.
  testnet::TestNetwork net_;
  std::unique_ptr<Simulator> sim_;  // goes before the network
  PcSocket pc_;
  std::vector<ModuleConfig> configs_;
  int marker_ = -1;
};

TEST(ModuleKeyTest, KeyIsApIdModelAndMacLittleEndian) {
  // Worked out for module 5: ap_id 0x80001005 gives 05 10 00 80, model code 0x8005 gives 05 80,
  // and the six MAC bytes follow in their written order.
  Key expected = {0x05, 0x10, 0x00, 0x80, 0x05, 0x80, 0x02, 0x4d, 0x53, 0x00, 0x00, 0x05};
  EXPECT_EQ(KeyOf(MakeModule(5, 0)), expected);
}

TEST_F(SimulatorTest, ModulesInsideAndOutsideTheSubnetAnswerTheSearch) {
  int inside = Add(1, testnet::InsideAddress(0));
  int outside = Add(2, testnet::OutsideAddress(0));
  configs_.push_back(MakeModule(3, testnet::InsideAddress(1)));
  // The module still sends from its real address; just the address field inside the reply changes.
  // That is why the replies are looked up by source below, while the expected bytes hold
  // 192.168.5.5.
  configs_.back().reported_address = testnet::Ipv4(192, 168, 5, 5);
  int renamed = sim_->AddModule(configs_.back());
  configs_.push_back(MakeModule(4, testnet::InsideAddress(2)));
  // Zero is a value to report, not a request for the default: the reply is expected to carry
  // 0.0.0.0.
  configs_.back().reported_address = 0;
  int unaddressed = sim_->AddModule(configs_.back());

  ASSERT_TRUE(pc_.Send(testnet::kBroadcast, SearchRequest()));
  std::map<uint32_t, Bytes> replies;
  // emplace reports false for a source already seen, so a module that answers twice fails here.
  for (auto d : CollectUntilMarker(pc_)) EXPECT_TRUE(replies.emplace(d.from, d.bytes).second);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[configs_[inside].address], SearchReply(configs_[inside], configs_[inside].address));
  EXPECT_EQ(replies[configs_[outside].address],
            SearchReply(configs_[outside], configs_[outside].address));
  EXPECT_EQ(replies[configs_[renamed].address],
            SearchReply(configs_[renamed], testnet::Ipv4(192, 168, 5, 5)));
  EXPECT_EQ(replies[configs_[unaddressed].address], SearchReply(configs_[unaddressed], 0));

  // The refresh request by unicast; pc0 resolves the AnyIP address by ARP, answered by sim0.
  ASSERT_TRUE(pc_.Send(configs_[inside].address, SearchRequest()));
  auto d = pc_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, SearchReply(configs_[inside], configs_[inside].address));
  std::string neigh =
      net_.Ip(Side::kPc, "-4 neigh show " + testnet::Dotted(configs_[inside].address)).output;
  EXPECT_NE(neigh.find(net_.LinkMac(Side::kSim, testnet::kSimLink)), std::string::npos) << neigh;

  // Outside the subnet: host route and static neighbour entry to the module's MAC, as the
  // library adds them.
  const ModuleConfig& out = configs_[outside];
  // The static neighbour entry below makes the PC send frames to the module's MAC without asking
  // by ARP, so the sim side needs a link with that MAC before the request goes out.
  ASSERT_FALSE(net_.AddModuleMac(out.mac.data()).empty()) << net_.error();
  // Six pairs of hex digits, five colons and the terminating zero: 12 + 5 + 1 = 18.
  char mac[18];
  std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", out.mac[0], out.mac[1],
                out.mac[2], out.mac[3], out.mac[4], out.mac[5]);
  const std::string ip = testnet::Dotted(out.address);
  ASSERT_TRUE(net_.Ip(Side::kPc, "route add " + ip + "/32 dev pc0").ok());
  ASSERT_TRUE(net_.Ip(Side::kPc, "neigh replace " + ip + " lladdr " + mac +
                                     " dev pc0 nud permanent")
                  .ok());
  ASSERT_TRUE(pc_.Send(out.address, SearchRequest()));
  d = pc_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->from, out.address);
  EXPECT_EQ(d->bytes, SearchReply(out, out.address));
}

TEST_F(SimulatorTest, ModulesInTheExclusionListStaySilent) {
  int m[3];
  for (int i = 0; i < 3; ++i) m[i] = Add(i, testnet::InsideAddress(i));
  // A key that belongs to no module here, put first in the list, so that the match is found only
  // if the simulator reads on to the second entry.
  Key stranger = KeyOf(MakeModule(77, 0));
  ASSERT_TRUE(pc_.Send(testnet::kBroadcast, SearchRequest({stranger, KeyOf(configs_[m[1]])})));
  // A multiset keeps duplicates, so a module that answers twice does not pass as one that answers
  // once.
  std::multiset<uint32_t> from;
  for (auto d : CollectUntilMarker(pc_)) from.insert(d.from);
  EXPECT_EQ(from, (std::multiset<uint32_t>{configs_[m[0]].address, configs_[m[2]].address}));

  // The refresh of an excluded key by unicast: silent as well.
  ASSERT_TRUE(pc_.Send(configs_[m[1]].address, SearchRequest({KeyOf(configs_[m[1]])})));
  EXPECT_TRUE(CollectUntilMarker(pc_).empty());
}

TEST_F(SimulatorTest, BroadcastIsAnsweredOnceDespiteMacvlans) {
  std::multiset<uint32_t> expected;
  for (int i = 0; i < 2; ++i) {
    int m = Add(i, testnet::OutsideAddress(i));
    expected.insert(configs_[m].address);
    ASSERT_FALSE(net_.AddModuleMac(configs_[m].mac.data()).empty()) << net_.error();
  }
  // A MAC of no module, which gives one more macvlan on which a copy of the broadcast can turn up.
  const uint8_t spare[6] = {0x02, 0x99, 0, 0, 0, 1};
  ASSERT_FALSE(net_.AddModuleMac(spare).empty()) << net_.error();

  ASSERT_TRUE(pc_.Send(testnet::kBroadcast, SearchRequest()));
  std::vector<Datagram> got = CollectUntilMarker(pc_);
  // Copies on the macvlans are delivered late by the kernel: give strays time to show.
  while (auto d = pc_.Receive(std::chrono::milliseconds(300))) got.push_back(*d);
  std::multiset<uint32_t> from;
  for (const auto& d : got) {
    // The late loop above does not filter, so replies of the marker are left out here.
    if (d.from != kMarker) from.insert(d.from);
  }
  EXPECT_EQ(from, expected);
  int broadcasts = 0;
  // The log also holds the marker's locate, which has a unicast destination and so does not count.
  // However many links receive the broadcast, it must be logged once.
  for (const Request& r : sim_->Requests()) broadcasts += r.destination == testnet::kBroadcast;
  EXPECT_EQ(broadcasts, 1);
}

TEST_F(SimulatorTest, RequestLogTellsModuleBytesAndAddresses) {
  int m = Add(0, testnet::InsideAddress(0));
  Bytes locate = Locate(KeyOf(configs_[m]), 1);
  ASSERT_TRUE(pc_.Send(configs_[m].address, locate));
  ASSERT_TRUE(pc_.Send(testnet::kBroadcast, SearchRequest()));
  // No reply is read in this test, so it has to wait until the simulator has logged both requests.
  ASSERT_TRUE(sim_->WaitForRequests(2, testnet::kReplyDeadline));
  std::vector<Request> log = sim_->Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].module, m);
  EXPECT_EQ(log[0].bytes, locate);
  EXPECT_EQ(log[0].source, testnet::kPcAddress);
  EXPECT_EQ(log[0].source_port, pc_.port());
  EXPECT_EQ(log[0].destination, configs_[m].address);
  // A broadcast is addressed to no single module and is logged once with index -1.
  EXPECT_EQ(log[1].module, -1);
  EXPECT_EQ(log[1].destination, testnet::kBroadcast);
  sim_->ClearRequests();
  EXPECT_TRUE(sim_->Requests().empty());
}

TEST_F(SimulatorTest, LocateKeepsTheLastValueForTheMatchingKeyOnly) {
  int m = Add(0, testnet::InsideAddress(0));
  // -1 means that no locate has arrived yet, as distinct from 0 for one that switched it off.
  EXPECT_EQ(sim_->LocateState(m), -1);
  Key key = KeyOf(configs_[m]);
  // Ending on 1 matters for the last check: the locate with a foreign key carries 0, so it would
  // show in the state if it were accepted.
  for (uint16_t on : {1, 0, 1}) {
    ASSERT_TRUE(pc_.Send(configs_[m].address, Locate(key, on)));
    auto d = pc_.Receive();
    ASSERT_TRUE(d);
    // The reply to a locate repeats the key and has no payload: 8 + 12 = 20 bytes.
    Bytes header = {0x82, 0, 0, 20, 0, 0, 0, 0};
    header.insert(header.end(), key.begin(), key.end());
    EXPECT_EQ(d->bytes, header);
    EXPECT_EQ(sim_->LocateState(m), on);
  }
  // Another module's key at this module's address: ignored.
  ASSERT_TRUE(pc_.Send(configs_[m].address, Locate(KeyOf(MakeModule(1, 0)), 0)));
  EXPECT_TRUE(CollectUntilMarker(pc_).empty());
  EXPECT_EQ(sim_->LocateState(m), 1);
}

TEST_F(SimulatorTest, PayloadTableAnswersCommandsWithoutARowAndBadLengthsAreDropped) {
  configs_.push_back(MakeModule(0, testnet::InsideAddress(0)));
  configs_.back().settings.payloads[0x7A] = {1, 2, 3};
  int m = sim_->AddModule(configs_.back());
  Key key = KeyOf(configs_[m]);
  Bytes request = Query(0x7A, key);
  ASSERT_TRUE(pc_.Send(configs_[m].address, request));
  Bytes wrong_length = request;
  // The header now claims 21 bytes while the datagram has 20.
  wrong_length[3] = 21;
  ASSERT_TRUE(pc_.Send(configs_[m].address, wrong_length));
  ASSERT_TRUE(pc_.Send(configs_[m].address, Query(0x7B, key)));  // no row, no payload
  std::vector<Datagram> got = CollectUntilMarker(pc_);
  ASSERT_EQ(got.size(), 1u);
  // 0x7A with the top bit set is 0xFA, and the length is 20 bytes up to the end of the key plus 3
  // of payload.
  Bytes expected = {0xFA, 0, 0, 23, 0, 0, 0, 0};
  expected.insert(expected.end(), key.begin(), key.end());
  expected.insert(expected.end(), {1, 2, 3});
  EXPECT_EQ(got[0].bytes, expected);
}

// Misbehaviours that change what arrives for one refresh request.
TEST_F(SimulatorTest, MisbehavioursShowInWhatArrives) {
  int m = Add(0, testnet::InsideAddress(0));
  const uint32_t address = configs_[m].address;
  const Bytes real = SearchReply(configs_[m], address);
  // Applies a change to a copy, so that real stays the correct reply for the other cases.
  auto with = [&](auto change) {
    Bytes b = real;
    change(b);
    return b;
  };
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::vector<std::pair<uint32_t, Bytes>> expected;  // source and bytes, in order
  };
  Behaviour plain, silent, status, command, sequence, shorter, source, thrice;
  silent.silent = true;
  status.status = 7;
  command.foreign = Foreign::kOtherCommand;
  sequence.foreign = Foreign::kOtherSequence;
  shorter.foreign = Foreign::kShort;
  source.foreign = Foreign::kOtherSource;
  thrice.repeat = 3;
  // In the foreign cases the odd datagram comes in front of the real reply, not in its place, so
  // two are expected and their order counts. The short one is the first 20 bytes of the 24, with
  // the header still saying 24.
  const Case cases[] = {
      {"plain", plain, {{address, real}}},
      {"silent", silent, {}},
      {"status", status, {{address, with([](Bytes& b) { b[1] = 7; })}}},
      {"other command", command, {{address, with([](Bytes& b) { b[0] = 0x82; })}, {address, real}}},
      {"other sequence", sequence, {{address, with([](Bytes& b) { b[4] = 1; })}, {address, real}}},
      {"short", shorter, {{address, Bytes(real.begin(), real.begin() + 20)}, {address, real}}},
      {"other source", source, {{testnet::kSimAddress, real}, {address, real}}},
      {"three times", thrice, {{address, real}, {address, real}, {address, real}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->SetBehaviour(m, c.behaviour);
    // Empties the log, so that its first entry below is this round's request and not one from the
    // case before.
    sim_->ClearRequests();
    ASSERT_TRUE(pc_.Send(address, SearchRequest()));
    std::vector<std::pair<uint32_t, Bytes>> got;
    for (auto& d : CollectUntilMarker(pc_)) got.emplace_back(d.from, d.bytes);
    EXPECT_EQ(got, c.expected);
    // Holds for the silent module too: a request is logged whether or not it is answered.
    ASSERT_FALSE(sim_->Requests().empty());
    EXPECT_EQ(sim_->Requests()[0].module, m);
  }
}

TEST_F(SimulatorTest, IgnoreFirstAnswersOnlyTheResend) {
  int m = Add(0, testnet::InsideAddress(0));
  Behaviour b;
  b.ignore_first = 2;
  sim_->SetBehaviour(m, b);
  for (int send = 1; send <= 3; ++send) {
    SCOPED_TRACE(send);
    ASSERT_TRUE(pc_.Send(configs_[m].address, SearchRequest()));
    // With ignore_first = 2, sends 1 and 2 bring nothing and send 3 brings one reply.
    EXPECT_EQ(CollectUntilMarker(pc_).size(), send == 3 ? 1u : 0u);
  }
  // Ignored requests count as well, while the marker's locates count for the marker.
  EXPECT_EQ(sim_->GetModule(m).requests, 3);
}

TEST_F(SimulatorTest, DelayedReplyComesAfterLaterOnes) {
  int m = Add(0, testnet::InsideAddress(0));
  Behaviour b;
  // Must be well above one round trip to the marker, whose reply has to overtake the delayed one
  // for the first collection to be empty.
  b.delay = std::chrono::milliseconds(200);
  sim_->SetBehaviour(m, b);
  ASSERT_TRUE(pc_.Send(configs_[m].address, SearchRequest()));
  EXPECT_TRUE(CollectUntilMarker(pc_).empty());
  auto d = pc_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->from, configs_[m].address);
}

TEST_F(SimulatorTest, BroadcastReplyGoesToTheSendersPort) {
  int m = Add(0, testnet::OutsideAddress(0));
  Behaviour b;
  b.broadcast_reply = true;
  sim_->SetBehaviour(m, b);
  ASSERT_TRUE(pc_.Send(testnet::kBroadcast, SearchRequest()));
  std::vector<Datagram> got = CollectUntilMarker(pc_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, configs_[m].address);
  // The reply is sent to the broadcast address but to the sender's port. The socket receives it
  // because it is bound to any address.
  EXPECT_EQ(got[0].to, testnet::kBroadcast);
  EXPECT_EQ(got[0].bytes, SearchReply(configs_[m], configs_[m].address));
}

TEST_F(SimulatorTest, SecondLinkReachesTheSameModules) {
  ASSERT_TRUE(net_.AddSecondLink()) << net_.error();
  // The marker is among the expected sources because this test reads from pc1 directly.
  // CollectUntilMarker would send its locate through pc_, and the loop over the log at the end
  // expects kPcAddress2 as the source of each request.
  std::set<uint32_t> expected = {kMarker, configs_[Add(0, testnet::InsideAddress(0))].address,
                                 configs_[Add(1, testnet::SecondLinkAddress(0))].address};
  PcSocket pc1(testnet::kPcLink2);
  ASSERT_TRUE(pc1.ok());
  ASSERT_TRUE(pc1.Send(testnet::kBroadcast, SearchRequest()));
  std::set<uint32_t> from;
  while (from.size() < expected.size()) {
    auto d = pc1.Receive();
    ASSERT_TRUE(d);
    from.insert(d->from);
  }
  EXPECT_EQ(from, expected);
  for (const Request& r : sim_->Requests()) EXPECT_EQ(r.source, testnet::kPcAddress2);
}

TEST_F(SimulatorTest, SixHundredModulesAnswerOneBroadcast) {
  constexpr int kModules = 600;
  for (int i = 0; i < kModules; ++i) Add(i, testnet::InsideAddress(i));
  ASSERT_TRUE(pc_.Send(testnet::kBroadcast, SearchRequest()));
  // Whole replies are compared, so a repeated one does not bring the count any nearer to 600.
  std::set<Bytes> replies;
  while (replies.size() < size_t(kModules)) {
    auto d = pc_.Receive();
    ASSERT_TRUE(d) << replies.size() << " replies";
    EXPECT_EQ(d->bytes.size(), size_t(kSearchReplySize));
    if (d->from != kMarker) replies.insert(d->bytes);
  }
  // Indices run on from the marker, so this is the last module added. The one broadcast counts
  // once for it.
  EXPECT_EQ(sim_->GetModule(marker_ + kModules).requests, 1);
}

TEST_F(SimulatorTest, SessionHandlerAnswersOnTheModulesAddress) {
  int m = Add(0, testnet::InsideAddress(0));
  sim_->SetSessionHandler(7, [](Session& s, Module& module, std::span<const uint8_t> request) {
    Bytes reply(request.begin(), request.end());
    // The index is 1 here, after the marker, so this byte becomes 2 and differs from the 1 in the
    // request.
    reply[1] = uint8_t(s.module + 1);
    reply.push_back(uint8_t(module.config.ap_id));
    // Unlike in the UDP messages, the length leaves out the header: 8 bytes of reply minus 4 give
    // 4.
    kit::PutU16BE(reply.data() + 2, uint16_t(reply.size() - kSessionHeaderSize));
    return std::optional<Bytes>(reply);
  });
  kit::UniqueFd session = ConnectSession(configs_[m].address);
  // The request in two writes: the module waits for all the bytes its header names.
  const uint8_t first[] = {7, 1, 0, 3, 'a'};
  const uint8_t rest[] = {'b', 'c'};
  ASSERT_EQ(::send(session.get(), first, sizeof first, MSG_NOSIGNAL), ssize_t(sizeof first));
  ASSERT_EQ(::send(session.get(), rest, sizeof rest, MSG_NOSIGNAL), ssize_t(sizeof rest));
  uint8_t reply[16];
  size_t have = 0;
  // TCP may hand over the reply in pieces, so read on until all 8 bytes, header and payload, are
  // there.
  while (have < 8) {
    ssize_t n = ::recv(session.get(), reply + have, sizeof reply - have, 0);
    ASSERT_GT(n, 0);
    have += size_t(n);
  }
  EXPECT_EQ(Bytes(reply, reply + have), (Bytes{7, uint8_t(m + 1), 0, 4, 'a', 'b', 'c', 0x00}));

  // No module at the address: the connection is closed at once.
  kit::UniqueFd stray = ConnectSession(testnet::InsideAddress(100));
  // recv returning 0 is an orderly close by the peer. The connection itself still succeeds, as
  // ConnectSession checks.
  EXPECT_EQ(::recv(stray.get(), reply, sizeof reply, 0), 0);
}

TEST_F(SimulatorTest, SessionFloodAnswersWithRepliesOfAnotherCommandOnly) {
  int m = Add(0, testnet::InsideAddress(0));
  const auto interval = std::chrono::milliseconds(20);
  // One reply every 20 ms for 200 ms makes the ten that are expected below.
  sim_->SetBehaviour(m, Behaviour{.session_flood = {.command = 2, .interval = interval,
                                                    .length = 10 * interval}});
  kit::UniqueFd session = ConnectSession(configs_[m].address);
  const uint8_t nonce_request[] = {0, 1, 0, 0};
  ASSERT_EQ(::send(session.get(), nonce_request, sizeof nonce_request, MSG_NOSIGNAL), 4);
  // Ten replies of command 2, and nothing once the flood is over: no nonce either.
  Bytes ten;
  for (int i = 0; i < 10; ++i) ten.insert(ten.end(), {2, 1, 0, 0});
  Bytes got;
  for (;;) {
    // Until the 40 bytes are complete, a slow machine gets the long deadline. After that, 200 ms
    // of silence end the loop, and an eleventh reply or a late nonce within that time would make
    // the comparison fail.
    const std::chrono::milliseconds wait =
        got.size() < ten.size() ? testnet::kReplyDeadline : 10 * interval;
    pollfd p{session.get(), POLLIN, 0};
    if (::poll(&p, 1, int(wait.count())) != 1) break;
    uint8_t buf[64];
    ssize_t n = ::recv(session.get(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, ten);
  // The nonce request is recorded although it was never answered.
  EXPECT_EQ(sim_->GetModule(m).session_requests.size(), 1u);
}

}  // namespace
}  // namespace modsim
