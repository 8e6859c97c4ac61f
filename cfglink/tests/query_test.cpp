// The module queries against replies written byte by byte on loopback: what a well-behaved module
// never sends (short replies, texts that fill their field, empty pages), failures, and the
// argument and DIO range checks. The simulator's tests cover each query's normal exchange.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfglink.h"
#include "query_fake.h"

namespace {

// Shared by the fake module, the attached record and the header that ExpectOneRequest builds, so
// the three agree. The DIO tests also rely on this key having a limit of 8.
constexpr ModuleKey kKey{0x80001234, 0x8105, {0x02, 0x4d, 0x53, 0x00, 0x00, 0x07}};

// The three address fields all point at loopback, where the fake answers, and fields not set here
// stay zero through the value initialisation.
DSINFO Record(const ModuleKey& key) {
  DSINFO r{};
  r.ap_id = key.ap_id;
  r.model_id = key.model_id;
  r.flags = DSINFO_FLAG_UNICAST;
  r.device_ip = r.reply_address = r.local_address = kLoopback;
  std::memcpy(r.mac, key.mac, 6);
  return r;
}

// Each test gets its own fake and its own handle. The fake is a member, so it exists before SetUp
// attaches and is destroyed after TearDown has detached.
class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    DSINFO rec = Record(kKey);
    ASSERT_EQ(dsc_Attach(&rec, &h_), DSC_OK);
    ASSERT_EQ(dsc_LibSetTimeout(h_, 100, 2), DSC_OK);
  }
  // GoogleTest runs this even after a fatal failure in SetUp, when h_ may still hold its initial
  // -1.
  void TearDown() override { dsc_Detach(h_); }

  // Checks that exactly one request went out, for code, with the handle's key and this payload.
  void ExpectOneRequest(uint8_t code, const Bytes& payload) {
    auto seen = module_.Requests();
    // A failed ASSERT leaves just this helper and not the calling test, but it does keep seen[0]
    // from being read on an empty list.
    ASSERT_EQ(seen.size(), 1u);
    // The header takes 20 bytes: code, a zero byte, the big-endian total length, four zero bytes,
    // ap_id, model_id and the six MAC bytes. The length counts the header too, so a 6-byte payload
    // gives 26.
    Bytes want = Wire{}.U8(code).U8(0).U16BE(uint16_t(20 + payload.size())).U32(0).U32(kKey.ap_id)
                     .U16(kKey.model_id);
    want.insert(want.end(), kKey.mac, kKey.mac + 6);
    want.insert(want.end(), payload.begin(), payload.end());
    EXPECT_EQ(seen[0], want);
  }

  FakeModule module_{kKey};
  DeviceHandle h_ = -1;
};

// ---- Lists ----

// A socket list reply of n entries (entry i has local port 1000 + i) and a continuation.
Bytes SocketPage(int n, uint16_t continuation) {
  Wire w;
  // Four header bytes, then 16 per entry. The final 0xFF of an entry is deliberately not zero, so
  // that a copy of it into the result would show up in the reserved field.
  w.U16(uint16_t(n)).U16(continuation);
  for (int i = 0; i < n; ++i)
    w.Ip(10, 0, 0, 2).Ip(10, 0, 0, 1).U16(80).U16(uint16_t(1000 + i)).U8(1).U8(4).U8(0).U8(0xFF);
  return w;
}

