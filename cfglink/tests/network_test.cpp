// The search, the record refresh, locate and the reachability steps against simulated modules in
// the private test network.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cfglink.h"
#include "common/byteorder.h"
#include "testing/modsim.h"
#include "testing/testnet.h"

using modsim::Behaviour;
using modsim::Foreign;
using modsim::MakeModule;
using modsim::Simulator;
using testnet::Dotted;
using testnet::InsideAddress;
using testnet::OutsideAddress;
using testnet::Side;
using testnet::TestNetwork;

namespace {

// What SearchProc saw: the records, and a null entry after each round.
std::vector<std::unique_ptr<DSINFO>> g_seen;
// Copies each record, so the tests can read it after the search has returned, and stores null for
// a call without a record. It returns 1 for both; StopAtFirst below covers the answer 0, which
// aborts the search.
int Collect(const DSINFO* rec) {
  g_seen.push_back(rec ? std::make_unique<DSINFO>(*rec) : nullptr);
  return 1;
}
// Drops the null entries but keeps the order in which the modules were reported; the
// exclusion-list test compares its keys by that order.
std::vector<DSINFO> Found() {
  std::vector<DSINFO> out;
  for (const auto& r : g_seen)
    if (r) out.push_back(*r);
  return out;
}
// Each comparison adds 0 or 1, so n is the number of null entries in g_seen.
int NullCalls() {
  int n = 0;
  for (const auto& r : g_seen) n += r == nullptr;
  return n;
}

class Network : public ::testing::Test {
 protected:
  // The order matters: the simulator opens its sockets through the namespace of net_, so the
  // network has to be up first. A failed ASSERT here keeps gtest from running the test body.
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    sim_ = std::make_unique<Simulator>(net_.NamespaceFd(Side::kSim));
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    // g_seen is a global and outlives the fixture object, so the records of the test before would
    // still be in it.
    g_seen.clear();
    // A time-out of 100 ms and 2 rounds. The setting takes no handle and so holds for the whole
    // process; setting it here undoes the 300 ms or 5 rounds that some tests choose.
    dsc_SetSearchOpt(100, 2);
  }
  void TearDown() override {
    // The tests don't keep track of their handles. Going through every possible number gives the
    // next test an empty handle table.
    for (int h = 0; h < DSC_MAX_HANDLES; ++h) dsc_Detach(h);
    sim_.reset();
  }

  // Returns the simulator's index of the module, which GetModule, SetBehaviour and LocateState
  // take. A test that only searches passes false; one that sends queries needs the MAC to exist on
  // the simulated side, because the library may address the module by a neighbour entry with that
  // MAC.
  int Add(int n, uint32_t address, bool reachable_mac = true) {
    modsim::ModuleConfig m = MakeModule(n, address);
    if (reachable_mac) {
      EXPECT_FALSE(net_.AddModuleMac(m.mac.data()).empty());
    }
    return sim_->AddModule(m);
  }

  // Uses EXPECT because ASSERT can't be used in a function that returns a value; after a failed
  // attach the caller goes on with whatever h holds. The time-out is 200 ms with up to 3 sends,
  // and tests that count sends or wait for a time-out set their own.
  DeviceHandle Attach(const DSINFO& rec) {
    DeviceHandle h = -1;
    EXPECT_EQ(dsc_Attach(&rec, &h), DSC_OK);
    dsc_LibSetTimeout(h, 200, 3);
    return h;
  }

  // The search requests the simulator received, in order.
  std::vector<modsim::Bytes> SearchRequests() const {
    // The first byte of a request is its command: 1 is the search, 2 is locate. The test for empty
    // comes first, so that an empty datagram is not indexed.
    std::vector<modsim::Bytes> out;
    for (const auto& r : sim_->Requests())
      if (!r.bytes.empty() && r.bytes[0] == 1) out.push_back(r.bytes);
    return out;
  }

