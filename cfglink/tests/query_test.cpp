// The module queries against a module played on loopback: for each query the request the module
// saw and the record the caller got, then paging, port counts, short replies, failures and the
// argument and DIO range checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfglink.h"
#include "query_fake.h"

namespace {

constexpr ModuleKey kKey{0x80001234, 0x8105, {0x02, 0x4d, 0x53, 0x00, 0x00, 0x07}};

DSINFO Record(const ModuleKey& key) {
  DSINFO r{};
  r.ap_id = key.ap_id;
  r.model_id = key.model_id;
  r.flags = DSINFO_FLAG_UNICAST;
  r.device_ip = r.reply_address = r.local_address = kLoopback;
  std::memcpy(r.mac, key.mac, 6);
  return r;
}

uint32_t Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

// Fills an output with a pattern, so that bytes the library leaves alone show.
template <typename T>
void Mark(T& out) {
  std::memset(static_cast<void*>(&out), 0xAA, sizeof out);
}
template <typename T>
bool AllZero(const T& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(&out);
  for (size_t i = 0; i < sizeof out; ++i)
    if (p[i] != 0) return false;
  return true;
}

class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    DSINFO rec = Record(kKey);
    ASSERT_EQ(dsc_Attach(&rec, &h_), DSC_OK);
    ASSERT_EQ(dsc_LibSetTimeout(h_, 100, 2), DSC_OK);
  }
  void TearDown() override { dsc_Detach(h_); }

  // Checks that exactly one request went out, for code, with the handle's key and this payload.
  void ExpectOneRequest(uint8_t code, const Bytes& payload) {
    auto seen = module_.Requests();
    ASSERT_EQ(seen.size(), 1u);
    Bytes want = Wire{}.U8(code).U8(0).U16BE(uint16_t(20 + payload.size())).U32(0).U32(kKey.ap_id)
                     .U16(kKey.model_id);
    want.insert(want.end(), kKey.mac, kKey.mac + 6);
    want.insert(want.end(), payload.begin(), payload.end());
    EXPECT_EQ(seen[0], want);
  }

  FakeModule module_{kKey};
  DeviceHandle h_ = -1;
};

// ---- Every query: the request seen and the record got ----

struct Case {
  const char* name;
  uint8_t code;
  Bytes request;  // payload after the header
  Bytes reply;    // payload of the module's answer
  std::function<void(DeviceHandle)> call_and_check;
};

