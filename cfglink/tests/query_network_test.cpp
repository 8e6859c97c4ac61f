// The module queries against simulated modules in the private test network: for each query the
// request the module saw and the record the caller got, the paged socket list, the per-port counts
// and a module outside the PC's subnet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfglink.h"
#include "query_bytes.h"
#include "session_fixture.h"

using modsim::SerialPort;
using modsim::Settings;
using testnet::Ipv4;
using testnet::Side;

namespace {

// Copies at most N bytes: a shorter input leaves zeros at the end and a longer one is cut. The
// cases use it to write a fixed-size setting as wire bytes.
template <size_t N>
std::array<uint8_t, N> Array(const Bytes& b) {
  std::array<uint8_t, N> a{};
  std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
  return a;
}

// Each test starts with module 7 attached as h_ and not logged in, which is enough for the
// queries. Tests that also send configuration commands get a handle from LoggedIn.
class SimulatedQueries : public SessionTest {
 protected:
  void SetUp() override {
    // The base class has to run first, since AddModule and AttachTo need its network and
    // simulator.
    SessionTest::SetUp();
    module_ = AddModule(7);
    h_ = AttachTo(module_);
  }

  // Applies the change to the simulated module itself, so the next query is answered from the new
  // settings.
  void Change(const std::function<void(Settings&)>& change) {
    sim_->UpdateModule(module_, [&](modsim::Module& m) { change(m.config.settings); });
  }

  // The requests of one command, as the module received them.
  std::vector<Bytes> RequestsOf(uint8_t code) const {
    // The command is the first byte of a datagram. Selecting by it leaves out anything else the
    // module received, such as a search.
    std::vector<Bytes> out;
    for (const auto& r : sim_->Requests())
      if (!r.bytes.empty() && r.bytes[0] == code) out.push_back(r.bytes);
    return out;
  }

  // The request the library must send: the header with the module's key, then the payload.
  Bytes Request(uint8_t code, const Bytes& payload) const {
    // The length counts 8 header bytes, the 12-byte key and the payload, and is big-endian: for
    // GetIP with its 2-byte payload it is 22, sent as 0x00 0x16. The four bytes behind it are
    // zero.
    Bytes want = Wire{}.U8(code).U8(0).U16BE(uint16_t(20 + payload.size())).U32(0);
    modsim::Key key = modsim::KeyOf(sim_->GetModule(module_).config);
    want.insert(want.end(), key.begin(), key.end());
    want.insert(want.end(), payload.begin(), payload.end());
    return want;
  }

  // (entries wanted, start index) of each paged socket request.
  std::vector<std::pair<int, int>> Pages() const {
    std::vector<std::pair<int, int>> out;
    // The payload starts at offset 20. Its two numbers use different byte orders: the count is
    // big-endian, so 256 arrives as 01 00, and the start index is little-endian, so 16 arrives as
    // 10 00.
    for (const Bytes& r : RequestsOf(29)) out.emplace_back(r[20] << 8 | r[21], r[22] | r[23] << 8);
    return out;
  }