  std::string Pc(const std::string& ip_args) const { return net_.Ip(Side::kPc, ip_args).output; }

  // Declared before sim_ and so destroyed after it: the simulator works inside a namespace that
  // belongs to this object.
  TestNetwork net_;
  std::unique_ptr<Simulator> sim_;
};

TEST_F(Network, BroadcastSearchFindsEveryModuleOnceAndExcludesThemLater) {
  int inside = Add(1, InsideAddress(0), false);
  int outside = Add(2, OutsideAddress(0), false);
  ASSERT_EQ(dsc_EnumSearch(0, Collect), DSC_OK);
  std::vector<DSINFO> found = Found();
  ASSERT_EQ(found.size(), 2u);
  // A round found the two; two more rounds follow (the counter restarts at 1), each ending with a
  // null call.
  EXPECT_EQ(NullCalls(), 2);
  for (const DSINFO& rec : found) {
    // The order of the two replies is not fixed, so the module is chosen by the address in the
    // record.
    modsim::ModuleConfig m = sim_->GetModule(rec.device_ip == InsideAddress(0) ? inside : outside).config;
    EXPECT_EQ(rec.ap_id, m.ap_id);
    EXPECT_EQ(rec.model_id, m.model_code);
    EXPECT_EQ(0, std::memcmp(rec.mac, m.mac.data(), 6));
    EXPECT_EQ(rec.reply_address, m.address);
    EXPECT_EQ(rec.local_address, testnet::kPcAddress);
    // A broadcast search leaves the flags at 0. A unicast search sets DSINFO_FLAG_UNICAST, and
    // later queries on such a record go without the temporary route and neighbour entries.
    EXPECT_EQ(rec.flags, 0);
    EXPECT_EQ(rec.reserved1, 0);
  }
  // The first request lists no key; the later ones list both modules' keys.
  auto requests = SearchRequests();
  // An ASSERT, since the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  // Command 1, a zero byte, the total length 8 in big-endian order, then four zero bytes: a header
  // with nothing behind it.
  EXPECT_EQ(requests[0], (modsim::Bytes{1, 0, 0, 8, 0, 0, 0, 0}));
  // A key takes 12 bytes, so two keys behind the 8-byte header give 32 bytes, the same number as
  // in the length field.
  ASSERT_EQ(requests[1].size(), 8u + 24u);
  EXPECT_EQ(kit::GetU16BE(requests[1].data() + 2), 32);
  for (int m : {inside, outside}) {
    // The keys start at offsets 8 and 20. Which module is in which slot depends on the order of
    // the replies, so both slots are compared.
    auto key = modsim::KeyOf(sim_->GetModule(m).config);
    bool listed = false;
    for (int i = 0; i < 2; ++i)
      listed |= std::equal(key.begin(), key.end(), requests[1].begin() + 8 + 12 * i);
    EXPECT_TRUE(listed) << m;
  }
}

TEST_F(Network, TargetZeroAndAllOnesBothBroadcast) {
  Add(1, InsideAddress(0), false);
  for (uint32_t target : {0u, 0xFFFFFFFFu}) {
    g_seen.clear();
    // Without this, Requests()[0] in the second pass would still be the request of the first.
    sim_->ClearRequests();
    ASSERT_EQ(dsc_EnumSearch(target, Collect), DSC_OK);
    EXPECT_EQ(Found().size(), 1u);
    ASSERT_FALSE(sim_->Requests().empty());
    EXPECT_EQ(sim_->Requests()[0].destination, testnet::kBroadcast);
  }
}

TEST_F(Network, ModuleThatAnswersEveryRoundIsReportedOnce) {
  // Three replies to every request: the copies are ignored.
  int m = Add(1, InsideAddress(0), false);
  sim_->SetBehaviour(m, Behaviour{.repeat = 3});
  dsc_SetSearchOpt(100, 3);
  ASSERT_EQ(dsc_EnumSearch(0, Collect), DSC_OK);
  EXPECT_EQ(Found().size(), 1u);
}