const std::vector<Case>& EveryQuery() {
  static const std::vector<Case> cases = {
      {"GetName", 16, {}, Wire{}.Text("Hall-7", 40),
       [](DeviceHandle h) {
         char name[40];
         Mark(name);
         ASSERT_EQ(dsc_GetName(h, name), DSC_OK);
         EXPECT_STREQ(name, "Hall-7");
         EXPECT_EQ(name[39], 0);
       }},
      {"GetFsInfo", 17, {}, Wire{}.U32(0x11223344).Text("WEBFS 2.10", 44),
       [](DeviceHandle h) {
         FsInfo fs;
         Mark(fs);
         ASSERT_EQ(dsc_GetFsInfo(h, &fs), DSC_OK);
         EXPECT_EQ(fs.passed_through, 0x11223344u);
         EXPECT_STREQ(fs.header, "WEBFS 2.10");
       }},
      {"GetWatchdog", 18, {}, Wire{}.U16(0x0200),
       [](DeviceHandle h) {
         int on = -1;
         ASSERT_EQ(dsc_GetWatchdog(h, &on), DSC_OK);
         EXPECT_EQ(on, 1);
       }},
      {"GetDebug", 19, {}, Wire{}.U16(0xBEEF),
       [](DeviceHandle h) {
         int v = -1;
         ASSERT_EQ(dsc_GetDebug(h, &v), DSC_OK);
         EXPECT_EQ(v, 0xBEEF);
       }},
      {"GetNetstat", 20, Wire{}.U16BE(4),
       Wire{}.U16(2).U16(0)
           .Ip(10, 0, 0, 9).Ip(10, 0, 0, 1).U16(5000).U16(4900).U8(1).U8(4).U8(7).U8(0xFF)
           .Ip(10, 0, 0, 8).Ip(10, 0, 0, 1).U16(161).U16(1025).U8(0).U8(0).U8(0).U8(0),
       [](DeviceHandle h) {
         NetstatEntry list[4];
         Mark(list);
         int count = -1;
         ASSERT_EQ(dsc_GetNetstat(h, 4, &count, list), DSC_OK);
         ASSERT_EQ(count, 2);
         EXPECT_EQ(list[0].remote_ip, Addr(10, 0, 0, 9));
         EXPECT_EQ(list[0].local_ip, Addr(10, 0, 0, 1));
         EXPECT_EQ(list[0].remote_port, 5000);
         EXPECT_EQ(list[0].local_port, 4900);
         EXPECT_EQ(list[0].type, 1);
         EXPECT_EQ(list[0].state, 4);
         EXPECT_EQ(list[0].passed_through, 7);
         EXPECT_EQ(list[0].reserved, 0);  // not taken from the wire
         EXPECT_EQ(list[1].remote_port, 161);
         EXPECT_TRUE(AllZero(list[2]) && AllZero(list[3]));
       }},
      {"GetAPInfo", 21, {},
       Wire{}.Text("conveyor", 40).U32(0x01020000).U16(2026).U8(12).U8(17).U8(4).U8(5)
           .U8(0xEE).U8(0xEE).U32(123456),
       [](DeviceHandle h) {
         APInfo ap;
         Mark(ap);
         ASSERT_EQ(dsc_GetAPInfo(h, &ap), DSC_OK);
         EXPECT_STREQ(ap.name, "conveyor");
         EXPECT_EQ(ap.name[39], 0);
         EXPECT_EQ(ap.version, 0x01020000u);
         EXPECT_EQ(ap.year, 2026);
         EXPECT_EQ(ap.month, 12);
         EXPECT_EQ(ap.day, 17);
         EXPECT_EQ(ap.hour, 4);
         EXPECT_EQ(ap.minute, 5);
         EXPECT_EQ(ap.reserved[0], 0xAA);  // not written by the query
         EXPECT_EQ(ap.size, 123456u);
       }},
      {"GetKernelInfo", 22, {}, Wire{}.U32(0x04030201).U32(0xCAFE).U32(900123).U16(1).U16(1),
       [](DeviceHandle h) {
         KernelInfo k;
         Mark(k);
         ASSERT_EQ(dsc_GetKernelInfo(h, &k), DSC_OK);
         EXPECT_EQ(k.version, 0x04030201u);
         EXPECT_EQ(k.passed_through, 0xCAFEu);
         EXPECT_EQ(k.serial_number, 900123u);
         EXPECT_EQ(k.flags, 1);
         EXPECT_EQ(k.paged_netstat, 1);
       }},
      {"GetAPStatus", 23, {}, Wire{}.U16(1),
       [](DeviceHandle h) {
         int v = -1;
         ASSERT_EQ(dsc_GetAPStatus(h, &v), DSC_OK);
         EXPECT_EQ(v, 1);
       }},
      {"GetEnvironmentMode", 24, {}, Wire{}.U16(1),
       [](DeviceHandle h) {
         int v = -1;
         ASSERT_EQ(dsc_GetEnvironmentMode(h, &v), DSC_OK);
         EXPECT_EQ(v, 1);
       }},
      {"GetConsole", 25, {}, Wire{}.U16(3),
       [](DeviceHandle h) {
         int v = -1;
         ASSERT_EQ(dsc_GetConsole(h, &v), DSC_OK);
         EXPECT_EQ(v, 3);
       }},
      {"GetTime", 26, {}, Wire{}.U16(126).U16(11).U16(4).U16(17).U16(5).U16(41).U16(30).U16(250),
       [](DeviceHandle h) {
         DeviceTime t;
         ASSERT_EQ(dsc_GetTime(h, &t), DSC_OK);
         EXPECT_EQ(t.year, 126);
         EXPECT_EQ(t.month, 11);
         EXPECT_EQ(t.day_of_week, 4);
         EXPECT_EQ(t.day, 17);
         EXPECT_EQ(t.hour, 5);
         EXPECT_EQ(t.minute, 41);
         EXPECT_EQ(t.second, 30);
         EXPECT_EQ(t.milliseconds, 250);
       }},
      {"GetWinTime", 26, {}, Wire{}.U16(110).U16(0).U16(5).U16(1).U16(0).U16(0).U16(0).U16(0),
       [](DeviceHandle h) {
         SYSTEMTIME t;
         ASSERT_EQ(dsc_GetWinTime(h, &t), DSC_OK);
         EXPECT_EQ(t.wYear, 2010);
         EXPECT_EQ(t.wMonth, 1);
         EXPECT_EQ(t.wDayOfWeek, 5);
         EXPECT_EQ(t.wDay, 1);
       }},
      {"GetTimeServer", 27, {}, Wire{}.Text("ntp.plant.example", 40),
       [](DeviceHandle h) {
         char server[40];
         Mark(server);
         ASSERT_EQ(dsc_GetTimeServer(h, server), DSC_OK);
         EXPECT_STREQ(server, "ntp.plant.example");
       }},
      {"GetTimeZone", 28, {}, Wire{}.U32(uint32_t(-28800)).U32(5),
       [](DeviceHandle h) {
         int offset = 0, index = 0;
         ASSERT_EQ(dsc_GetTimeZone(h, &offset, &index), DSC_OK);
         EXPECT_EQ(offset, -28800);
         EXPECT_EQ(index, 5);
       }},
      {"Get_TimeZone_Index", 28, {}, Wire{}.U32(3600).U32(24),
       [](DeviceHandle h) {
         int index = -1;
         ASSERT_EQ(dsc_Get_TimeZone_Index(h, &index), DSC_OK);
         EXPECT_EQ(index, 24);
       }},
      {"GetNetstat_ex", 29, Wire{}.U16BE(3).U16(0),
       Wire{}.U16(1).U16(0).Ip(10, 0, 0, 5).Ip(10, 0, 0, 1).U16(80).U16(81).U8(1).U8(2).U8(0)
           .U8(0),
       [](DeviceHandle h) {
         NetstatEntry list[3];
         int count = -1;
         ASSERT_EQ(dsc_GetNetstat_ex(h, 3, &count, list), DSC_OK);
         ASSERT_EQ(count, 1);
         EXPECT_EQ(list[0].local_port, 81);
         EXPECT_TRUE(AllZero(list[1]));
       }},
      {"GetMemValue", 31, Wire{}.U32BE(0x12345678).U8(2).U8(4),
       Wire{}.U8(0x7F).Put({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       [](DeviceHandle h) {
         uint8_t data[16];
         Mark(data);
         char status = 0;
         ASSERT_EQ(dsc_GetMemValue(h, 0x12345678, 0x302, 0x104, data, &status), DSC_OK);
         EXPECT_EQ(status, 0x7F);
         EXPECT_EQ(Bytes(data, data + 5), (Bytes{1, 2, 3, 4, 0xAA}));
       }},
      {"GetIP", 33, Wire{}.U16(3), Wire{}.Ip(192, 168, 1, 9),
       [](DeviceHandle h) {
         uint32_t ip = 0;
         ASSERT_EQ(dsc_GetIP(h, 3, &ip), DSC_OK);
         EXPECT_EQ(ip, Addr(192, 168, 1, 9));
       }},
      {"GetNetmask", 34, Wire{}.U16(256), Wire{}.Ip(255, 255, 255, 0),
       [](DeviceHandle h) {
         uint32_t mask = 0;
         ASSERT_EQ(dsc_GetNetmask(h, 256, &mask), DSC_OK);
         EXPECT_EQ(mask, Addr(255, 255, 255, 0));
       }},
      {"GetGateway", 35, Wire{}.U16(0), Wire{}.Ip(192, 168, 1, 254),
       [](DeviceHandle h) {
         uint32_t gw = 0;
         ASSERT_EQ(dsc_GetGateway(h, 0, &gw), DSC_OK);
         EXPECT_EQ(gw, Addr(192, 168, 1, 254));
       }},
      {"GetIPConfig", 36, Wire{}.U16(1), Wire{}.U8(2),
       [](DeviceHandle h) {
         int mode = -1;
         ASSERT_EQ(dsc_GetIPConfig(h, 1, &mode), DSC_OK);
         EXPECT_EQ(mode, 2);
       }},
      {"GetIPLocation", 37, Wire{}.U16(1), Wire{}.Text("reports.example", 40).U16(4801).U16(60),
       [](DeviceHandle h) {
         IPLocation loc;
         Mark(loc);
         ASSERT_EQ(dsc_GetIPLocation(h, 1, &loc), DSC_OK);
         EXPECT_STREQ(loc.host, "reports.example");
         EXPECT_EQ(loc.port, 4801);
         EXPECT_EQ(loc.period, 60);
       }},
      {"GetIfConfig", 38, Wire{}.U16BE(2),
       Wire{}.U16(1).U16(0).U16(1).U16(0x55AA).Ip(10, 1, 2, 3).Ip(255, 255, 0, 0).Ip(10, 1, 0, 1),
       [](DeviceHandle h) {
         IfConfigEntry list[2];
         Mark(list);
         int count = -1;
         ASSERT_EQ(dsc_GetIfConfig(h, 2, &count, list), DSC_OK);
         ASSERT_EQ(count, 1);
         EXPECT_EQ(list[0].if_index, 1);
         EXPECT_EQ(list[0].passed_through, 0x55AA);
         EXPECT_EQ(list[0].ip, Addr(10, 1, 2, 3));
         EXPECT_EQ(list[0].netmask, Addr(255, 255, 0, 0));
         EXPECT_EQ(list[0].gateway, Addr(10, 1, 0, 1));
         EXPECT_TRUE(AllZero(list[1]));
       }},
      {"GetDNS", 39, Wire{}.U16(2), Wire{}.Ip(8, 8, 4, 4).Ip(9, 9, 9, 9),
       [](DeviceHandle h) {
         uint32_t a = 0, b = 0;
         ASSERT_EQ(dsc_GetDNS(h, 2, &a, &b), DSC_OK);
         EXPECT_EQ(a, Addr(8, 8, 4, 4));
         EXPECT_EQ(b, Addr(9, 9, 9, 9));
       }},
      // The second and third texts trade places between the wire and the record.
      {"GetSNMP", 40, {},
       Wire{}.U8(1).Fill(3, 0xEE).Text("wire 4", 40).Text("wire 44", 40).Text("wire 84", 40)
           .Text("wire 124", 40),
       [](DeviceHandle h) {
         SNMPConfig c;
         Mark(c);
         ASSERT_EQ(dsc_GetSNMP(h, &c), DSC_OK);
         EXPECT_EQ(c.flag, 1);
         EXPECT_EQ(c.reserved[0], 0xAA);
         EXPECT_STREQ(c.text[0], "wire 4");
         EXPECT_STREQ(c.text[1], "wire 84");
         EXPECT_STREQ(c.text[2], "wire 44");
         EXPECT_STREQ(c.text[3], "wire 124");
       }},
      {"GetMailAlert", 41, {},
       Wire{}.Text("smtp.example", 40).U32(25).Text("a@x", 64).Text("b@x", 64).Text("c@x", 64)
           .Text("d@x", 64).Text("subject", 64),
       [](DeviceHandle h) {
         MailAlertConfig m;
         Mark(m);
         ASSERT_EQ(dsc_GetMailAlert(h, &m), DSC_OK);
         EXPECT_STREQ(m.text, "smtp.example");
         EXPECT_EQ(m.value, 25u);
         EXPECT_STREQ(m.texts[0], "a@x");
         EXPECT_STREQ(m.texts[3], "d@x");
         EXPECT_STREQ(m.texts[4], "subject");
       }},
      {"GetPHYStatus", 42, Wire{}.U8(2), Wire{}.U8(1).U8(2).U16(100).Put({5, 6, 7, 8}),
       [](DeviceHandle h) {
         PHYStatus st;
         ASSERT_EQ(dsc_GetPHYStatus(h, 0x102, &st), DSC_OK);
         EXPECT_EQ(st.value0, 1);
         EXPECT_EQ(st.value1, 2);
         EXPECT_EQ(st.value2, 100);
         EXPECT_EQ(Bytes(st.values, st.values + 4), (Bytes{5, 6, 7, 8}));
       }},
      {"GetMAC", 43, Wire{}.U16(1), Wire{}.Put({0x00, 0x60, 0xE9, 0x01, 0x02, 0x03}),
       [](DeviceHandle h) {
         uint8_t mac[6] = {};
         ASSERT_EQ(dsc_GetMAC(h, 1, mac), DSC_OK);
         EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x00, 0x60, 0xE9, 0x01, 0x02, 0x03}));
       }},
      {"GetGraArp", 46, {}, Wire{}.U8(1).U8(3).U16(600),
       [](DeviceHandle h) {
         GraArpConfig g;
         ASSERT_EQ(dsc_GetGraArp(h, 99, &g), DSC_OK);  // the int is not sent
         EXPECT_EQ(g.value0, 1);
         EXPECT_EQ(g.value1, 3);
         EXPECT_EQ(g.value2, 600);
       }},
      {"GetAlert", 82, {}, Wire{}.U16(1).U16(0x8002).U16(3),
       [](DeviceHandle h) {
         AlertConfig a;
         ASSERT_EQ(dsc_GetAlert(h, &a), DSC_OK);
         EXPECT_EQ(a.values[0], 1);
         EXPECT_EQ(a.values[1], 0x8002);
         EXPECT_EQ(a.values[2], 3);
       }},
      {"GetCmdState", 100, {}, Wire{}.U32(7).U32(0xFFFFFFFF),
       [](DeviceHandle h) {
         int state[2] = {};
         ASSERT_EQ(dsc_GetCmdState(h, state), DSC_OK);
         EXPECT_EQ(state[0], 7);
         EXPECT_EQ(state[1], -1);
       }},
      {"GetModemSetting", 101, {}, Wire{}.U8(0x42),
       [](DeviceHandle h) {
         uint8_t v = 0;
         ASSERT_EQ(dsc_GetModemSetting(h, &v), DSC_OK);
         EXPECT_EQ(v, 0x42);
       }},
      // The route count stands in the second byte.
      {"GetRouting", 115, Wire{}.U32(0), Wire{}.U8(9).U8(2).U16(0).Fill(20, 0x11).Fill(20, 0x22),
       [](DeviceHandle h) {
         RouteEntry list[32];
         Mark(list);
         int count = -1;
         ASSERT_EQ(dsc_GetRouting(h, &count, list), DSC_OK);
         ASSERT_EQ(count, 2);
         EXPECT_EQ(list[0].passed_through[19], 0x11);
         EXPECT_EQ(list[1].passed_through[0], 0x22);
         EXPECT_EQ(list[2].passed_through[0], 0xAA);
       }},
      {"GetSerialIOCtl", 49, Wire{}.U8(0).U8(2),
       Wire{}.U8(0).U8(2).U8(0).U8(0)
           .U32(115200).U8(0x03).U8(1).Put({0xEE, 0xEE})
           .U32(9600).U8(0x1B).U8(3).Put({0xEE, 0xEE}),
       [](DeviceHandle h) {
         SerialIOCtl list[16];
         Mark(list);
         ASSERT_EQ(dsc_GetSerialIOCtl(h, 0, 0x302, list), DSC_OK);
         EXPECT_EQ(list[0].baud_rate, 115200u);
         EXPECT_EQ(list[0].line_control, 0x03);
         EXPECT_EQ(list[0].flow_control, 1);
         EXPECT_EQ(list[0].reserved[0], 0);
         EXPECT_EQ(list[0].reserved[1], 0);
         EXPECT_EQ(list[1].baud_rate, 9600u);
         EXPECT_EQ(list[1].flow_control, 3);
         EXPECT_EQ(list[2].baud_rate, 0xAAAAAAAAu);  // beyond the reported ports: untouched
       }},
      {"GetSerialFIFO", 50, Wire{}.U8(3).U8(1), Wire{}.U8(0).U8(1).U8(0).U8(0).U8(1),
       [](DeviceHandle h) {
         uint8_t fifo = 9;
         ASSERT_EQ(dsc_GetSerialFIFO(h, 3, 1, &fifo), DSC_OK);
         EXPECT_EQ(fifo, 1);
       }},
      {"GetSerialDataCount", 54, Wire{}.U8(1),
       Wire{}.U8(0).U8(1).U8(0).U8(0).U32(1).U32(2).U32(300000).U32(400000),
       [](DeviceHandle h) {
         SerialDataCount c;
         ASSERT_EQ(dsc_GetSerialDataCount(h, 1, &c), DSC_OK);
         EXPECT_EQ(c.counters[0], 1u);
         EXPECT_EQ(c.counters[1], 2u);
         EXPECT_EQ(c.counters[2], 300000u);
         EXPECT_EQ(c.counters[3], 400000u);
       }},
      {"GetSerialLineStatus", 53, Wire{}.U8(16), Wire{}.U8(0).U8(1).U8(0).U8(0).U8(0xB3),
       [](DeviceHandle h) {
         SerialLineStatus s{};
         ASSERT_EQ(dsc_GetSerialLineStatus(h, 16, &s), DSC_OK);
         EXPECT_EQ(s.bits, 0xB3);
       }},
      {"GetSerialInterface", 52, Wire{}.U8(0).U8(0),
       Wire{}.U8(0).U8(2).U8(0).U8(0).U8(2).U8(3),
       [](DeviceHandle h) {
         uint8_t iface[16];
         Mark(iface);
         ASSERT_EQ(dsc_GetSerialInterface(h, 0, 0, iface), DSC_OK);
         EXPECT_EQ(Bytes(iface, iface + 3), (Bytes{2, 3, 0xAA}));
       }},
      // A name is copied up to its zero; the bytes behind it in the caller's entry stay.
      {"GetSerialPortName", 55, Wire{}.U8(0),
       Wire{}.U8(0).U8(2).U8(0).U8(0).Text("COM-A", 16).Put({'L', 'o', 'n', 'g', 'N', 'a', 'm',
                                                            'e', 'O', 'f', 'S', 'i', 'x', 't',
                                                            'e', 'n'}),
       [](DeviceHandle h) {
         char names[16][16];
         Mark(names);
         ASSERT_EQ(dsc_GetSerialPortName(h, 0, names), DSC_OK);
         EXPECT_STREQ(names[0], "COM-A");
         EXPECT_EQ(static_cast<uint8_t>(names[0][6]), 0xAA);
         EXPECT_STREQ(names[1], "LongNameOfSixte");  // cut to 15 characters and terminated
         EXPECT_EQ(static_cast<uint8_t>(names[2][0]), 0xAA);
       }},
      {"GetOpMode", 65, Wire{}.U8(0), Wire{}.U8(0).U8(2).U8(0).U8(0).U8(0x81).U8(2),
       [](DeviceHandle h) {
         int modes[16] = {};
         ASSERT_EQ(dsc_GetOpMode(h, 0, modes), DSC_OK);
         EXPECT_EQ(modes[0], 0x81);
         EXPECT_EQ(modes[1], 2);
       }},
      {"GetDataPacking", 66, Wire{}.U8(2).U8(0),
       Wire{}.U8(0).U8(1).U8(0).U8(0).Put({1, 2, 3, 4}).U32(70000),
       [](DeviceHandle h) {
         DataPackingConfig d;
         ASSERT_EQ(dsc_GetDataPacking(h, 2, &d), DSC_OK);
         EXPECT_EQ(Bytes(d.values, d.values + 3), (Bytes{1, 2, 3}));
         EXPECT_EQ(d.reserved, 4);
         EXPECT_EQ(d.value, 70000u);
       }},
      {"GetInactivityTime", 68, Wire{}.U8(0),
       Wire{}.U8(0).U8(2).U8(0).U8(0).U32(0x00051234).U32(0xFFFF0001),
       [](DeviceHandle h) {
         uint16_t times[16] = {};
         ASSERT_EQ(dsc_GetInactivityTime(h, 0, times), DSC_OK);
         EXPECT_EQ(times[0], 0x1234);
         EXPECT_EQ(times[1], 1);
       }},
      {"GetTCPAliveTime", 69, Wire{}.U8(4), Wire{}.U8(0).U8(1).U8(0).U8(0).U32(90),
       [](DeviceHandle h) {
         uint16_t t = 0;
         ASSERT_EQ(dsc_GetTCPAliveTime(h, 4, &t), DSC_OK);
         EXPECT_EQ(t, 90);
       }},
      {"GetDriverMode", 70, Wire{}.U8(1), Wire{}.U8(0).U8(1).U8(0).U8(0).U8(0x0C),
       [](DeviceHandle h) {
         uint8_t m = 0;
         ASSERT_EQ(dsc_GetDriverMode(h, 1, &m), DSC_OK);
         EXPECT_EQ(m, 0x0C);
       }},
      {"GetTCPServerMode", 71, Wire{}.U8(1),
       Wire{}.U8(0).U8(1).U8(0).U8(0).U16(4001).U16(300).U8(4).Put({7, 8, 9}),
       [](DeviceHandle h) {
         TCPServerModeConfig c;
         ASSERT_EQ(dsc_GetTCPServerMode(h, 1, &c), DSC_OK);
         EXPECT_EQ(c.value0, 4001);
         EXPECT_EQ(c.value1, 300);
         EXPECT_EQ(c.value2, 4);
         EXPECT_EQ(Bytes(c.reserved, c.reserved + 3), (Bytes{7, 8, 9}));
       }},
      {"GetTCPClientMode", 72, Wire{}.U8(2),
       Wire{}.U8(0).U8(5).U8(0).U8(0).Text("h1", 40).Text("h2", 40).Text("h3", 40).Text("h4", 40)
           .U16(1).U16(2).U16(3).U16(4).U8(1).Put({0, 0, 0}),
       [](DeviceHandle h) {
         TCPClientModeConfig c;
         Mark(c);
         ASSERT_EQ(dsc_GetTCPClientMode(h, 2, &c), DSC_OK);
         EXPECT_STREQ(c.hosts[0], "h1");
         EXPECT_STREQ(c.hosts[3], "h4");
         EXPECT_EQ(c.ports[0], 1);
         EXPECT_EQ(c.ports[3], 4);
         EXPECT_EQ(c.value, 1);
       }},
      {"GetUDPMode", 73, Wire{}.U8(1),
       Wire{}.U8(0).U8(1).U8(0).U8(0).Fill(48, 0x5C).U16(5001).Put({1, 2}),
       [](DeviceHandle h) {
         UDPModeConfig c;
         ASSERT_EQ(dsc_GetUDPMode(h, 1, &c), DSC_OK);
         EXPECT_EQ(c.passed_through[0], 0x5C);
         EXPECT_EQ(c.passed_through[47], 0x5C);
         EXPECT_EQ(c.value, 5001);
         EXPECT_EQ(c.reserved[1], 2);
       }},
      {"GetIPFilter", 81, Wire{}.U8(0),
       Wire{}.U8(0).U8(2).U8(1).U8(0).Fill(12, 0x31).Fill(12, 0x32),
       [](DeviceHandle h) {
         IPFilterEntry list[16];
         Mark(list);
         int enabled = -1;
         ASSERT_EQ(dsc_GetIPFilter(h, 0, &enabled, list), DSC_OK);
         EXPECT_EQ(enabled, 1);
         EXPECT_EQ(list[0].passed_through[11], 0x31);
         EXPECT_EQ(list[1].passed_through[0], 0x32);
         EXPECT_EQ(list[2].passed_through[0], 0xAA);
       }},
      {"GetPortAlert", 83, Wire{}.U8(1), Wire{}.U8(0).U8(1).U8(0).U8(0).Put({1, 0, 1, 0}),
       [](DeviceHandle h) {
         PortAlertConfig a;
         ASSERT_EQ(dsc_GetPortAlert(h, 1, &a), DSC_OK);
         EXPECT_EQ(Bytes(a.values, a.values + 3), (Bytes{1, 0, 1}));
       }},
      {"GetPPPStatus", 113, Wire{}.U8(1).Fill(3, 0), Wire{}.U8(0).U8(1).U8(0).U8(0).Fill(12, 0x71),
       [](DeviceHandle h) {
         PPPStatus s;
         ASSERT_EQ(dsc_GetPPPStatus(h, 1, &s), DSC_OK);
         EXPECT_EQ(s.passed_through[11], 0x71);
       }},
      {"GetPPPStatistic", 114, Wire{}.U8(1).Fill(3, 0),
       Wire{}.U8(0).U8(1).U8(0).U8(0).Fill(16, 0x72),
       [](DeviceHandle h) {
         PPPStatistic s;
         ASSERT_EQ(dsc_GetPPPStatistic(h, 1, &s), DSC_OK);
         EXPECT_EQ(s.passed_through[15], 0x72);
       }},
      // Each channel's mask bit in place: mask 0x05 gives 1, 0, 4, 0, ...
      {"GetDIOMode", 98, Wire{}.U8(1).U8(0).U8(8), Wire{}.Put({0, 0, 0, 0x05}),
       [](DeviceHandle h) {
         int v[8];
         ASSERT_EQ(dsc_GetDIOMode(h, 0, 8, v), DSC_OK);
         EXPECT_EQ(std::vector<int>(v, v + 8), (std::vector<int>{1, 0, 4, 0, 0, 0, 0, 0}));
       }},
      {"GetDIOState", 99, Wire{}.U8(1).U8(2).U8(4), Wire{}.Put({0, 0, 0, 0x0C}),
       [](DeviceHandle h) {
         int v[2] = {-1, -1};
         ASSERT_EQ(dsc_GetDIOState(h, 2, 4, v), DSC_OK);
         EXPECT_EQ(v[0], 4);
         EXPECT_EQ(v[1], 8);
       }},
      {"GetDIOPort", 102, {}, Wire{}.U32(0x000000A5),
       [](DeviceHandle h) {
         int v = 0;
         ASSERT_EQ(dsc_GetDIOPort(h, &v), DSC_OK);
         EXPECT_EQ(v, 0xA5);
       }},
  };
  return cases;
}