  int module_ = -1;
  DeviceHandle h_ = -1;
};

// One row per query: settings prepares the module, call_and_check makes the call and compares the
// caller's output, and code and request say what the module must have received.
struct Case {
  const char* name;
  uint8_t code;
  Bytes request;  // payload after the header
  std::function<void(Settings&)> settings;
  // An ASSERT inside this function leaves only the function, so the loop still goes on to check
  // the request.
  std::function<void(DeviceHandle)> call_and_check;
};

// Built on the first call and then shared. In rows for a serial port, port 0 asks for all ports
// and the others count from 1, so port 2 reads ports[1].
const std::vector<Case>& EveryQuery() {
  static const std::vector<Case> cases = {
      {"GetName", 16, {}, [](Settings& s) { s.name = "Hall-7"; },
       [](DeviceHandle h) {
         char name[40];
         // The buffer holds 0xAA before the call, so the zero found in its last byte was written
         // by the query: the whole field is filled, not just the text.
         Mark(name);
         ASSERT_EQ(dsc_GetName(h, name), DSC_OK);
         EXPECT_STREQ(name, "Hall-7");
         EXPECT_EQ(name[39], 0);
       }},
      {"GetFsInfo", 17, {},
       [](Settings& s) {
         s.fs_value = 0x11223344;
         s.fs_header = "WEBFS 2.10";
       },
       [](DeviceHandle h) {
         FsInfo fs;
         Mark(fs);
         ASSERT_EQ(dsc_GetFsInfo(h, &fs), DSC_OK);
         EXPECT_EQ(fs.passed_through, 0x11223344u);
         EXPECT_STREQ(fs.header, "WEBFS 2.10");
       }},
      {"GetWatchdog", 18, {}, [](Settings& s) { s.watchdog = 2; },
       [](DeviceHandle h) {
         int on = -1;
         ASSERT_EQ(dsc_GetWatchdog(h, &on), DSC_OK);
         // The setting 2 reaches the caller as 1: the query gives on or off, not the value itself.
         EXPECT_EQ(on, 1);
       }},
      {"GetDebug", 19, {}, [](Settings& s) { s.debug = 0xBE; },
       [](DeviceHandle h) {
         int v = -1;
         ASSERT_EQ(dsc_GetDebug(h, &v), DSC_OK);
         // 0xBE has its top bit set. It must arrive as 190 and not as a negative number.
         EXPECT_EQ(v, 0xBE);
       }},
      {"GetNetstat", 20, Wire{}.U16BE(4),
       [](Settings& s) {
         // In this order: remote address, local address, remote port, local port, type, state and
         // one more value. The two ports differ in each entry, so swapping them would show.
         s.sockets = {{Ipv4(10, 0, 0, 9), Ipv4(10, 0, 0, 1), 5000, 4900, 1, 4, 7},
                      {Ipv4(10, 0, 0, 8), Ipv4(10, 0, 0, 1), 161, 1025, 0, 0, 0}};
       },
       [](DeviceHandle h) {
         NetstatEntry list[4];
         Mark(list);
         int count = -1;
         ASSERT_EQ(dsc_GetNetstat(h, 4, &count, list), DSC_OK);
         ASSERT_EQ(count, 2);
         EXPECT_EQ(list[0].remote_ip, Ipv4(10, 0, 0, 9));
         EXPECT_EQ(list[0].local_ip, Ipv4(10, 0, 0, 1));
         EXPECT_EQ(list[0].remote_port, 5000);
         EXPECT_EQ(list[0].local_port, 4900);
         EXPECT_EQ(list[0].type, 1);
         EXPECT_EQ(list[0].state, 4);
         EXPECT_EQ(list[0].passed_through, 7);
         EXPECT_EQ(list[0].reserved, 0);
         EXPECT_EQ(list[1].remote_port, 161);
         EXPECT_EQ(list[1].type, 0);
         // The entries between the count and the caller's maximum are cleared. The per-port and
         // routing queries below leave theirs untouched.
         EXPECT_TRUE(AllZero(list[2]) && AllZero(list[3]));
       }},
      {"GetAPInfo", 21, {},
       [](Settings& s) {
         s.ap_name = "conveyor";
         s.ap_version = 0x01020000;
         // The year comes first as two little-endian bytes, 0xEA 0x07 for 2026, then month, day,
         // hour and minute in one byte each.
         s.ap_date = Array<6>(Wire{}.U16(2026).Put({12, 17, 4, 5}));
         s.ap_size = 123456;
       },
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
      {"GetKernelInfo", 22, {},
       [](Settings& s) {
         // The version, a value handed on as it is, and the serial number. Three clearly different
         // numbers show a field read from the wrong offset.
         s.kernel = {0x04030201, 0xCAFE, 900123};
         s.kernel_flags = 1;
         s.paged_netstat = 1;
       },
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
      {"GetAPStatus", 23, {}, [](Settings& s) { s.ap_running = true; },
       [](DeviceHandle h) {
         // Starts at -1, so an output that the query never wrote can't pass for a result.
         int v = -1;
         ASSERT_EQ(dsc_GetAPStatus(h, &v), DSC_OK);
         EXPECT_EQ(v, 1);
       }},
      {"GetEnvironmentMode", 24, {}, [](Settings& s) { s.environment_mode = 1; },
       [](DeviceHandle h) {
         int v = -1;
         ASSERT_EQ(dsc_GetEnvironmentMode(h, &v), DSC_OK);
         EXPECT_EQ(v, 1);
       }},
      {"GetConsole", 25, {}, [](Settings& s) { s.console = 3; },
       [](DeviceHandle h) {
         int v = -1;
         ASSERT_EQ(dsc_GetConsole(h, &v), DSC_OK);
         EXPECT_EQ(v, 3);
       }},
      {"GetTime", 26, {}, [](Settings& s) { s.time = {126, 11, 4, 17, 5, 41, 30, 250}; },
       [](DeviceHandle h) {
         DeviceTime t;
         ASSERT_EQ(dsc_GetTime(h, &t), DSC_OK);
         // Years count from 1900 and months from 0, so 126 and 11 mean December 2026. This query
         // returns the module's fields as they are; GetWinTime below converts them.
         EXPECT_EQ(t.year, 126);
         EXPECT_EQ(t.month, 11);
         EXPECT_EQ(t.day_of_week, 4);
         EXPECT_EQ(t.day, 17);
         EXPECT_EQ(t.hour, 5);
         EXPECT_EQ(t.minute, 41);
         EXPECT_EQ(t.second, 30);
         EXPECT_EQ(t.milliseconds, 250);
       }},
      {"GetWinTime", 26, {}, [](Settings& s) { s.time = {110, 0, 5, 1, 0, 0, 0, 0}; },
       [](DeviceHandle h) {
         SYSTEMTIME t;
         ASSERT_EQ(dsc_GetWinTime(h, &t), DSC_OK);
         // The same command as GetTime, converted for SYSTEMTIME: 110 + 1900 gives 2010, and month
         // 0 becomes 1. The day of the week counts from Sunday as 0 in both and stays 5.
         EXPECT_EQ(t.wYear, 2010);
         EXPECT_EQ(t.wMonth, 1);
         EXPECT_EQ(t.wDayOfWeek, 5);
         EXPECT_EQ(t.wDay, 1);
       }},
      {"GetTimeServer", 27, {}, [](Settings& s) { s.time_server = "ntp.plant.example"; },
       [](DeviceHandle h) {
         char server[40];
         Mark(server);
         ASSERT_EQ(dsc_GetTimeServer(h, server), DSC_OK);
         EXPECT_STREQ(server, "ntp.plant.example");
       }},
      {"GetTimeZone", 28, {}, [](Settings& s) { s.utc_offset = -28800, s.zone_index = 5; },
       [](DeviceHandle h) {
         int offset = 0, index = 0;
         ASSERT_EQ(dsc_GetTimeZone(h, &offset, &index), DSC_OK);
         // The offset is signed and in seconds: -28800 is eight hours behind UTC.
         EXPECT_EQ(offset, -28800);
         EXPECT_EQ(index, 5);
       }},
      {"Get_TimeZone_Index", 28, {}, [](Settings& s) { s.utc_offset = 3600, s.zone_index = 24; },
       [](DeviceHandle h) {
         int index = -1;
         // Sends the same request as GetTimeZone and hands out only the index from the reply.
         ASSERT_EQ(dsc_Get_TimeZone_Index(h, &index), DSC_OK);
         EXPECT_EQ(index, 24);
       }},
      {"GetNetstat_ex", 29, Wire{}.U16BE(3).U16(0),
       [](Settings& s) {
         s.sockets = {{Ipv4(10, 0, 0, 5), Ipv4(10, 0, 0, 1), 80, 81, 1, 2, 0}};
       },
       [](DeviceHandle h) {
         NetstatEntry list[3];
         int count = -1;
         // The request asks for 3 entries from index 0. The module has one socket and gives no
         // continuation, so no second request follows.
         ASSERT_EQ(dsc_GetNetstat_ex(h, 3, &count, list), DSC_OK);
         ASSERT_EQ(count, 1);
         EXPECT_EQ(list[0].local_port, 81);
         EXPECT_TRUE(AllZero(list[1]));
       }},
      {"GetMemValue", 31, Wire{}.U32BE(0x12345678).U8(2).U8(4),
       [](Settings& s) {
         // The range asked for crosses two blocks. The first starts two bytes before the address
         // and supplies 1 and 2 from its offsets 2 and 3; the second starts at 0x1234567A and
         // supplies 3 and 4.
         s.memory[0x12345676] = {9, 9, 1, 2};
         s.memory[0x1234567A] = {3, 4, 5};
       },
       [](DeviceHandle h) {
         uint8_t data[16];
         Mark(data);
         char status = 'x';
         // Only the low bytes of the two ints are sent: 0x302 goes out as 2 and 0x104 as 4. Four
         // bytes are therefore written, and the fifth keeps its mark.
         ASSERT_EQ(dsc_GetMemValue(h, 0x12345678, 0x302, 0x104, data, &status), DSC_OK);
         EXPECT_EQ(status, 0);
         EXPECT_EQ(Bytes(data, data + 5), (Bytes{1, 2, 3, 4, 0xAA}));
       }},
      {"GetIP", 33, Wire{}.U16(3),
       [](Settings& s) {
         // A second interface with another address, so an answer that ignored the index would
         // show.
         s.interfaces[1].ip = Ipv4(10, 0, 0, 1);
         s.interfaces[3].ip = Ipv4(192, 168, 1, 9);
       },
       [](DeviceHandle h) {
         uint32_t ip = 0;
         ASSERT_EQ(dsc_GetIP(h, 3, &ip), DSC_OK);
         EXPECT_EQ(ip, Ipv4(192, 168, 1, 9));
       }},
      {"GetNetmask", 34, Wire{}.U16(256),
       [](Settings& s) {
         // 256 doesn't fit in one byte. An index cut to its low byte would ask for interface 0.
         s.interfaces[256].netmask = Ipv4(255, 255, 255, 0);
       },
       [](DeviceHandle h) {
         uint32_t mask = 0;
         ASSERT_EQ(dsc_GetNetmask(h, 256, &mask), DSC_OK);
         EXPECT_EQ(mask, Ipv4(255, 255, 255, 0));
       }},
      {"GetGateway", 35, Wire{}.U16(0),
       [](Settings& s) {
         s.interfaces[0].gateway = Ipv4(192, 168, 1, 254);
       },
       [](DeviceHandle h) {
         uint32_t gw = 0;
         ASSERT_EQ(dsc_GetGateway(h, 0, &gw), DSC_OK);
         EXPECT_EQ(gw, Ipv4(192, 168, 1, 254));
       }},
      {"GetIPConfig", 36, Wire{}.U16(1),
       [](Settings& s) {
         s.interfaces[1].address_mode = 2;
       },
       [](DeviceHandle h) {
         int mode = -1;
         ASSERT_EQ(dsc_GetIPConfig(h, 1, &mode), DSC_OK);
         EXPECT_EQ(mode, 2);
       }},
      {"GetIPLocation", 37, Wire{}.U16(1),
       [](Settings& s) {
         s.interfaces[1].location_host = "reports.example";
         s.interfaces[1].location_port = 4801;
         s.interfaces[1].location_period = 60;
       },
       [](DeviceHandle h) {
         IPLocation loc;
         Mark(loc);
         ASSERT_EQ(dsc_GetIPLocation(h, 1, &loc), DSC_OK);
         EXPECT_STREQ(loc.host, "reports.example");
         EXPECT_EQ(loc.port, 4801);
         EXPECT_EQ(loc.period, 60);
       }},
      {"GetIfConfig", 38, Wire{}.U16BE(2),
       [](Settings& s) {
         // Only interface 1 is set up, so one entry comes back although two were asked for, and
         // the second is cleared.
         s.interfaces[1].ip = Ipv4(10, 1, 2, 3);
         s.interfaces[1].netmask = Ipv4(255, 255, 0, 0);
         s.interfaces[1].gateway = Ipv4(10, 1, 0, 1);
       },
       [](DeviceHandle h) {
         IfConfigEntry list[2];
         Mark(list);
         int count = -1;
         ASSERT_EQ(dsc_GetIfConfig(h, 2, &count, list), DSC_OK);
         ASSERT_EQ(count, 1);
         EXPECT_EQ(list[0].if_index, 1);
         EXPECT_EQ(list[0].passed_through, 0);
         EXPECT_EQ(list[0].ip, Ipv4(10, 1, 2, 3));
         EXPECT_EQ(list[0].netmask, Ipv4(255, 255, 0, 0));
         EXPECT_EQ(list[0].gateway, Ipv4(10, 1, 0, 1));
         EXPECT_TRUE(AllZero(list[1]));
       }},
      {"GetDNS", 39, Wire{}.U16(2),
       [](Settings& s) {
         s.interfaces[2].dns1 = Ipv4(8, 8, 4, 4);
         s.interfaces[2].dns2 = Ipv4(9, 9, 9, 9);
       },
       [](DeviceHandle h) {
         uint32_t a = 0, b = 0;
         ASSERT_EQ(dsc_GetDNS(h, 2, &a, &b), DSC_OK);
         EXPECT_EQ(a, Ipv4(8, 8, 4, 4));
         EXPECT_EQ(b, Ipv4(9, 9, 9, 9));
       }},
      // The module sends the texts of record offsets 44 and 84 in each other's place.
      {"GetSNMP", 40, {},
       [](Settings& s) {
         s.snmp_flag = 1;
         s.snmp_texts = {"at 4", "at 44", "at 84", "at 124"};
       },
       [](DeviceHandle h) {
         SNMPConfig c;
         Mark(c);
         ASSERT_EQ(dsc_GetSNMP(h, &c), DSC_OK);
         EXPECT_EQ(c.flag, 1);
         EXPECT_EQ(c.reserved[0], 0xAA);
         // Each text is named after its offset in the caller's record, 4 + 40 * i for text[i]. The
         // middle two arrive swapped, so the query has to put them back for "at 44" to land in
         // text[1].
         EXPECT_STREQ(c.text[0], "at 4");
         EXPECT_STREQ(c.text[1], "at 44");
         EXPECT_STREQ(c.text[2], "at 84");
         EXPECT_STREQ(c.text[3], "at 124");
       }},
      {"GetMailAlert", 41, {},
       [](Settings& s) {
         s.mail_alert_text = "smtp.example";
         s.mail_alert_value = 25;
         // Five fields of 64 bytes make the 320. Text pads each with zeros, so texts[4] is read
         // from offset 256.
         s.mail_alert_texts = Array<320>(Wire{}.Text("a@x", 64).Text("b@x", 64).Text("c@x", 64)
                                             .Text("d@x", 64).Text("subject", 64));
       },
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
      {"GetPHYStatus", 42, Wire{}.U8(2),
       [](Settings& s) {
         // Eight bytes: two single values, 100 as a little-endian 16-bit number, then four bytes
         // that are handed on one by one.
         s.phy_status[2] = Array<8>(Wire{}.U8(1).U8(2).U16(100).Put({5, 6, 7, 8}));
       },
       [](DeviceHandle h) {
         PHYStatus st;
         ASSERT_EQ(dsc_GetPHYStatus(h, 0x102, &st), DSC_OK);  // the low byte travels
         EXPECT_EQ(st.value0, 1);
         EXPECT_EQ(st.value1, 2);
         EXPECT_EQ(st.value2, 100);
         EXPECT_EQ(Bytes(st.values, st.values + 4), (Bytes{5, 6, 7, 8}));
       }},
      // The simulated module's interfaces have its own MAC: 02:4d:53:00:00:07 for module 7.
      {"GetMAC", 43, Wire{}.U16(1), [](Settings&) {},
       [](DeviceHandle h) {
         uint8_t mac[6] = {};
         ASSERT_EQ(dsc_GetMAC(h, 1, mac), DSC_OK);
         EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x02, 0x4d, 0x53, 0x00, 0x00, 0x07}));
       }},
      {"GetGraArp", 46, {}, [](Settings& s) { s.gra_arp = Array<4>(Wire{}.U8(1).U8(3).U16(600)); },
       [](DeviceHandle h) {
         GraArpConfig g;
         ASSERT_EQ(dsc_GetGraArp(h, 99, &g), DSC_OK);  // the int is not sent
         EXPECT_EQ(g.value0, 1);
         EXPECT_EQ(g.value1, 3);
         // 600 is sent as 0x58 0x02, so it also checks the byte order.
         EXPECT_EQ(g.value2, 600);
       }},
      {"GetAlert", 82, {},
       [](Settings& s) {
         s.alert = {1, 0x8002, 3};
       },
       [](DeviceHandle h) {
         AlertConfig a;
         ASSERT_EQ(dsc_GetAlert(h, &a), DSC_OK);
         EXPECT_EQ(a.values[0], 1);
         // As a signed 16-bit value 0x8002 would read as -32766 and fail this comparison.
         EXPECT_EQ(a.values[1], 0x8002);
         EXPECT_EQ(a.values[2], 3);
       }},
      {"GetCmdState", 100, {},
       [](Settings& s) {
         s.cmd_state = {7, 0xFFFFFFFF};
       },
       [](DeviceHandle h) {
         int state[2] = {};
         ASSERT_EQ(dsc_GetCmdState(h, state), DSC_OK);
         EXPECT_EQ(state[0], 7);
         // The module's 0xFFFFFFFF becomes -1 because the caller's array holds ints.
         EXPECT_EQ(state[1], -1);
       }},
      {"GetModemSetting", 101, {}, [](Settings& s) { s.modem_setting = 0x42; },
       [](DeviceHandle h) {
         uint8_t v = 0;
         ASSERT_EQ(dsc_GetModemSetting(h, &v), DSC_OK);
         EXPECT_EQ(v, 0x42);
       }},
      {"GetRouting", 115, Wire{}.U32(0),
       [](Settings& s) {
         s.routes = {Array<20>(Bytes(20, 0x11)), Array<20>(Bytes(20, 0x22))};
       },
       [](DeviceHandle h) {
         // The call takes no maximum, so the caller provides the full table of 32 entries.
         RouteEntry list[32];
         Mark(list);
         int count = -1;
         ASSERT_EQ(dsc_GetRouting(h, &count, list), DSC_OK);
         ASSERT_EQ(count, 2);
         EXPECT_EQ(list[0].passed_through[19], 0x11);
         EXPECT_EQ(list[1].passed_through[0], 0x22);
         // Entries behind the count keep the caller's bytes, unlike those of the socket list.
         EXPECT_EQ(list[2].passed_through[0], 0xAA);
       }},
      {"GetSerialIOCtl", 49, Wire{}.U8(0).U8(2),
       [](Settings& s) {
         s.port_count = 2;
         s.ports[0].baud_index = 16;  // the module reports the rate: 115200
         s.ports[0].line_control = 0x03;
         s.ports[0].flow_control = 1;
         s.ports[1].baud_index = 12;  // 9600
         s.ports[1].line_control = 0x1B;
         s.ports[1].flow_control = 3;
       },
       [](DeviceHandle h) {
         SerialIOCtl list[16];
         Mark(list);
         // Port 0 asks for all ports. The second number is sent as its low byte, so 0x302 arrives
         // as 2.
         ASSERT_EQ(dsc_GetSerialIOCtl(h, 0, 0x302, list), DSC_OK);
         EXPECT_EQ(list[0].baud_rate, 115200u);
         EXPECT_EQ(list[0].line_control, 0x03);
         EXPECT_EQ(list[0].flow_control, 1);
         EXPECT_EQ(list[0].reserved[0], 0);
         EXPECT_EQ(list[0].reserved[1], 0);
         EXPECT_EQ(list[1].baud_rate, 9600u);
         EXPECT_EQ(list[1].line_control, 0x1B);
         EXPECT_EQ(list[1].flow_control, 3);
         EXPECT_EQ(list[2].baud_rate, 0xAAAAAAAAu);  // beyond the module's ports: untouched
       }},
      {"GetSerialFIFO", 50, Wire{}.U8(3).U8(1),
       [](Settings& s) {
         s.port_count = 3;
         // Ports count from 1 in the call and from 0 here: port 3 is ports[2], and port_count has
         // to be at least 3 for it to exist.
         s.ports[2].fifo = 1;
       },
       [](DeviceHandle h) {
         uint8_t fifo = 9;
         ASSERT_EQ(dsc_GetSerialFIFO(h, 3, 1, &fifo), DSC_OK);
         EXPECT_EQ(fifo, 1);
       }},
      {"GetSerialDataCount", 54, Wire{}.U8(1),
       [](Settings& s) { s.ports[0].counters = {1, 2, 300000, 400000}; },
       [](DeviceHandle h) {
         SerialDataCount c;
         ASSERT_EQ(dsc_GetSerialDataCount(h, 1, &c), DSC_OK);
         EXPECT_EQ(c.counters[0], 1u);
         EXPECT_EQ(c.counters[1], 2u);
         // The last two counters need more than 16 bits, so a counter read too narrow would show.
         EXPECT_EQ(c.counters[2], 300000u);
         EXPECT_EQ(c.counters[3], 400000u);
       }},
      {"GetSerialLineStatus", 53, Wire{}.U8(16),
       [](Settings& s) {
         s.port_count = 16;
         // The highest port: 16 in the call and index 15 here.
         s.ports[15].line_status = 0xB3;
       },
       [](DeviceHandle h) {
         SerialLineStatus st{};
         ASSERT_EQ(dsc_GetSerialLineStatus(h, 16, &st), DSC_OK);
         EXPECT_EQ(st.bits, 0xB3);
       }},
      {"GetSerialInterface", 52, Wire{}.U8(0).U8(0),
       [](Settings& s) {
         s.ports[0].interface = 2;
         s.ports[1].interface = 3;
       },
       [](DeviceHandle h) {
         uint8_t iface[16];
         Mark(iface);
         ASSERT_EQ(dsc_GetSerialInterface(h, 0, 0, iface), DSC_OK);
         // This case doesn't set port_count; the default settings report two ports, so two bytes
         // are written and the third stays marked.
         EXPECT_EQ(Bytes(iface, iface + 3), (Bytes{2, 3, 0xAA}));
       }},
      // A name is copied up to its zero; the bytes behind it in the caller's entry stay.
      {"GetSerialPortName", 55, Wire{}.U8(0),
       [](Settings& s) {
         s.ports[0].name = "COM-A";
         s.ports[1].name = "LongNameOfSixten";
       },
       [](DeviceHandle h) {
         char names[16][16];
         Mark(names);
         ASSERT_EQ(dsc_GetSerialPortName(h, 0, names), DSC_OK);
         EXPECT_STREQ(names[0], "COM-A");
         // "COM-A" takes bytes 0 to 4 and its zero byte 5, so byte 6 is the first one the query
         // must leave alone.
         EXPECT_EQ(static_cast<uint8_t>(names[0][6]), 0xAA);
         // The name set above has 16 characters and fills its field without a closing zero. The
         // query has to give up the last character to end the string inside the caller's 16 bytes.
         EXPECT_STREQ(names[1], "LongNameOfSixte");  // cut to 15 characters and terminated
         EXPECT_EQ(static_cast<uint8_t>(names[2][0]), 0xAA);
       }},
      {"GetOpMode", 65, Wire{}.U8(0),
       [](Settings& s) {
         s.ports[0].op_mode = 0x81;
         s.ports[1].op_mode = 2;
       },
       [](DeviceHandle h) {
         int modes[16] = {};
         ASSERT_EQ(dsc_GetOpMode(h, 0, modes), DSC_OK);
         // 0x81 must arrive as 129: the byte is widened without its sign.
         EXPECT_EQ(modes[0], 0x81);
         EXPECT_EQ(modes[1], 2);
       }},
      {"GetDataPacking", 66, Wire{}.U8(2).U8(0),
       [](Settings& s) {
         s.ports[1].packing = {1, 2, 3};
         // Above 65535, so the check fails if only 16 bits are read.
         s.ports[1].packing_value = 70000;
       },
       [](DeviceHandle h) {
         DataPackingConfig d;
         ASSERT_EQ(dsc_GetDataPacking(h, 2, &d), DSC_OK);
         EXPECT_EQ(Bytes(d.values, d.values + 3), (Bytes{1, 2, 3}));
         EXPECT_EQ(d.reserved, 0);
         EXPECT_EQ(d.value, 70000u);
       }},
      {"GetInactivityTime", 68, Wire{}.U8(0),
       [](Settings& s) {
         s.ports[0].inactivity_time = 0x00051234;
         s.ports[1].inactivity_time = 0xFFFF0001;
       },
       [](DeviceHandle h) {
         uint16_t times[16] = {};
         ASSERT_EQ(dsc_GetInactivityTime(h, 0, times), DSC_OK);
         EXPECT_EQ(times[0], 0x1234);  // the low 16 bits
         EXPECT_EQ(times[1], 1);
       }},
      {"GetTCPAliveTime", 69, Wire{}.U8(4),
       [](Settings& s) {
         s.port_count = 4;
         s.ports[3].alive_time = 90;
       },
       [](DeviceHandle h) {
         uint16_t t = 0;
         ASSERT_EQ(dsc_GetTCPAliveTime(h, 4, &t), DSC_OK);
         EXPECT_EQ(t, 90);
       }},
      {"GetDriverMode", 70, Wire{}.U8(1),
       [](Settings& s) { s.ports[0].driver_mode = 0x0C; },
       [](DeviceHandle h) {
         uint8_t m = 0;
         ASSERT_EQ(dsc_GetDriverMode(h, 1, &m), DSC_OK);
         EXPECT_EQ(m, 0x0C);
       }},
      {"GetTCPServerMode", 71, Wire{}.U8(1),
       [](Settings& s) {
         s.ports[0].server_value0 = 4001;
         s.ports[0].server_value1 = 300;
         s.ports[0].server_value2 = 4;
       },
       [](DeviceHandle h) {
         TCPServerModeConfig c;
         ASSERT_EQ(dsc_GetTCPServerMode(h, 1, &c), DSC_OK);
         EXPECT_EQ(c.value0, 4001);
         EXPECT_EQ(c.value1, 300);
         EXPECT_EQ(c.value2, 4);
         // Here the reserved bytes are expected to be 0, while those of APInfo and SNMPConfig keep
         // what the caller had in them.
         EXPECT_EQ(Bytes(c.reserved, c.reserved + 3), (Bytes{0, 0, 0}));
       }},
      {"GetTCPClientMode", 72, Wire{}.U8(2),
       [](Settings& s) {
         s.ports[1].client_hosts = {"h1", "h2", "h3", "h4"};
         s.ports[1].client_ports = {1, 2, 3, 4};
         s.ports[1].client_value = 1;
       },
       [](DeviceHandle h) {
         TCPClientModeConfig c;
         Mark(c);
         ASSERT_EQ(dsc_GetTCPClientMode(h, 2, &c), DSC_OK);
         EXPECT_STREQ(c.hosts[0], "h1");
         // The last of the four slots, hosts[3] and ports[3], shows that the query goes through
         // both lists to the end.
         EXPECT_STREQ(c.hosts[3], "h4");
         EXPECT_EQ(c.ports[0], 1);
         EXPECT_EQ(c.ports[3], 4);
         EXPECT_EQ(c.value, 1);
       }},
      {"GetUDPMode", 73, Wire{}.U8(1),
       [](Settings& s) {
         s.ports[0].udp.fill(0x5C);
         s.ports[0].udp_value = 5001;
       },
       [](DeviceHandle h) {
         UDPModeConfig c;
         ASSERT_EQ(dsc_GetUDPMode(h, 1, &c), DSC_OK);
         EXPECT_EQ(c.passed_through[0], 0x5C);
         // Index 47 is the last byte of this block; the 16-bit value checked next comes from
         // behind it.
         EXPECT_EQ(c.passed_through[47], 0x5C);
         EXPECT_EQ(c.value, 5001);
         EXPECT_EQ(c.reserved[1], 0);
       }},
      {"GetIPFilter", 81, Wire{}.U8(0),
       [](Settings& s) {
         s.ip_filter_enabled = true;
         s.ip_filter[0].fill(0x31);
         s.ip_filter[1].fill(0x32);
       },
       [](DeviceHandle h) {
         IPFilterEntry list[16];
         Mark(list);
         int enabled = -1;
         ASSERT_EQ(dsc_GetIPFilter(h, 0, &enabled, list), DSC_OK);
         EXPECT_EQ(enabled, 1);
         // An entry has 12 bytes, so this is the last byte of the first one, and the next check
         // reads the first byte of the second.
         EXPECT_EQ(list[0].passed_through[11], 0x31);
         EXPECT_EQ(list[1].passed_through[0], 0x32);
         EXPECT_TRUE(AllZero(list[15]));  // the table has 16 entries
       }},
      {"GetPortAlert", 83, Wire{}.U8(1),
       [](Settings& s) { s.ports[0].alert = {1, 0, 1}; },
       [](DeviceHandle h) {
         PortAlertConfig a;
         ASSERT_EQ(dsc_GetPortAlert(h, 1, &a), DSC_OK);
         EXPECT_EQ(Bytes(a.values, a.values + 3), (Bytes{1, 0, 1}));
       }},
      {"GetPPPStatus", 113, Wire{}.U8(1).Fill(3, 0),
       [](Settings& s) { s.ports[0].ppp_status.fill(0x71); },
       [](DeviceHandle h) {
         PPPStatus st;
         // The request has the port in its first byte and three zero bytes behind it, where most
         // per-port queries send a single byte.
         ASSERT_EQ(dsc_GetPPPStatus(h, 1, &st), DSC_OK);
         EXPECT_EQ(st.passed_through[11], 0x71);
       }},
      {"GetPPPStatistic", 114, Wire{}.U8(1).Fill(3, 0),
       [](Settings& s) { s.ports[0].ppp_statistic.fill(0x72); },
       [](DeviceHandle h) {
         PPPStatistic st;
         ASSERT_EQ(dsc_GetPPPStatistic(h, 1, &st), DSC_OK);
         EXPECT_EQ(st.passed_through[15], 0x72);
       }},
      // Each channel's mask bit in place: mask 0x05 gives 1, 0, 4, 0, ...
      {"GetDIOMode", 98, Wire{}.U8(1).U8(0).U8(8), [](Settings& s) { s.dio_modes = 0x105; },
       [](DeviceHandle h) {
         int v[8];
         // The setting 0x105 also has bit 8 set. It lies outside the eight channels asked for and
         // must not show up in the result.
         ASSERT_EQ(dsc_GetDIOMode(h, 0, 8, v), DSC_OK);
         EXPECT_EQ(std::vector<int>(v, v + 8), (std::vector<int>{1, 0, 4, 0, 0, 0, 0, 0}));
       }},
      {"GetDIOState", 99, Wire{}.U8(1).U8(2).U8(4), [](Settings& s) { s.dio_states = 0x0C; },
       [](DeviceHandle h) {
         int v[2] = {-1, -1};
         // Channels 2 up to, but not including, 4: two values, stored from v[0] on. 0x0C has bits
         // 2 and 3 set, and each channel keeps its own bit's value, so the result is 4 and 8.
         ASSERT_EQ(dsc_GetDIOState(h, 2, 4, v), DSC_OK);
         EXPECT_EQ(v[0], 4);
         EXPECT_EQ(v[1], 8);
       }},
      {"GetDIOPort", 102, {}, [](Settings& s) { s.dio_port = 0xA5; },
       [](DeviceHandle h) {
         int v = 0;
         ASSERT_EQ(dsc_GetDIOPort(h, &v), DSC_OK);
         EXPECT_EQ(v, 0xA5);
       }},
  };
  return cases;
}

TEST_F(SimulatedQueries, EachQuerySendsItsRequestAndFillsItsRecordFromTheModulesSettings) {
  for (const Case& c : EveryQuery()) {
    // The rows share the lines below, so a failure is labelled with the name of its query.
    SCOPED_TRACE(c.name);
    // Two pairs of rows use the same command, 26 and 28. Without this, the second of each pair
    // would find two requests.
    sim_->ClearRequests();
    // Back to the defaults before the row's own settings; otherwise a port_count of 16 from one
    // row would change how many ports a later row gets.
    Change([](Settings& s) { s = Settings{}; });
    Change(c.settings);
    c.call_and_check(h_);
    auto seen = RequestsOf(c.code);
    // Exactly one: the query was answered at once, without a resend and without a further page.
    ASSERT_EQ(seen.size(), 1u);
    // Compares the whole datagram: header, length, the module's key and payload.
    EXPECT_EQ(seen[0], Request(c.code, c.request));
  }
}

// The records that the configuration commands send are the ones the queries fill: what a session
// sets, the query reads back unchanged (texts that trade places, fields sent in another order).
TEST_F(SimulatedQueries, WhatTheSessionSetsTheQueryReadsBack) {
  // One logged-in handle serves both sides, the set commands and the queries that read the values
  // back.
  const DeviceHandle h = LoggedIn(module_);
  // strcpy writes the text and one zero. The rest of the field is already zero because the records
  // start from {}, and the byte comparison below needs that.
  auto text = [](char* field, const char* value) { std::strcpy(field, value); };
  SNMPConfig snmp{};
  snmp.flag = 1;
  for (int i = 0; i < 4; ++i) text(snmp.text[i], ("community " + std::to_string(i)).c_str());
  MailAlertConfig mail{};
  text(mail.text, "smtp.example");
  mail.value = 587;
  text(mail.texts[4], "alarm");
  IPLocation loc{};
  text(loc.host, "collector.example");
  loc.port = 4801;
  loc.period = 30;
  TCPClientModeConfig client{};
  // Only slot 1 of the four is filled, here and in ports, so a value that came back in another
  // slot would fail.
  text(client.hosts[1], "10.1.1.1");
  client.ports[1] = 5000;
  client.value = 2;
  DataPackingConfig packing{{1, 2, 3}, 0, 100000};
  TCPServerModeConfig server{4001, 60, 1, {}};
  UDPModeConfig udp{};
  udp.passed_through[47] = 0x47;
  udp.value = 6000;
  PortAlertConfig alert{{1, 1, 0}, 0};
  DeviceTime time{126, 11, 4, 17, 5, 41, 30, 0};

  // The records have different types, so get takes an untyped pointer and casts it. sent and size
  // let one loop compare them all as raw bytes.
  struct Row {
    const char* name;
    std::function<int()> set;
    std::function<int(void* got)> get;
    const void* sent;
    size_t size;
  } rows[] = {
      {"SNMP", [&] { return dsc_SetSNMP(h, &snmp); },
       [&](void* got) { return dsc_GetSNMP(h, static_cast<SNMPConfig*>(got)); }, &snmp,
       sizeof snmp},
      {"mail alert", [&] { return dsc_SetMailAlert(h, &mail); },
       [&](void* got) { return dsc_GetMailAlert(h, static_cast<MailAlertConfig*>(got)); }, &mail,
       sizeof mail},
      {"IP location", [&] { return dsc_SetIPLocation(h, 1, &loc); },
       [&](void* got) { return dsc_GetIPLocation(h, 1, static_cast<IPLocation*>(got)); }, &loc,
       sizeof loc},
      {"TCP client", [&] { return dsc_SetTCPCliMode(h, 2, &client); },
       [&](void* got) {
         return dsc_GetTCPClientMode(h, 2, static_cast<TCPClientModeConfig*>(got));
       },
       &client, sizeof client},
      {"data packing", [&] { return dsc_SetDataPacking(h, 1, &packing); },
       [&](void* got) { return dsc_GetDataPacking(h, 1, static_cast<DataPackingConfig*>(got)); },
       &packing, sizeof packing},
      {"TCP server", [&] { return dsc_SetTCPSvrMode(h, 1, &server); },
       [&](void* got) {
         return dsc_GetTCPServerMode(h, 1, static_cast<TCPServerModeConfig*>(got));
       },
       &server, sizeof server},
      {"UDP mode", [&] { return dsc_SetUDPMode(h, 2, &udp); },
       [&](void* got) { return dsc_GetUDPMode(h, 2, static_cast<UDPModeConfig*>(got)); }, &udp,
       sizeof udp},
      {"port alert", [&] { return dsc_SetPortAlert(h, 1, &alert); },
       [&](void* got) { return dsc_GetPortAlert(h, 1, static_cast<PortAlertConfig*>(got)); },
       &alert, sizeof alert},
      {"time", [&] { return dsc_SetTime(h, &time); },
       [&](void* got) { return dsc_GetTime(h, static_cast<DeviceTime*>(got)); }, &time,
       sizeof time},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.set(), DSC_OK);
    // Zeros and not 0xAA: some queries leave reserved bytes as they find them, and in the record
    // that was sent those are zero.
    std::vector<uint8_t> got(row.size, 0);
    ASSERT_EQ(row.get(got.data()), DSC_OK);
    // The comparison covers every byte of the record, reserved ones included.
    EXPECT_EQ(got, Bytes(static_cast<const uint8_t*>(row.sent),
                         static_cast<const uint8_t*>(row.sent) + row.size));
  }