TEST_F(Network, RepeatedReplyOfAFoundModuleDoesNotExtendTheRound) {
  // A host re-sends the module's search reply every 80 ms for 3 s (time-out 100 ms, 2 rounds):
  // each round still ends 100 ms after its start or its last new module.
  int m = Add(1, InsideAddress(0), false);
  // Shared with the resender thread, which reads it between two sends while this thread writes it.
  std::atomic<bool> stop{false};
  std::thread resender([&] {
    // The reply is built from the bytes of a real request and goes to its source port, so the
    // thread can't start before the search has sent one. If none comes within 5 s it gives up and
    // the join below still returns.
    if (!sim_->WaitForRequests(1, std::chrono::seconds(5))) return;
    modsim::Request first = sim_->Requests()[0];
    uint32_t ip = InsideAddress(0);
    modsim::Bytes reply = modsim::MakeReply(
        sim_->GetModule(m).config, first.bytes,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&ip), 4));
    // 40 sends 80 ms apart last 3.2 s, far longer than the search should take; the flag ends the
    // loop early.
    for (int i = 0; i < 40 && !stop; ++i) {
      sim_->SendDatagram(m, first.source, first.source_port, reply);
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
  });
  auto start = std::chrono::steady_clock::now();
  // EXPECT and not ASSERT: an early return would destroy a thread that has not been joined, and
  // that ends the process.
  EXPECT_EQ(dsc_EnumSearch(0, Collect), DSC_OK);
  auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  resender.join();
  EXPECT_EQ(Found().size(), 1u);
  EXPECT_EQ(NullCalls(), 2);
  // The repeats come every 80 ms, inside the 100 ms time-out. If each one restarted the wait, the
  // search would last about as long as the resender, over 3 s; two rounds of 100 ms stay well
  // below this limit.
  EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST_F(Network, ReplyByBroadcastAndReportedAddressZero) {
  int by_broadcast = Add(1, InsideAddress(0), false);
  sim_->SetBehaviour(by_broadcast, Behaviour{.broadcast_reply = true});
  modsim::ModuleConfig silent_ip = MakeModule(2, InsideAddress(1));
  // The reply's payload names address 0, while the datagram still comes from InsideAddress(1).
  // This separates device_ip, taken from the payload, from reply_address, taken from the sender.
  silent_ip.reported_address = 0;
  sim_->AddModule(silent_ip);
  ASSERT_EQ(dsc_EnumSearch(0, Collect), DSC_OK);
  auto found = Found();
  ASSERT_EQ(found.size(), 2u);
  for (const DSINFO& rec : found) {
    // The records are told apart by ap_id, as device_ip is 0 in one of them.
    if (rec.ap_id == sim_->GetModule(by_broadcast).config.ap_id) {
      EXPECT_EQ(rec.reply_address, InsideAddress(0));
      EXPECT_EQ(rec.device_ip, InsideAddress(0));
    } else {
      EXPECT_EQ(rec.device_ip, 0u);
      EXPECT_EQ(rec.reply_address, InsideAddress(1));  // the reply's source
    }
  }
}

