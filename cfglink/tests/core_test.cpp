// The attach table, the export frame and the search's rounds on a network without modules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "cfglink.h"
#include "slots.h"

using namespace cfglink;

namespace {

// Everything not set here stays zero, so tests can tell records apart by ap_id alone.
DSINFO Record(uint32_t ap_id) {
  DSINFO r{};
  r.ap_id = ap_id;
  r.model_id = 0x8001;
  r.flags = DSINFO_FLAG_UNICAST;
  return r;
}

int Attach(uint32_t ap_id, DeviceHandle* h) {
  DSINFO rec = Record(ap_id);
  return dsc_Attach(&rec, h);
}

class AttachTable : public ::testing::Test {
 protected:
  // Tries every handle number, attached or not, and ignores the refusals for free slots. The table
  // outlives a test, so a slot left in use would shift the lowest free slot that the next test
  // expects to get.
  void TearDown() override {
    for (int h = 0; h < DSC_MAX_HANDLES; ++h) dsc_Detach(h);
  }
};

TEST_F(AttachTable, FillsLowestFreeSlotAndRefusesThe513th) {
  for (int i = 0; i < DSC_MAX_HANDLES; ++i) {
    // -7 is neither a slot number nor the -2 of a refused attach, so the checks on h prove that
    // the call wrote it.
    DeviceHandle h = -7;
    ASSERT_EQ(Attach(i, &h), DSC_OK);
    ASSERT_EQ(h, i);
  }
  DeviceHandle h = -7;
  EXPECT_EQ(Attach(999, &h), DSC_ERR_NO_SLOT);
  EXPECT_EQ(h, -2);
  // With the table full, slot 300 is the only free one, so the next record must land there.
  ASSERT_EQ(dsc_Detach(300), DSC_OK);
  ASSERT_EQ(Attach(1000, &h), DSC_OK);
  EXPECT_EQ(h, 300);
  EXPECT_EQ(AttachedSlot(300)->record->ap_id, 1000u);
}

int KeepGoing(int, int, int, int) { return 1; }

// Settings belong to the slot, not to the record: detaching keeps them and the next attach to that
// slot sees them. Here 250/2 followed by -1/3 leaves 250/3.
TEST_F(AttachTable, NextHolderInheritsTheSettings) {
  DeviceHandle h;
  ASSERT_EQ(Attach(1, &h), DSC_OK);
  EXPECT_EQ(dsc_LibSetTimeout(h, 250, 2), DSC_OK);
  EXPECT_EQ(dsc_LibSetTimeout(h, -1, 3), DSC_OK);  // a negative value leaves that setting alone
  EXPECT_EQ(dsc_LibSetProc(h, KeepGoing, 42), DSC_OK);
  EXPECT_EQ(dsc_LibSetUpgTimeout(h, -5), DSC_OK);  // unchecked
  ASSERT_EQ(dsc_Detach(h), DSC_OK);
  DeviceHandle again;
  ASSERT_EQ(Attach(2, &again), DSC_OK);
  ASSERT_EQ(again, h);
  const LibSettings& s = AttachedSlot(again)->settings;
  EXPECT_EQ(s.timeout, 250);
  EXPECT_EQ(s.retries, 3);
  EXPECT_EQ(s.proc, &KeepGoing);
  EXPECT_EQ(s.user, 42);
  EXPECT_EQ(s.write_timeout, -5);
}

TEST_F(AttachTable, BadHandlesAndNullPointersAreRefused) {
  DeviceHandle attached;
  ASSERT_EQ(Attach(1, &attached), DSC_OK);
  DeviceHandle detached;
  ASSERT_EQ(Attach(2, &detached), DSC_OK);
  ASSERT_EQ(dsc_Detach(detached), DSC_OK);
  DSINFO rec = Record(3);
  // Three kinds of bad handle: below the range, one past its end, and within it but no longer
  // attached.
  for (DeviceHandle h : {-1, DSC_MAX_HANDLES, detached}) {
    EXPECT_EQ(dsc_LibSetTimeout(h, 1, 1), DSC_ERR_ARGUMENT) << h;
    EXPECT_EQ(dsc_LibSetProc(h, nullptr, 0), DSC_ERR_ARGUMENT) << h;
    EXPECT_EQ(dsc_LibSetUpgTimeout(h, 1), DSC_ERR_ARGUMENT) << h;
    EXPECT_EQ(dsc_Detach(h), DSC_ERR_ARGUMENT) << h;
    EXPECT_EQ(dsc_GetDSINFO(h, &rec), DSC_ERR_ARGUMENT) << h;
    EXPECT_EQ(dsc_UpdateDSINFO(h, &rec), DSC_ERR_ARGUMENT) << h;
    EXPECT_EQ(dsc_Locate(h, 1), DSC_ERR_ARGUMENT) << h;
  }
  EXPECT_EQ(dsc_GetDSINFO(attached, nullptr), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_UpdateDSINFO(attached, nullptr), DSC_ERR_ARGUMENT);
  DeviceHandle h;
  EXPECT_EQ(dsc_Attach(nullptr, &h), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_Attach(&rec, nullptr), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_EnumSearch(0, nullptr), DSC_ERR_ARGUMENT);
}

// One end of a socket pair in session_socket is enough to make the slot count as logged in. Detach
// closes that end, so the test closes only the other one.
TEST_F(AttachTable, UpdateWhileLoggedInIsRefusedAndDetachClosesTheSession) {
  DeviceHandle h;
  ASSERT_EQ(Attach(1, &h), DSC_OK);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  AttachedSlot(h)->session_socket = pair[0];
  DSINFO other = Record(9);
  EXPECT_EQ(dsc_UpdateDSINFO(h, &other), DSC_ERR_DEVICE);
  EXPECT_EQ(AttachedSlot(h)->record->ap_id, 1u);
  EXPECT_EQ(dsc_Detach(h), DSC_OK);
  char c;
  EXPECT_EQ(::read(pair[1], &c, 1), 0);  // the library's end was closed
  ::close(pair[1]);
  // The update now succeeds, which shows that the slot did not keep the old session socket.
  ASSERT_EQ(Attach(1, &h), DSC_OK);
  EXPECT_EQ(dsc_UpdateDSINFO(h, &other), DSC_OK);
  EXPECT_EQ(AttachedSlot(h)->record->ap_id, 9u);
}

// ---- search on a network without modules ----

std::vector<bool> g_calls;  // true: a module record, false: the null call after a round
int Record_(const DSINFO* rec) {
  g_calls.push_back(rec != nullptr);
  return 1;
}

// Has to run before SearchOnEmptyLan, whose suite set-up adds an address; shuffling the tests
// would break it.
TEST(SearchWithoutModules, NoLocalAddressIsASocketFailure) {
  // Only loopback exists so far in this private namespace.
  g_calls.clear();
  EXPECT_EQ(dsc_EnumSearch(0, Record_), DSC_ERR_SOCKET);
  EXPECT_TRUE(g_calls.empty());
}

class SearchOnEmptyLan : public ::testing::Test {
 protected:
  // d1 is brought up only to give d0 a working link; nothing on it answers. Needs the right to
  // change network interfaces.
  static void SetUpTestSuite() {
    ASSERT_EQ(std::system("ip link add d0 type veth peer name d1 && ip addr add 10.9.0.1/24 dev d0 && "
                          "ip link set d1 up && ip link set d0 up"),
              0);
  }
  void SetUp() override { g_calls.clear(); }
  // The search options are shared by the whole process, so each test puts them back.
  void TearDown() override { dsc_SetSearchOpt(1000, 5); }
};

TEST_F(SearchOnEmptyLan, OneNullCallPerRound) {
  // Zero rounds still give one null call. Addresses 0 and 0xFFFFFFFF must behave alike.
  struct Case {
    int rounds, null_calls;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}};
  for (const Case& c : cases) {
    g_calls.clear();
    dsc_SetSearchOpt(20, c.rounds);
    EXPECT_EQ(dsc_EnumSearch(0, Record_), DSC_OK);
    EXPECT_EQ(g_calls, std::vector<bool>(c.null_calls, false)) << c.rounds;
    g_calls.clear();
    EXPECT_EQ(dsc_EnumSearch(0xFFFFFFFFu, Record_), DSC_OK);
    EXPECT_EQ(g_calls.size(), size_t(c.null_calls));
  }
}