  // The set command takes a row of the baud table; the query reports the rate.
  ASSERT_EQ(dsc_SetSerialIOCtl(h, 1, 16, 0x1B, 2), DSC_OK);
  SerialIOCtl line{};
  // One record is enough because a single port is asked for. Port 0 could write up to 16.
  ASSERT_EQ(dsc_GetSerialIOCtl(h, 1, 0, &line), DSC_OK);
  EXPECT_EQ(line.baud_rate, 115200u);
  EXPECT_EQ(line.line_control, 0x1B);
  EXPECT_EQ(line.flow_control, 2);

  // Digital I/O: set as 0/1 values, read back as each channel's bit in place.
  const int on[8] = {1, 0, 1, 1, 0, 0, 0, 1};
  ASSERT_EQ(dsc_SetDIOMode(h, 0, 8, on), DSC_OK);
  int values[8];
  ASSERT_EQ(dsc_GetDIOMode(h, 0, 8, values), DSC_OK);
  // Channels 0, 2, 3 and 7 were switched on, which is the mask 0x8D; each reads back as its own
  // bit: 1, 4, 8 and 128.
  EXPECT_EQ(std::vector<int>(values, values + 8), (std::vector<int>{1, 0, 4, 8, 0, 0, 0, 128}));
}

TEST_F(SimulatedQueries, PagedSocketListFollowsTheContinuation) {
  // 40 sockets whose local ports run from 1000 to 1039, so an entry's port tells its place in the
  // list.
  Change([](Settings& s) {
    for (int i = 0; i < 40; ++i)
      s.sockets.push_back({Ipv4(10, 0, 0, 2), Ipv4(10, 0, 0, 1), 80, uint16_t(1000 + i), 1, 4, 0});
    // At 16 entries a page, 40 sockets take three replies: 16, 16 and 8.
    s.socket_page = 16;
  });
  std::vector<NetstatEntry> list(256);
  int count = -1;
  ASSERT_EQ(dsc_GetNetstat_ex(h_, 256, &count, list.data()), DSC_OK);
  EXPECT_EQ(count, 40);
  // Each further request asks only for the room that is left, starting at the next index: 256 from
  // 0, then 240 from 16, then 224 from 32. The third reply ends the list, so there is no fourth
  // request.
  EXPECT_EQ(Pages(), (std::vector<std::pair<int, int>>{{256, 0}, {240, 16}, {224, 32}}));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(list[i].local_port, 1000 + i) << i;
  // The part of the caller's list behind the 40 entries is cleared here as well.
  EXPECT_TRUE(AllZero(list[40]));

  // The list stops at max, also in the middle of a page.
  sim_->ClearRequests();
  // Room for one full page and a quarter of the next. The second request asks for the 4 entries
  // still missing, so the last one is number 19, with local port 1019.
  NetstatEntry few[20];
  ASSERT_EQ(dsc_GetNetstat_ex(h_, 20, &count, few), DSC_OK);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(few[19].local_port, 1019);
  EXPECT_EQ(Pages(), (std::vector<std::pair<int, int>>{{20, 0}, {4, 16}}));
}