// Every module reported once, in the order of the replies.
void ExpectDistinct(const std::vector<DSINFO>& found) {
  // Sorts a copy of the ids, because std::unique finds only equal neighbours. If it removes
  // nothing, it returns end() and no id came twice.
  std::vector<uint32_t> ids;
  for (const DSINFO& rec : found) ids.push_back(rec.ap_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

TEST_F(Network, ExclusionListHoldsTheFirst256Keys) {
  for (int i = 0; i < 300; ++i) Add(i, InsideAddress(i), false);
  // The longer time-out leaves room for 300 replies to one request.
  dsc_SetSearchOpt(300, 2);
  ASSERT_EQ(dsc_EnumSearch(0, Collect), DSC_OK);
  auto found = Found();
  EXPECT_EQ(found.size(), 300u);
  ExpectDistinct(found);
  // The second round lists the first 256 found; the other 44 answer again and are ignored.
  auto requests = SearchRequests();
  ASSERT_GE(requests.size(), 2u);
  // 8 + 12 * 256 = 3080 bytes, or 0x0C08 in the length field. With all 300 keys it would be 3608.
  ASSERT_EQ(requests[1].size(), 8u + 12u * 256u);
  EXPECT_EQ(kit::GetU16BE(requests[1].data() + 2), 8 + 12 * 256);
  for (int i = 0; i < 256; ++i) {
    const uint8_t* key = requests[1].data() + 8 + 12 * i;
    // A key is the ap_id in little-endian order at offset 0, two bytes of model id at 4 and the
    // MAC at 6. Entry i has to be the i-th module reported, not just one of those found.
    EXPECT_EQ(kit::GetU32LE(key), found[i].ap_id) << i;
    EXPECT_EQ(0, std::memcmp(key + 6, found[i].mac, 6)) << i;
  }
}

TEST_F(Network, The512thModuleEndsTheSearch) {
  for (int i = 0; i < 600; ++i) Add(i, InsideAddress(i), false);
  // Five rounds are allowed, so the single request and the missing null calls checked below can
  // only come from reaching the limit of 512.
  dsc_SetSearchOpt(300, 5);
  ASSERT_EQ(dsc_EnumSearch(0, Collect), DSC_OK);
  EXPECT_EQ(Found().size(), 512u);
  ExpectDistinct(Found());
  EXPECT_EQ(NullCalls(), 0);  // ended inside the first round
  EXPECT_EQ(SearchRequests().size(), 1u);
}

TEST_F(Network, UnicastSearchFindsTheModuleOrTimesOut) {
  int m = Add(1, OutsideAddress(0), false);
  // No module has this address, and for a unicast search silence is an error.
  ASSERT_EQ(dsc_EnumSearch(InsideAddress(7), Collect), DSC_ERR_TIMEOUT);
  EXPECT_TRUE(Found().empty());
  // Found() skips null entries but NullCalls() counts them, so those of the timed-out search must
  // not stay in the list.
  g_seen.clear();
  // A unicast search reaches a module outside the subnet only through a route; the user's route
  // stands in for what a host program would have.
  ASSERT_TRUE(net_.Ip(Side::kPc, "route add " + Dotted(OutsideAddress(0)) + "/32 dev pc0").ok());
  ASSERT_EQ(dsc_EnumSearch(OutsideAddress(0), Collect), DSC_OK);
  auto found = Found();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].flags, DSINFO_FLAG_UNICAST);
  EXPECT_EQ(found[0].ap_id, sim_->GetModule(m).config.ap_id);
  EXPECT_EQ(NullCalls(), 0);  // a unicast search ends with its module
}

// Gives 0 for a record and 1 for null, so only a module can stop the search, not the end of a
// round.
int StopAtFirst(const DSINFO* rec) { return rec == nullptr; }
TEST_F(Network, SearchProcReturningZeroForAModuleAborts) {
  Add(1, InsideAddress(0), false);
  EXPECT_EQ(dsc_EnumSearch(0, StopAtFirst), DSC_ERR_ABORTED);
}

TEST_F(Network, SearchThroughTwoLinks) {
  ASSERT_TRUE(net_.AddSecondLink());
  Add(1, InsideAddress(0), false);
  Add(2, testnet::SecondLinkAddress(0), false);
  ASSERT_EQ(dsc_EnumSearch(0, Collect), DSC_OK);
  auto found = Found();
  // A module that answers over both links still gives one record.
  ASSERT_EQ(found.size(), 2u);
  // Both links reach the whole LAN: a module's record names whichever PC address got its first
  // reply, and that is one of the PC's two.
  for (const DSINFO& rec : found)
    EXPECT_TRUE(rec.local_address == testnet::kPcAddress ||
                rec.local_address == testnet::kPcAddress2)
        << Dotted(rec.local_address);
}