// An empty broadcast search is a success, but a single address that stays silent is a time-out.
TEST_F(SearchOnEmptyLan, UnicastWithoutModuleTimesOut) {
  dsc_SetSearchOpt(20, 2);
  EXPECT_EQ(dsc_EnumSearch(inet_addr("10.9.0.77"), Record_), DSC_ERR_TIMEOUT);
  EXPECT_EQ(g_calls, std::vector<bool>(2, false));
}

TEST_F(SearchOnEmptyLan, NegativeOptionsLeaveTheSettings) {
  dsc_SetSearchOpt(20, 2);
  dsc_SetSearchOpt(-1, -1);
  EXPECT_EQ(TheSearchSettings().timeout, 20);
  EXPECT_EQ(TheSearchSettings().rounds, 2);
}

int Abort(const DSINFO*) { return 0; }
TEST_F(SearchOnEmptyLan, NullCallReturningZeroAborts) {
  dsc_SetSearchOpt(20, 3);
  EXPECT_EQ(dsc_EnumSearch(0, Abort), DSC_ERR_ABORTED);
}

int g_nested = 0;
// The inner result goes through a global because the return value only tells the outer search to
// go on. The refusal must not disturb that outer search, which still ends with DSC_OK.
int SearchAgain(const DSINFO*) {
  g_nested = dsc_EnumSearch(0, Record_);
  return 1;
}
TEST_F(SearchOnEmptyLan, SearchFromSearchProcIsRefused) {
  dsc_SetSearchOpt(20, 1);
  EXPECT_EQ(dsc_EnumSearch(0, SearchAgain), DSC_OK);
  EXPECT_EQ(g_nested, DSC_ERR_ARGUMENT);
}

}  // namespace