TEST_F(SimulatedQueries, PortCountRules) {
  struct {
    // May be larger than the 16 ports the settings can describe; one row makes the module report
    // 20.
    int ports;  // the module's
    int port;   // asked for
    // The number of records the query has to write. A module without ports gives 0, and the call
    // still succeeds.
    int filled;
  } cases[] = {
      {2, 0, 2},    // all ports: as many as the module reports
      {20, 0, 16},  // never more than 16
      {0, 0, 0},
      {3, 2, 1},    // one port: one record
      {16, 16, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ports << " ports, port " << c.port);
    // Port p has the line-control byte p; the ports the module reports beyond its 16 read 0.
    Change([&](Settings& s) {
      s.port_count = c.ports;
      // The value is the port's number counted from 1, so each record shows which port it came
      // from.
      for (size_t p = 0; p < s.ports.size(); ++p) s.ports[p].line_control = uint8_t(p + 1);
    });
    // One record more than the limit of 16, so that a write past it would be seen in list[16].
    SerialIOCtl list[17];
    Mark(list);
    ASSERT_EQ(dsc_GetSerialIOCtl(h_, c.port, 0, list), DSC_OK);
    // For all ports the records start with port 1. For a single port its record comes first in the
    // list: port 2 puts the value 2 into list[0].
    const int first = std::max(c.port, 1);
    for (int i = 0; i < 17; ++i)
      EXPECT_EQ(list[i].line_control, i < c.filled ? first + i : 0xAA) << i;
  }
}