// ---- queries: locate, record refresh, resends and filtering ----

DSINFO SearchOne(uint32_t address) {
  // Found() below must see this search alone, as some tests search more than once.
  g_seen.clear();
  EXPECT_EQ(dsc_EnumSearch(0, Collect), DSC_OK);
  for (const DSINFO& rec : Found())
    if (rec.reply_address == address) return rec;
  // Reports the failure without leaving the test, since a function with a result can't use FAIL.
  // The zeroed record only lets the caller go on to its own checks.
  ADD_FAILURE() << "module " << Dotted(address) << " not found";
  return DSINFO{};
}

TEST_F(Network, LocateOnAndOffInsideAndOutsideTheSubnet) {
  int n = 0;
  for (uint32_t address : {InsideAddress(3), OutsideAddress(3)}) {
    // The rising number gives the two modules different keys, so a request that carried the other
    // module's key would fail the comparison.
    int m = Add(++n, address);
    DeviceHandle h = Attach(SearchOne(address));
    // Drops the search requests; after this, index 0 is the locate that switches on and index 1
    // the one that switches off.
    sim_->ClearRequests();
    EXPECT_EQ(dsc_Locate(h, 1), DSC_OK) << Dotted(address);
    EXPECT_EQ(sim_->LocateState(m), 1);
    EXPECT_EQ(dsc_Locate(h, 0), DSC_OK);
    EXPECT_EQ(sim_->LocateState(m), 0);
    // The request: header with the module's key, then the value little-endian.
    auto requests = sim_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The length 22 is the 8-byte header, the 12-byte key and the 2-byte value.
    modsim::Bytes expected{2, 0, 0, 22, 0, 0, 0, 0};
    auto key = modsim::KeyOf(sim_->GetModule(m).config);
    expected.insert(expected.end(), key.begin(), key.end());
    expected.insert(expected.end(), {1, 0});
    EXPECT_EQ(requests[0].bytes, expected);
  }
}

TEST_F(Network, QueryResendsUntilAnswered) {
  int m = Add(1, InsideAddress(0));
  DeviceHandle h = Attach(SearchOne(InsideAddress(0)));
  struct Case {
    // The first number is the one given to dsc_LibSetTimeout. Both 0 and 1 mean a single send, and
    // 3 means at most three: with two requests ignored the third is answered, with three ignored
    // the query times out.
    int retries, ignored, result, sends;
  } cases[] = {{0, 0, DSC_OK, 1},          {0, 1, DSC_ERR_TIMEOUT, 1}, {1, 1, DSC_ERR_TIMEOUT, 1},
               {3, 2, DSC_OK, 3},          {3, 3, DSC_ERR_TIMEOUT, 3}};
  for (const Case& c : cases) {
    dsc_LibSetTimeout(h, 100, c.retries);
    sim_->SetBehaviour(m, Behaviour{.ignore_first = c.ignored});
    sim_->ClearRequests();
    EXPECT_EQ(dsc_Locate(h, 1), c.result) << c.retries << "/" << c.ignored;
    EXPECT_EQ(sim_->Requests().size(), size_t(c.sends)) << c.retries << "/" << c.ignored;
  }
}

TEST_F(Network, ErrorStatusIsATimeOutAndForeignDatagramsAreSkipped) {
  int m = Add(1, InsideAddress(0));
  DeviceHandle h = Attach(SearchOne(InsideAddress(0)));
  dsc_LibSetTimeout(h, 100, 2);
  // Sets the status byte of the reply. A reply with a status other than 0 does not count as an
  // answer, so the caller gets the same result as from a silent module.
  sim_->SetBehaviour(m, Behaviour{.status = 7});
  EXPECT_EQ(dsc_Locate(h, 1), DSC_ERR_TIMEOUT);
  for (Foreign f : {Foreign::kOtherCommand, Foreign::kOtherSequence, Foreign::kShort,
                    Foreign::kOtherSource}) {
    sim_->SetBehaviour(m, Behaviour{.foreign = f});
    // The module's own reply still arrives in addition to the foreign datagram, so the query must
    // pass over the one and take the other.
    EXPECT_EQ(dsc_Locate(h, 1), DSC_OK) << int(f);
  }
  // Answered only from another address (sim0's own): not the module's reply.
  sim_->SetBehaviour(m, Behaviour{.foreign = Foreign::kOtherSource, .repeat = 0});
  EXPECT_EQ(dsc_Locate(h, 1), DSC_ERR_TIMEOUT);
}