TEST_F(Queries, EachQuerySendsItsRequestAndFillsItsRecord) {
  for (const Case& c : EveryQuery()) {
    SCOPED_TRACE(c.name);
    module_.ClearRequests();
    module_.Set(c.code, c.reply);
    c.call_and_check(h_);
    ExpectOneRequest(c.code, c.request);
  }
}

// ---- The paged socket list ----

// A module with `total` sockets that sends at most `page` of them per reply; entry i has local port
// 1000 + i. The continuation is the index of the last entry sent while more remain, else 0.
FakeModule::Handler Sockets(int total, int page, bool empty_pages = false) {
  return [=](const Bytes& req) {
    const int wanted = req[20] << 8 | req[21];
    const int start = req.size() >= 24 ? req[22] | req[23] << 8 : 0;  // only the paged list
    const int n = empty_pages ? 0 : std::max(0, std::min({wanted, page, total - start}));
    Wire w;
    w.U16(uint16_t(n)).U16(start + n < total ? uint16_t(start + n - 1 + (empty_pages ? 1 : 0)) : 0);
    for (int i = start; i < start + n; ++i)
      w.Ip(10, 0, 0, 2).Ip(10, 0, 0, 1).U16(80).U16(uint16_t(1000 + i)).U8(1).U8(4).U8(0).U8(0);
    return std::optional<Bytes>(w);
  };
}