TEST_F(SimulatedQueries, ModuleOutsideThePcsSubnetIsReachedAndTheEntriesRemoved) {
  modsim::ModuleConfig config = modsim::MakeModule(8, testnet::OutsideAddress(0));
  config.settings.name = "Far away";
  config.settings.port_count = 3;
  config.settings.ports[2].baud_index = 16;
  // Without this MAC on the simulated side, the temporary neighbour entry would point to an
  // address that nobody listens on.
  ASSERT_FALSE(net_.AddModuleMac(config.mac.data()).empty());
  // Found by broadcast: the PC has no route to it but the kit's own, around each query.
  DSINFO rec = RecordOf(sim_->AddModule(config));
  // With the flags at 0 the library treats the module as found by broadcast and sets up its
  // temporary entries. With the unicast flag it would rely on the PC's own routes, and there is
  // none.
  rec.flags = 0;
  DeviceHandle far = Attach(rec);
  const std::string address = testnet::Dotted(config.address);
  // ip route get fails if no route matches. This shows first that the PC can't reach the module by
  // itself, so the queries below depend on the library's entries.
  EXPECT_FALSE(net_.Ip(Side::kPc, "-4 route get " + address).ok());

  char name[40];
  // Two queries in a row: the second works only if the first left nothing behind that gets in its
  // way.
  EXPECT_EQ(dsc_GetName(far, name), DSC_OK);
  EXPECT_STREQ(name, "Far away");
  SerialIOCtl list[16] = {};
  EXPECT_EQ(dsc_GetSerialIOCtl(far, 0, 0, list), DSC_OK);
  // Port 3 is the third record. Its table index 16 stands for 115200, the rate that the module
  // reports.
  EXPECT_EQ(list[2].baud_rate, 115200u);

  EXPECT_FALSE(net_.Ip(Side::kPc, "-4 route get " + address).ok());
  // Asks for any neighbour entry of this address, with no filter on its state, so even one that is
  // no longer permanent would show.
  EXPECT_EQ(net_.Ip(Side::kPc, "-4 neigh show " + address).output, "");
}

}  // namespace