TEST_F(Network, RecordRefreshCompletesZeroFieldsAndRejectsAnotherModule) {
  int m = Add(1, InsideAddress(0));
  DSINFO found = SearchOne(InsideAddress(0));
  DeviceHandle h = Attach(found);
  // Only the two addresses are filled in. The fields left at 0 match any module and are completed
  // from the reply.
  DSINFO rec{};
  rec.reply_address = found.reply_address;
  rec.local_address = found.local_address;
  sim_->ClearRequests();
  ASSERT_EQ(dsc_GetDSINFO(h, &rec), DSC_OK);
  EXPECT_EQ(rec.ap_id, found.ap_id);
  EXPECT_EQ(rec.model_id, found.model_id);
  EXPECT_EQ(0, std::memcmp(rec.mac, found.mac, 6));
  EXPECT_EQ(rec.device_ip, found.device_ip);
  ASSERT_EQ(sim_->Requests().size(), 1u);
  // The refresh is a search request that lists no key, sent to the module's address and not to the
  // broadcast address.
  EXPECT_EQ(sim_->Requests()[0].bytes, (modsim::Bytes{1, 0, 0, 8, 0, 0, 0, 0}));
  EXPECT_EQ(sim_->Requests()[0].destination, InsideAddress(0));

  // Another module's values: -1, and the handle keeps its record (the next locate still reaches
  // the module). A record with another MAC is sent as found by unicast, since a neighbour entry
  // to a MAC that no module has would lose the request.
  DSINFO other_ap = found;
  // Flipping a bit gives a value that differs from the module's, whatever that is.
  other_ap.ap_id ^= 1;
  DSINFO other_mac = found;
  other_mac.mac[5] ^= 0xFF;
  other_mac.flags = DSINFO_FLAG_UNICAST;
  DSINFO other_model = found;
  other_model.model_id ^= 1;
  for (DSINFO* wrong : {&other_ap, &other_mac, &other_model}) {
    EXPECT_EQ(dsc_GetDSINFO(h, wrong), DSC_ERR_DEVICE);
    // Locate goes on and off again in each pass, so the state 1 checked below comes from this pass
    // and not from the one before.
    EXPECT_EQ(dsc_Locate(h, 1), DSC_OK);
    EXPECT_EQ(sim_->LocateState(m), 1);
    EXPECT_EQ(dsc_Locate(h, 0), DSC_OK);
  }
}

// ---- reachability entries ----

// Reads the PC's neighbour and route tables while a query waits for its reply.
struct Snapshot {
  std::string neigh, route;
};
// The callback is a plain function and can't capture, so its result and the network pass through
// globals. A test sets g_net and empties g_during before it starts the query.
Snapshot g_during;
const TestNetwork* g_net;
// Takes one snapshot per query. The space appended to the route text keeps it from being empty
// even if the table is, so later calls don't overwrite the first snapshot with a later state.
int TakeSnapshot(int, int, int, int) {
  if (g_during.route.empty()) {
    // Entries that the kernel learned by ARP are not permanent and are filtered out; what is left
    // was put there on purpose.
    g_during.neigh = g_net->Ip(Side::kPc, "-4 neigh show dev pc0 nud permanent").output;
    g_during.route = g_net->Ip(Side::kPc, "-4 route show").output + " ";
  }
  return 1;
}