std::vector<std::pair<int, int>> WantedAndStart(const std::vector<Bytes>& requests) {
  std::vector<std::pair<int, int>> out;
  for (const Bytes& r : requests) out.emplace_back(r[20] << 8 | r[21], r[22] | r[23] << 8);
  return out;
}

TEST_F(Queries, PagedSocketListFollowsTheContinuation) {
  module_.Set(29, Sockets(40, 16));
  std::vector<NetstatEntry> list(256);
  int count = -1;
  ASSERT_EQ(dsc_GetNetstat_ex(h_, 256, &count, list.data()), DSC_OK);
  EXPECT_EQ(count, 40);
  EXPECT_EQ(WantedAndStart(module_.Requests()),
            (std::vector<std::pair<int, int>>{{256, 0}, {240, 16}, {224, 32}}));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(list[i].local_port, 1000 + i) << i;
  EXPECT_TRUE(AllZero(list[40]));
}

TEST_F(Queries, PagedSocketListStopsAtMaxAndAtAnEmptyPage) {
  module_.Set(29, Sockets(40, 16));
  NetstatEntry list[20];
  int count = -1;
  ASSERT_EQ(dsc_GetNetstat_ex(h_, 20, &count, list), DSC_OK);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(WantedAndStart(module_.Requests()),
            (std::vector<std::pair<int, int>>{{20, 0}, {4, 16}}));

  // A reply without entries ends the list even when its continuation is not zero.
  module_.ClearRequests();
  module_.Set(29, Sockets(40, 16, true));
  count = -1;
  ASSERT_EQ(dsc_GetNetstat_ex(h_, 20, &count, list), DSC_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(module_.Requests().size(), 1u);
}

TEST_F(Queries, ListsTakeAtMostMaxEntries) {
  module_.Set(20, Sockets(5, 5));
  NetstatEntry list[2];
  int count = -1;
  ASSERT_EQ(dsc_GetNetstat(h_, 2, &count, list), DSC_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list[1].local_port, 1001);
}

// ---- Per-port count rules ----

TEST_F(Queries, PortCountRules) {
  struct {
    int port;
    int reported;  // data +1
    int sent;      // records in the reply
    int filled;
  } cases[] = {
      {0, 2, 2, 2},    // all ports: as many as reported
      {0, 20, 20, 16}, // never more than 16
      {0, 0, 0, 0},
      {2, 2, 2, 1},    // one port: the first record, whatever the count says
      {16, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.port << " reported " << c.reported);
    Wire w;
    w.U8(0).U8(uint8_t(c.reported)).U8(0).U8(0);
    for (int i = 0; i < c.sent; ++i) w.U32(uint32_t(1200 * (i + 1))).U8(3).U8(0).U8(0).U8(0);
    module_.Set(49, Bytes(w));
    SerialIOCtl list[17];
    Mark(list);
    ASSERT_EQ(dsc_GetSerialIOCtl(h_, c.port, 0, list), DSC_OK);
    for (int i = 0; i < 17; ++i)
      EXPECT_EQ(list[i].baud_rate, i < c.filled ? uint32_t(1200 * (i + 1)) : 0xAAAAAAAAu) << i;
  }
}

TEST_F(Queries, IPFilterIndexTakesOneEntry) {
  module_.Set(81, Wire{}.U8(0).U8(16).U8(0).U8(0).Fill(16 * 12, 0x44));
  IPFilterEntry list[2];
  Mark(list);
  int enabled = -1;
  ASSERT_EQ(dsc_GetIPFilter(h_, 5, &enabled, list), DSC_OK);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(list[0].passed_through[0], 0x44);
  EXPECT_EQ(list[1].passed_through[0], 0xAA);
  EXPECT_EQ(module_.Requests().back()[20], 5);
}

// ---- Texts ----

TEST_F(Queries, TextsThatFillTheirFieldAreCutAndTerminated) {
  const std::string full(40, 'N');
  module_.Set(16, Wire{}.Text(full, 40));
  char name[40];
  ASSERT_EQ(dsc_GetName(h_, name), DSC_OK);
  EXPECT_EQ(std::string(name), std::string(39, 'N'));

  module_.Set(17, Wire{}.U32(1).Text(std::string(44, 'F'), 44));
  FsInfo fs;
  ASSERT_EQ(dsc_GetFsInfo(h_, &fs), DSC_OK);
  EXPECT_EQ(std::string(fs.header), std::string(43, 'F'));
}

// ---- Short replies and failures ----

// A reply shorter than what the query reads fails with -1; outputs written only on success stay as
// they were, the others are zeroed. Nothing of an earlier, longer reply shows through.
TEST_F(Queries, ShortReplyIsAMismatchNeverStaleBytes) {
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
         NetstatEntry list[4];
         int count = -7;
         EXPECT_EQ(dsc_GetNetstat(h, 4, &count, list), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_EQ(count, -7);
       }},
      {"GetSerialDataCount", 54, Wire{}.U8(0).U8(3).U8(0).U8(0).Fill(48, 1), 4 + 32,
       [](DeviceHandle h, bool ok) {
         SerialDataCount list[16];
         Mark(list);
         EXPECT_EQ(dsc_GetSerialDataCount(h, 0, list), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_EQ(list[0].counters[0], 0xAAAAAAAAu);
       }},
      {"GetRouting", 115, Wire{}.U8(0).U8(3).U16(0).Fill(60, 1), 4 + 40,
       [](DeviceHandle h, bool ok) {
         RouteEntry list[32];
         int count = -7;
         EXPECT_EQ(dsc_GetRouting(h, &count, list), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_EQ(count, -7);
       }},
      {"GetMemValue", 31, Wire{}.U8(1).Fill(16, 5), 4,
       [](DeviceHandle h, bool ok) {
         uint8_t data[4];
         char status = 'x';
         EXPECT_EQ(dsc_GetMemValue(h, 0, 0, 4, data, &status), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_EQ(status, 0);
         EXPECT_TRUE(AllZero(data));
       }},
      {"GetDIOMode", 98, Wire{}.Put({0, 0, 0, 0xFF}), 3,
       [](DeviceHandle h, bool ok) {
         int v[2] = {-1, -1};
         EXPECT_EQ(dsc_GetDIOMode(h, 0, 2, v), ok ? DSC_OK : DSC_ERR_DEVICE);
         if (ok) return;
         EXPECT_EQ(v[0], -1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    module_.Set(c.code, c.full);
    c.call_and_check(h_, true);
    module_.Set(c.code, Bytes(c.full.begin(), c.full.begin() + long(c.short_size)));
    c.call_and_check(h_, false);
  }
}

// Outputs that are written also on failure are zero after one; those written only on success are
// left alone.
TEST_F(Queries, SilentModuleTimesOutWithZeroedOutputs) {
  ASSERT_EQ(dsc_LibSetTimeout(h_, 30, 1), DSC_OK);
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
  EXPECT_EQ(dns1 | dns2, 0u);
  EXPECT_EQ(state[0] | state[1], 0);
  EXPECT_EQ(modem, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(watchdog, 5);  // this one and the two below: success only
  EXPECT_EQ(dio_port, 5);
  EXPECT_EQ(static_cast<uint8_t>(reinterpret_cast<uint8_t*>(&kernel)[0]), 0xAA);
}

// ---- Argument checks ----

TEST_F(Queries, ArgumentsOutOfRangeAreRefusedWithNothingSent) {
  int n = 0;
  uint32_t ip = 0;
  NetstatEntry sockets[1];
  uint8_t bytes[16];
  char status;
  TCPClientModeConfig client;
  SerialIOCtl ioctl[16];
  IPFilterEntry filter[1];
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
  EXPECT_TRUE(module_.Requests().empty());
}

TEST_F(Queries, MemValueLengthTravelsAsItsLowByte) {
  module_.Set(31, Wire{}.U8(0).Fill(16, 3));
  uint8_t data[1];
  char status;
  ASSERT_EQ(dsc_GetMemValue(h_, 0xA0B0C0D0, 1, 0x101, data, &status), DSC_OK);
  ExpectOneRequest(31, Wire{}.U32BE(0xA0B0C0D0).U8(1).U8(1));
}

// ---- Digital I/O ----

TEST_F(Queries, DioRangeIsCheckedAgainstTheHandlesLimit) {
  module_.Set(98, Wire{}.Put({0, 0, 0, 0xFF}));
  int v[16];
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
  ASSERT_EQ(dsc_GetMaxDIO(hs, &limit), DSC_OK);
  EXPECT_EQ(limit, 4);
  ASSERT_EQ(dsc_GetMaxDIO(hn, &limit), DSC_OK);
  EXPECT_EQ(limit, 9);
  ASSERT_EQ(dsc_GetMaxDIO(h_, &limit), DSC_OK);
  EXPECT_EQ(limit, 8);

  module_.Set(99, Wire{}.Put({0, 0, 0, 0xFF}));
  int v[9];
  EXPECT_EQ(dsc_GetDIOState(hs, 0, 5, v), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_GetDIOState(h_, 0, 8, v), DSC_OK);  // the small module's limit is its own
  EXPECT_EQ(dsc_GetDIOState(h_, 0, 9, v), DSC_ERR_ARGUMENT);
  // Channel 8 exists only under the limit 9, and reads 0: the mask has eight bits.
  ASSERT_EQ(dsc_GetDIOState(hn, 0, 9, v), DSC_OK);
  EXPECT_EQ(v[7], 0x80);
  EXPECT_EQ(v[8], 0);
  // A new module in a freed slot starts with the default limit again.
  ASSERT_EQ(dsc_Detach(hs), DSC_OK);
  DeviceHandle again;
  ASSERT_EQ(dsc_Attach(&small_rec, &again), DSC_OK);
  ASSERT_EQ(again, hs);
  EXPECT_EQ(dsc_GetDIOState(again, 0, 8, v), DSC_OK);
  dsc_Detach(again);
  dsc_Detach(hn);
}

}  // namespace