// A reply without entries ends the list even when its continuation is not zero.
TEST_F(Queries, PagedSocketListStopsAtAnEmptyPage) {
  // The fake repeats this page for each request, so a reader that followed the continuation 5
  // alone would keep asking. The request count of 1 below shows that the empty page ended the
  // loop.
  module_.Set(29, SocketPage(0, 5));
  NetstatEntry list[20];
  int count = -1;
  ASSERT_EQ(dsc_GetNetstat_ex(h_, 20, &count, list), DSC_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(module_.Requests().size(), 1u);
}

TEST_F(Queries, ListsTakeAtMostMaxEntriesAndLeaveTheLastByteZero) {
  module_.Set(20, SocketPage(5, 0));
  NetstatEntry list[2];
  int count = -1;
  ASSERT_EQ(dsc_GetNetstat(h_, 2, &count, list), DSC_OK);
  // The count tells how many entries were stored, not the 5 that the reply announced.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list[1].local_port, 1001);
  EXPECT_EQ(list[1].reserved, 0);  // not taken from the wire
}

TEST_F(Queries, IPFilterIndexTakesOneEntry) {
  // The reply carries sixteen 12-byte entries although index 5 asks for one. An implementation
  // that copied them all would run past list.
  module_.Set(81, Wire{}.U8(0).U8(16).U8(0).U8(0).Fill(16 * 12, 0x44));
  IPFilterEntry list[2];
  Mark(list);
  int enabled = -1;
  ASSERT_EQ(dsc_GetIPFilter(h_, 5, &enabled, list), DSC_OK);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(list[0].passed_through[0], 0x44);
  // Still the pattern from Mark, so the second entry was not written.
  EXPECT_EQ(list[1].passed_through[0], 0xAA);
  // Byte 20 is the first one after the request header, which is where the index travels.
  EXPECT_EQ(module_.Requests().back()[20], 5);
}

// ---- Texts ----

TEST_F(Queries, TextsThatFillTheirFieldAreCutAndTerminated) {
  // All 40 bytes are letters, with no terminator on the wire. The result keeps 39 of them because
  // the last byte of the field has to become the zero.
  const std::string full(40, 'N');
  module_.Set(16, Wire{}.Text(full, 40));
  char name[40];
  ASSERT_EQ(dsc_GetName(h_, name), DSC_OK);
  EXPECT_EQ(std::string(name), std::string(39, 'N'));

  // The same rule for a text inside a record: it follows a 4-byte value, and 43 of its 44 bytes
  // survive.
  module_.Set(17, Wire{}.U32(1).Text(std::string(44, 'F'), 44));
  FsInfo fs;
  ASSERT_EQ(dsc_GetFsInfo(h_, &fs), DSC_OK);
  EXPECT_EQ(std::string(fs.header), std::string(43, 'F'));
}

// ---- Short replies and failures ----

// A reply shorter than what the query reads fails with -1; outputs written only on success stay as
// they were, the others are zeroed. Nothing of an earlier, longer reply shows through.
TEST_F(Queries, ShortReplyIsAMismatchNeverStaleBytes) {
  // Each case holds a complete reply, the size to cut it to, and a callback that makes the call
  // and checks both result and outputs. With ok set, the callback checks just the return code.
  struct {
    const char* name;
    uint8_t code;
    Bytes full;
    size_t short_size;
    std::function<void(DeviceHandle, bool ok)> call_and_check;
  } cases[] = {
      {"GetName", 16, Wire{}.Text("Long enough name", 40), 39,
       [](DeviceHandle h, bool ok) {
         char name[40];
         Mark(name);
         EXPECT_EQ(dsc_GetName(h, name), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_EQ(static_cast<uint8_t>(name[0]), 0xAA);
       }},
      {"GetTime", 26, Wire{}.Fill(16, 9), 15,
       [](DeviceHandle h, bool ok) {
         DeviceTime t;
         Mark(t);
         EXPECT_EQ(dsc_GetTime(h, &t), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_TRUE(AllZero(t));
       }},
      {"GetNetstat", 20, Wire{}.U16(2).U16(0).Fill(32, 7), 4 + 16 + 15,
       [](DeviceHandle h, bool ok) {
         // 35 bytes hold the header and one whole entry, but the second entry lacks its last byte.
         // The complete first entry does not save the call, and count keeps its -7.
         NetstatEntry list[4];
         int count = -7;
         EXPECT_EQ(dsc_GetNetstat(h, 4, &count, list), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_EQ(count, -7);
       }},
      {"GetSerialDataCount", 54, Wire{}.U8(0).U8(3).U8(0).U8(0).Fill(48, 1), 4 + 32,
       [](DeviceHandle h, bool ok) {
         // The header still announces 3 entries of 16 bytes while the cut leaves exactly 2. Ending
         // on an entry boundary does not make the reply acceptable.
         SerialDataCount list[16];
         Mark(list);
         EXPECT_EQ(dsc_GetSerialDataCount(h, 0, list), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_EQ(list[0].counters[0], 0xAAAAAAAAu);
       }},
      {"GetRouting", 115, Wire{}.U8(0).U8(3).U16(0).Fill(60, 1), 4 + 40,
       [](DeviceHandle h, bool ok) {
         // Again a clean cut, at 2 of the 3 announced routes of 20 bytes each.
         RouteEntry list[32];
         int count = -7;
         EXPECT_EQ(dsc_GetRouting(h, &count, list), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_EQ(count, -7);
       }},
      {"GetMemValue", 31, Wire{}.U8(1).Fill(16, 5), 4,
       [](DeviceHandle h, bool ok) {
         // Four bytes are the status and three data bytes, one fewer than the 4 data bytes
         // requested. The status did arrive as 1, yet it must read 0 after the failure.
         uint8_t data[4];
         char status = 'x';
         EXPECT_EQ(dsc_GetMemValue(h, 0, 0, 4, data, &status), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_EQ(status, 0);
         EXPECT_TRUE(AllZero(data));
       }},
      {"GetDIOMode", 98, Wire{}.Put({0, 0, 0, 0xFF}), 3,
       [](DeviceHandle h, bool ok) {
         // The channel mask is the fourth byte of the reply, so a 3-byte reply lacks just the part
         // that matters.
         int v[2] = {-1, -1};
         EXPECT_EQ(dsc_GetDIOMode(h, 0, 2, v), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_EQ(v[0], -1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the complete reply goes first, so its tail could still lie in a reused
    // receive buffer when the cut one arrives.
    module_.Set(c.code, c.full);
    c.call_and_check(h_, true);
    module_.Set(c.code, Bytes(c.full.begin(), c.full.begin() + long(c.short_size)));
    c.call_and_check(h_, false);
  }
}

// Outputs that are written also on failure are zero after one; those written only on success are
// left alone.
TEST_F(Queries, SilentModuleTimesOutWithZeroedOutputs) {
  // No reply is set in this test, so each call below waits out its full timeout. Lower values than
  // in SetUp keep the sum of those waits down.
  ASSERT_EQ(dsc_LibSetTimeout(h_, 30, 1), DSC_OK);
  // The outputs start at 5, and the records at the Mark pattern, so a zero afterwards must have
  // been written by the call.
  int debug = 5, console = 5, offset = 5, zone = 5, index = 5, state[2] = {5, 5}, count = 5;
  int watchdog = 5, dio_port = 5;
  uint32_t dns1 = 5, dns2 = 5;
  uint8_t modem = 5, mem[3] = {5, 5, 5};
  char status = 5;
  DeviceTime t;
  SYSTEMTIME wt;
  SNMPConfig snmp;
  MailAlertConfig mail;
  PHYStatus phy;
  AlertConfig alert;
  char server[40];
  KernelInfo kernel;
  IfConfigEntry ifs[2];
  Mark(t), Mark(wt), Mark(snmp), Mark(mail), Mark(phy), Mark(alert), Mark(server), Mark(kernel);
  EXPECT_EQ(dsc_GetDebug(h_, &debug), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetConsole(h_, &console), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetTime(h_, &t), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetWinTime(h_, &wt), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetTimeServer(h_, server), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetTimeZone(h_, &offset, &zone), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_Get_TimeZone_Index(h_, &index), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetDNS(h_, 1, &dns1, &dns2), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetSNMP(h_, &snmp), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetMailAlert(h_, &mail), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetPHYStatus(h_, 1, &phy), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetAlert(h_, &alert), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetCmdState(h_, state), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetModemSetting(h_, &modem), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetMemValue(h_, 0, 0, 3, mem, &status), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetIfConfig(h_, 2, &count, ifs), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetWatchdog(h_, &watchdog), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetKernelInfo(h_, &kernel), DSC_ERR_TIMEOUT);
  EXPECT_EQ(dsc_GetDIOPort(h_, &dio_port), DSC_ERR_TIMEOUT);

  EXPECT_EQ(debug, 0);
  EXPECT_EQ(console, 0);
  EXPECT_TRUE(AllZero(t) && AllZero(wt) && AllZero(snmp) && AllZero(mail));
  EXPECT_TRUE(AllZero(phy) && AllZero(alert) && AllZero(server) && AllZero(mem));
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(zone, 0);
  EXPECT_EQ(index, 0);
  // The OR is zero just when both values are, so one check covers the pair.
  EXPECT_EQ(dns1 | dns2, 0u);
  EXPECT_EQ(state[0] | state[1], 0);
  EXPECT_EQ(modem, 0);
  EXPECT_EQ(status, 0);
  // dsc_GetIfConfig clears its count on failure, whereas dsc_GetNetstat leaves it alone in the
  // short reply test.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(watchdog, 5);  // this one and the two below: success only
  EXPECT_EQ(dio_port, 5);
  EXPECT_EQ(static_cast<uint8_t>(reinterpret_cast<uint8_t*>(&kernel)[0]), 0xAA);
}

// ---- Argument checks ----

TEST_F(Queries, ArgumentsOutOfRangeAreRefusedWithNothingSent) {
  int n = 0;
  uint32_t ip = 0;
  // Room for a single entry, while some cases claim 257 or 300. Those calls have to be refused
  // before anything is written.
  NetstatEntry sockets[1];
  uint8_t bytes[16];
  char status;
  TCPClientModeConfig client;
  SerialIOCtl ioctl[16];
  IPFilterEntry filter[1];
  // The lambdas run later, in the loop, and capture by reference, so the locals above must outlive
  // the table. Length 0x100 is refused because its low byte is 0; compare 0x101 in the next test,
  // which passes as length 1.
  const std::vector<std::pair<const char*, std::function<int()>>> cases = {
      {"netstat max 0", [&] { return dsc_GetNetstat(h_, 0, &n, sockets); }},
      {"netstat max 257", [&] { return dsc_GetNetstat(h_, 257, &n, sockets); }},
      {"netstat_ex max 300", [&] { return dsc_GetNetstat_ex(h_, 300, &n, sockets); }},
      {"ifconfig max -1", [&] { return dsc_GetIfConfig(h_, -1, &n, nullptr); }},
      {"ip index 257", [&] { return dsc_GetIP(h_, 257, &ip); }},
      {"ip index -1", [&] { return dsc_GetIP(h_, -1, &ip); }},
      {"mac index 257", [&] { return dsc_GetMAC(h_, 257, bytes); }},
      {"mem length 0", [&] { return dsc_GetMemValue(h_, 0, 0, 0, bytes, &status); }},
      {"mem length 17", [&] { return dsc_GetMemValue(h_, 0, 0, 17, bytes, &status); }},
      {"mem length 0x100", [&] { return dsc_GetMemValue(h_, 0, 0, 0x100, bytes, &status); }},
      {"client port 0", [&] { return dsc_GetTCPClientMode(h_, 0, &client); }},
      {"client port 17", [&] { return dsc_GetTCPClientMode(h_, 17, &client); }},
      {"ioctl port -1", [&] { return dsc_GetSerialIOCtl(h_, -1, 0, ioctl); }},
      {"ioctl port 17", [&] { return dsc_GetSerialIOCtl(h_, 17, 0, ioctl); }},
      {"null record", [&] { return dsc_GetKernelInfo(h_, nullptr); }},
      {"null dns", [&] { return dsc_GetDNS(h_, 1, &ip, nullptr); }},
      {"null filter switch", [&] { return dsc_GetIPFilter(h_, 0, nullptr, filter); }},
      {"null routes", [&] { return dsc_GetRouting(h_, &n, nullptr); }},
      {"bad handle", [&] { return dsc_GetName(-1, reinterpret_cast<char*>(bytes)); }},
      {"detached handle", [&] { return dsc_GetSerialLineStatus(h_ + 1, 1, nullptr); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), DSC_ERR_ARGUMENT);
  }
  // One check after the loop covers all cases, since the requests are not cleared in between.
  EXPECT_TRUE(module_.Requests().empty());
}

TEST_F(Queries, MemValueLengthTravelsAsItsLowByte) {
  module_.Set(31, Wire{}.U8(0).Fill(16, 3));
  // One byte is enough, because 0x101 is cut to its low byte, 1, before data is filled.
  uint8_t data[1];
  char status;
  ASSERT_EQ(dsc_GetMemValue(h_, 0xA0B0C0D0, 1, 0x101, data, &status), DSC_OK);
  // The payload is the address in big-endian order, then the third argument, then the shortened
  // length.
  ExpectOneRequest(31, Wire{}.U32BE(0xA0B0C0D0).U8(1).U8(1));
}

// ---- Digital I/O ----

TEST_F(Queries, DioRangeIsCheckedAgainstTheHandlesLimit) {
  module_.Set(98, Wire{}.Put({0, 0, 0, 0xFF}));
  int v[16];
  // A pair passes when neither value is negative and their sum is at most 8, the limit of this
  // handle. So 4, 4 passes with 8 and 4, 8 fails with 12. The pair -4, 12 also sums to 8, which
  // shows that the sign is checked separately, and INT_MAX, 1 would overflow a plain int sum.
  struct {
    int first, end, result;
  } cases[] = {
      {0, 8, DSC_OK},
      {4, 4, DSC_OK},
      {4, 8, DSC_ERR_ARGUMENT},  // the check adds first and end
      {-1, 3, DSC_ERR_ARGUMENT},
      {3, -1, DSC_ERR_ARGUMENT},
      {-4, 12, DSC_ERR_ARGUMENT},
      {INT_MAX, 1, DSC_ERR_ARGUMENT},
      {0, 9, DSC_ERR_ARGUMENT},
      {5, 2, DSC_OK},  // an empty range: sent, nothing written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ", " << c.end);
    // Without this the count below would include the requests of earlier cases.
    module_.ClearRequests();
    EXPECT_EQ(dsc_GetDIOMode(h_, c.first, c.end, v), c.result);
    EXPECT_EQ(module_.Requests().size(), c.result == DSC_OK ? 1u : 0u);
  }
}

TEST_F(Queries, DioLimitBelongsToEachHandle) {
  const ModuleKey small{0x80005000, 0x4102, {2, 0, 0, 0, 0, 1}};
  const ModuleKey nine{0x80002100, 0x8001, {2, 0, 0, 0, 0, 2}};
  DSINFO small_rec = Record(small), nine_rec = Record(nine);
  DeviceHandle hs, hn;
  ASSERT_EQ(dsc_Attach(&small_rec, &hs), DSC_OK);
  ASSERT_EQ(dsc_Attach(&nine_rec, &hn), DSC_OK);
  int limit = 0;
  // This call does more than report: it stores the limit in the handle, and later range checks use
  // it. Until then a handle works with the default of 8, as the reattached one at the end shows.
  ASSERT_EQ(dsc_GetMaxDIO(hs, &limit), DSC_OK);
  EXPECT_EQ(limit, 4);
  ASSERT_EQ(dsc_GetMaxDIO(hn, &limit), DSC_OK);
  EXPECT_EQ(limit, 9);
  ASSERT_EQ(dsc_GetMaxDIO(h_, &limit), DSC_OK);
  EXPECT_EQ(limit, 8);

  module_.Set(99, Wire{}.Put({0, 0, 0, 0xFF}));
  int v[9];
  // 0 + 5 exceeds the 4 stored for this handle, although the same range would pass on h_.
  EXPECT_EQ(dsc_GetDIOState(hs, 0, 5, v), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_GetDIOState(h_, 0, 8, v), DSC_OK);  // the small module's limit is its own
  EXPECT_EQ(dsc_GetDIOState(h_, 0, 9, v), DSC_ERR_ARGUMENT);
  // Channel 8 exists only under the limit 9, and reads 0: the mask has eight bits.
  ASSERT_EQ(dsc_GetDIOState(hn, 0, 9, v), DSC_OK);
  // A state is the masked bit itself and not 0 or 1, so channel 7 of the mask 0xFF reads 0x80.
  EXPECT_EQ(v[7], 0x80);
  EXPECT_EQ(v[8], 0);
  // A new module in a freed slot starts with the default limit again.
  ASSERT_EQ(dsc_Detach(hs), DSC_OK);
  DeviceHandle again;
  ASSERT_EQ(dsc_Attach(&small_rec, &again), DSC_OK);
  // The reset is tested only if the slot really is reused, hence a fatal check.
  ASSERT_EQ(again, hs);
  // The same record is attached, but dsc_GetMaxDIO has not been called on it. A limit of 4 left
  // over from the earlier handle would refuse this range.
  EXPECT_EQ(dsc_GetDIOState(again, 0, 8, v), DSC_OK);
  // TearDown detaches just h_, so the handles attached here are released by the test itself.
  dsc_Detach(again);
  dsc_Detach(hn);
}

}  // namespace