TEST_F(Network, ModuleOutsideTheSubnetIsReachedThroughTemporaryEntries) {
  uint32_t address = OutsideAddress(5);
  int m = Add(5, address);
  DeviceHandle h = Attach(SearchOne(address));
  // The first module MAC added on the simulated side is on the link mod0; the temporary neighbour
  // entry has to point to it.
  std::string mac = net_.LinkMac(Side::kSim, "mod0");
  std::string before_route = Pc("-4 route show");
  EXPECT_EQ(before_route.find(Dotted(address)), std::string::npos);

  g_net = &net_;
  g_during = {};
  // Installed after the search and just before the locate, so the snapshot shows the tables during
  // that one query.
  dsc_LibSetProc(h, TakeSnapshot, 0);
  ASSERT_EQ(dsc_Locate(h, 1), DSC_OK);
  EXPECT_EQ(sim_->LocateState(m), 1);
  EXPECT_NE(g_during.neigh.find(Dotted(address) + " lladdr " + mac), std::string::npos)
      << g_during.neigh;
  // The protocol number 165 marks the library's own route. The tests below search for the same
  // text to show that no such route exists.
  EXPECT_NE(g_during.route.find(Dotted(address) + " dev pc0 proto 165 scope link metric 100"),
            std::string::npos)
      << g_during.route;

  // Afterwards both are gone again.
  EXPECT_EQ(Pc("-4 route show"), before_route);
  EXPECT_EQ(Pc("-4 neigh show dev pc0 nud permanent").find(Dotted(address)), std::string::npos);
}

TEST_F(Network, UsersOwnRouteSurvives) {
  uint32_t address = OutsideAddress(6);
  Add(6, address);
  DeviceHandle h = Attach(SearchOne(address));
  // The same destination as the library's temporary route, but with metric 50 where that one has
  // 100. The two can stand side by side, and removing the one must not take the other.
  ASSERT_TRUE(net_.Ip(Side::kPc, "route add " + Dotted(address) + "/32 dev pc0 metric 50").ok());
  EXPECT_EQ(dsc_Locate(h, 1), DSC_OK);
  std::string routes = Pc("-4 route show");
  EXPECT_NE(routes.find(Dotted(address) + " dev pc0 scope link metric 50"), std::string::npos)
      << routes;
  EXPECT_EQ(routes.find("proto 165"), std::string::npos) << routes;
}

TEST_F(Network, ModuleFoundByUnicastNeedsNoEntries) {
  uint32_t address = InsideAddress(9);
  Add(9, address);
  g_seen.clear();
  ASSERT_EQ(dsc_EnumSearch(address, Collect), DSC_OK);
  ASSERT_EQ(Found().size(), 1u);
  // This record carries the unicast flag, so the query relies on the PC's ordinary routing.
  DeviceHandle h = Attach(Found()[0]);
  g_net = &net_;
  g_during = {};
  dsc_LibSetProc(h, TakeSnapshot, 0);
  ASSERT_EQ(dsc_Locate(h, 1), DSC_OK);
  EXPECT_EQ(g_during.neigh, "");
  EXPECT_EQ(g_during.route.find("proto 165"), std::string::npos) << g_during.route;
}

TEST_F(Network, NoEntriesForThePcsOwnAddressOrItsSubnetsBroadcast) {
  // A record found by broadcast that names the PC itself, or pc0's directed broadcast: no entry
  // may point either elsewhere.
  Add(1, InsideAddress(0));
  DSINFO found = SearchOne(InsideAddress(0));
  for (uint32_t address : {testnet::kPcAddress, testnet::Ipv4(10, 77, 255, 255)}) {
    DSINFO rec = found;
    // Both address fields are changed; the flags stay 0, which for a module's address would lead
    // to temporary entries.
    rec.reply_address = rec.device_ip = address;
    DeviceHandle h = Attach(rec);
    dsc_LibSetTimeout(h, 50, 1);
    g_net = &net_;
    g_during = {};
    dsc_LibSetProc(h, TakeSnapshot, 0);
    // The result doesn't matter here. The call only has to wait long enough for the snapshot to be
    // taken.
    dsc_Locate(h, 1);
    EXPECT_EQ(g_during.neigh, "") << Dotted(address);
    EXPECT_EQ(g_during.route.find("proto 165"), std::string::npos) << g_during.route;
    dsc_Detach(h);
  }
}

// ---- a host program in C ----

TEST_F(Network, InstalledLibraryServesAHostProgramInC) {
  // What a user of the library does: cmake --install, then cc with pkg-config.
  std::string folder = std::filesystem::temp_directory_path() / "cfglink-install-XXXXXX";
  // mkdtemp writes the final name over the X's in the string's own buffer, so prefix is copied
  // only after this call.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string prefix = folder;
  testnet::CommandResult install = net_.Run(
      Side::kPc, {KIT_CMAKE, "--install", KIT_BUILD_DIR, "--prefix", prefix, "--component", "cfglink"});
  ASSERT_TRUE(install.ok()) << install.output;
  for (const char* file : {"/include/cfglink.h", "/lib/libcfglink.so", "/lib/pkgconfig/cfglink.pc"})
    EXPECT_EQ(::access((prefix + file).c_str(), R_OK), 0) << file;
  // readlink prints the target of the link and a newline. The name without a version is what the
  // linker looks for, and it has to lead to the versioned name.
  testnet::CommandResult soname = net_.Run(Side::kPc, {"readlink", prefix + "/lib/libcfglink.so"});
  EXPECT_EQ(soname.output, "libcfglink.so.1\n");

  const std::string program = prefix + "/host_program";
  // The compiler, its flags and the source path are macros joined as string literals, with quotes
  // around the paths for the shell. The rpath lets the program find the library in the temporary
  // folder without any environment variable.
  const std::string build = std::string("export PKG_CONFIG_PATH='") + prefix + "/lib/pkgconfig'; '" KIT_CC
                            "' " HOST_FLAGS " -o '" + program + "' '" HOST_PROGRAM_SOURCE
                            "' $(pkg-config --cflags --libs cfglink) -Wl,-rpath,'" + prefix + "/lib'";
  testnet::CommandResult built = net_.Run(Side::kPc, {"sh", "-c", build});
  ASSERT_TRUE(built.ok()) << build << "\n" << built.output;

  Add(1, InsideAddress(0));
  Add(2, OutsideAddress(0));
  // Runs on the PC's side of the network, where the broadcast reaches both modules.
  testnet::CommandResult r = net_.Run(Side::kPc, {program});
  EXPECT_TRUE(r.ok()) << r.output;
  EXPECT_NE(r.output.find("found 2"), std::string::npos) << r.output;
  std::filesystem::remove_all(prefix);
}

TEST_F(Network, HostProgramInCSearchesAttachesAndLocates) {
  Add(1, InsideAddress(0));
  Add(2, OutsideAddress(0));
  // The program from the build tree, not one compiled against an installed copy as in the test
  // above.
  std::string program = std::string(CFGLINK_TEST_DIR) + "/cfglink_host_program";
  testnet::CommandResult r = net_.Run(Side::kPc, {program});
  EXPECT_TRUE(r.ok()) << r.output;
  EXPECT_NE(r.output.find("found 2"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("module " + Dotted(OutsideAddress(0)) + " ap_id"), std::string::npos);
  EXPECT_NE(r.output.find("locate 1 1 refresh 1"), std::string::npos) << r.output;
  // Indices 0 and 1 follow the order of the two Add calls. A module that was never switched on
  // would also read 0, so this check needs the output line above, which shows that locate worked.
  EXPECT_EQ(sim_->LocateState(0), 0);
  EXPECT_EQ(sim_->LocateState(1), 0);
}

}  // namespace
