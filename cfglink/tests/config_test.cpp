// The configuration commands against simulated modules: the exact request of each export, the
// mapping of reply statuses, the argument checks, the IP filter run, the PPP records with their
// masked passwords, and a whole round from login to a query of the new value.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "query_fake.h"  // Wire
#include "session_fixture.h"

using testnet::Ipv4;

namespace {

using Call = std::function<int(DeviceHandle)>;

// A whole session request: the header (code, 1, payload length big-endian) and the payload.
Bytes Request(uint8_t code, const Bytes& payload) {
  // The cast keeps the low 16 bits of the size, which is enough for the payloads built here. The
  // five mail texts, for example, give 40 + 4 + 5 * 64 = 364 bytes, so that header reads 41, 1, 1,
  // 0x6C.
  Bytes out = Wire{}.U8(code).U8(1).U16BE(uint16_t(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The parentheses matter: with braces the string's initializer-list constructor would be chosen
// instead of the one that repeats a character.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// One row of the request table. The handle is a parameter of the call, not a capture, so a row
// does not depend on a particular session; expected holds the whole message, header included, and
// name only labels a failure.
struct RequestCase {
  const char* name;
  Call call;
  Bytes expected;
};

using Config = SessionTest;

// Runs the table in order on one login session, so a row sees the module as the rows before it
// left it. Fixed argument records hold different values in neighbouring fields, so that a swapped
// or shifted field changes the bytes and fails the comparison.
TEST_F(Config, EachExportSendsItsExactRequest) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  // 39 characters is the longest name that is accepted, since the 40-byte field keeps room for a
  // zero; ArgumentChecksSendNothing shows 40 being refused.
  const std::string name39 = Repeat('n', 39);
  // This record is already in the module's form, with years counted from 1900 and months from 0,
  // so its eight values travel unchanged. dsc_SetWinTime is the call that converts.
  const DeviceTime time{110, 0, 4, 17, 12, 30, 45, 500};
  const IPLocation location{"report.host", 5000, 60};
  SNMPConfig snmp{};
  snmp.flag = 1;
  // The wire order differs from the order in the record: text[2] travels before text[1]. In the
  // payload "at84" therefore stands at offset 44 and "at44" at offset 84, and four different texts
  // make a change of that order visible.
  std::strcpy(snmp.text[0], "at4");
  std::strcpy(snmp.text[1], "at44");
  std::strcpy(snmp.text[2], "at84");
  std::strcpy(snmp.text[3], "at124");
  MailAlertConfig mail{};
  std::strcpy(mail.text, "alert");
  mail.value = 0x01020304;
  // Only the first character is set; the zeros from the initialisation end each text, so the five
  // fields read "a" to "e".
  for (int i = 0; i < 5; ++i) mail.texts[i][0] = char('a' + i);
  const uint8_t phy[2] = {1, 2};
  // The 16-bit value goes out low byte first: 0x0304 ends the expected payload as 4, 3.
  const GraArpConfig gra{1, 2, 0x0304};
  // The 0 after the three bytes has no place in the message: the payload is the port, the three
  // bytes and the 32-bit value, 8 bytes in all.
  const DataPackingConfig packing{{1, 2, 3}, 0, 0x01020304};
  const uint8_t driver = 5;
  const TCPServerModeConfig server{4001, 2, 1, {}};
  TCPClientModeConfig client{};
  std::strcpy(client.hosts[0], "h0");
  std::strcpy(client.hosts[1], "h1");
  std::strcpy(client.hosts[2], "h2");
  std::memset(client.hosts[3], 'z', 40);  // no terminating zero: 39 characters travel
  for (int i = 0; i < 4; ++i) client.ports[i] = uint16_t(5000 + i);
  client.value = 7;
  UDPModeConfig udp{};
  // 48 different bytes, so that a block shifted or cut by even one byte cannot match.
  for (int i = 0; i < 48; ++i) udp.passed_through[i] = uint8_t(i);
  udp.value = 0x1234;
  const AlertConfig alert{{1, 2, 3}};
  const PortAlertConfig port_alert{{7, 8, 9}, 0};
  // The second number of a DIO call is an exclusive end: 2 and 5 cover channels 2 to 4 and use the
  // first three values, 1, 0, 1. The mode request packs them from bit 0, giving 0x05, while the
  // state request puts them at their channel's bit, giving 0x14. With 0 and 8 the set values 0, 2,
  // 3 and 7 make 1 + 4 + 8 + 128 = 0x8D.
  const int dio[] = {1, 0, 1, 1, 0, 0, 0, 1};
  const int cmd_state[2] = {5, 6};
  const int dio_port = 0x0A0B0C0D;
  Bytes udp_bytes(udp.passed_through, udp.passed_through + 48);

  // Several rows pass more than their field can hold, to pin down what is kept. 0x101 becomes 1
  // and 0x1FF becomes 0xFF where one byte travels; 70000 becomes 70000 - 65536 = 4464 in
  // SetTCPAlive, whereas the 300000 of SetInactivityTime travels whole. SetMemValue takes its
  // length from the low byte of 0x103 and so sends 3 characters of "abcdef", and a 20-character
  // port name is cut to 15 so that its 16-byte field still ends in a zero.
  const std::vector<RequestCase> cases = {
      // Before the user program runs: the module refuses to delete a running one.
      {"ClearUserAP", [](DeviceHandle h) { return dsc_ClearUserAP(h); }, Request(14, {})},
      {"SaveAndRestart", [](DeviceHandle h) { return dsc_SaveAndRestart(h); }, Request(2, {0, 0})},
      {"Restart", [](DeviceHandle h) { return dsc_Restart(h); }, Request(2, {2, 0})},
      {"RunOrStopUserAp", [](DeviceHandle h) { return dsc_RunOrStopUserAp(h, 0x101); }, Request(9, {1})},
      {"SetSDKDevFlag", [](DeviceHandle h) { return dsc_SetSDKDevFlag(h, 1); }, Request(15, {1})},
      {"SetName 39", [&](DeviceHandle h) { return dsc_SetName(h, name39.c_str()); },
       Request(16, Wire{}.Text(name39, 40))},
      {"SetWatchdog", [](DeviceHandle h) { return dsc_SetWatchdog(h, 0x1FF); }, Request(18, {0xFF})},
      {"SetDebug", [](DeviceHandle h) { return dsc_SetDebug(h, 3); }, Request(19, {3})},
      {"SetToFactoryDefault", [](DeviceHandle h) { return dsc_SetToFactoryDefault(h); }, Request(23, {})},
      {"SetChangeFirmware",
       [](DeviceHandle h) {
         // The last argument travels as its low byte, 2. The two 32-bit numbers consist of
         // different bytes, so an exchanged pair or a wrong byte order would show.
         return dsc_SetChangeFirmware(h, Ipv4(10, 0, 0, 1), 0x11223344, 0x55667788, Ipv4(10, 0, 0, 2),
                                      0x102);
       },
       Request(24, Wire{}.Ip(10, 0, 0, 1).U32(0x11223344).U32(0x55667788).Ip(10, 0, 0, 2).U8(2))},
      {"SetConsole", [](DeviceHandle h) { return dsc_SetConsole(h, 1); }, Request(25, {1})},
      {"SetTime", [&](DeviceHandle h) { return dsc_SetTime(h, &time); },
       Request(26, Wire{}.U16(110).U16(0).U16(4).U16(17).U16(12).U16(30).U16(45).U16(500))},
      {"SetTimeServer", [](DeviceHandle h) { return dsc_SetTimeServer(h, "pool.example"); },
       Request(27, Wire{}.Text("pool.example", 40))},
      {"SetTimeZone", [](DeviceHandle h) { return dsc_SetTimeZone(h, -3600, 21); },
       Request(28, Wire{}.U32(uint32_t(-3600)).U32(21))},
      {"Set_TimeZone_Index 17", [](DeviceHandle h) { return dsc_Set_TimeZone_Index(h, 17); },
       Request(28, Wire{}.U32(uint32_t(-12600)).U32(17))},
      {"Set_TimeZone_Index 0", [](DeviceHandle h) { return dsc_Set_TimeZone_Index(h, 0); },
       Request(28, Wire{}.U32(0).U32(0))},
      {"Set_TimeZone_Index 23", [](DeviceHandle h) { return dsc_Set_TimeZone_Index(h, 23); },
       Request(28, Wire{}.U32(0).U32(23))},
      {"Set_TimeZone_Index 40", [](DeviceHandle h) { return dsc_Set_TimeZone_Index(h, 40); },
       Request(28, Wire{}.U32(16200).U32(40))},
      {"Set_TimeZone_Index 63", [](DeviceHandle h) { return dsc_Set_TimeZone_Index(h, 63); },
       Request(28, Wire{}.U32(43200).U32(63))},
      {"Set_TimeZone_Index 69", [](DeviceHandle h) { return dsc_Set_TimeZone_Index(h, 69); },
       Request(28, Wire{}.U32(0).U32(69))},
      {"Erase_APConfig_Bank", [](DeviceHandle h) { return dsc_Erase_APConfig_Bank(h, 3); }, Request(29, {3})},
      {"SetMemValue", [](DeviceHandle h) { return dsc_SetMemValue(h, 0x12345678, 7, 0x103, "abcdef"); },
       Request(31, Wire{}.U32BE(0x12345678).U8(7).U8(3).Text("abc", 16))},
      {"SetIP", [](DeviceHandle h) { return dsc_SetIP(h, 1, Ipv4(10, 77, 1, 9)); },
       Request(33, Wire{}.Ip(10, 77, 1, 9).U16(1))},
      {"SetNetmask", [](DeviceHandle h) { return dsc_SetNetmask(h, 255, Ipv4(255, 255, 255, 0)); },
       Request(34, Wire{}.Ip(255, 255, 255, 0).U16(255))},
      {"SetGateway", [](DeviceHandle h) { return dsc_SetGateway(h, 256, Ipv4(10, 77, 0, 254)); },
       Request(35, Wire{}.Ip(10, 77, 0, 254).U16(256))},
      {"SetIPConfig", [](DeviceHandle h) { return dsc_SetIPConfig(h, 2, 1); }, Request(36, {2, 0, 1})},
      {"SetIPLocation", [&](DeviceHandle h) { return dsc_SetIPLocation(h, 1, &location); },
       Request(37, Wire{}.U16(1).Fill(2, 0).Text("report.host", 40).U16(5000).U16(60))},
      {"SetDNS", [](DeviceHandle h) { return dsc_SetDNS(h, 1, Ipv4(8, 8, 8, 8), Ipv4(1, 1, 1, 1)); },
       Request(39, Wire{}.U16(1).Fill(2, 0).Ip(8, 8, 8, 8).Ip(1, 1, 1, 1))},
      {"SetSNMP", [&](DeviceHandle h) { return dsc_SetSNMP(h, &snmp); },
       Request(40, Wire{}.U8(1).Fill(3, 0).Text("at4", 40).Text("at84", 40).Text("at44", 40).Text("at124", 40))},
      {"SetMailAlert", [&](DeviceHandle h) { return dsc_SetMailAlert(h, &mail); },
       Request(41, Wire{}.Text("alert", 40).U32(0x01020304).Text("a", 64).Text("b", 64).Text("c", 64)
                       .Text("d", 64).Text("e", 64))},
      {"SetPhyMode", [&](DeviceHandle h) { return dsc_SetPhyMode(h, phy); }, Request(42, {1, 2})},
      {"SetGraArp", [&](DeviceHandle h) { return dsc_SetGraArp(h, &gra); }, Request(46, {1, 2, 4, 3})},
      {"SetSerialIOCtl", [](DeviceHandle h) { return dsc_SetSerialIOCtl(h, 1, 5, 3, 0x102); },
       Request(49, {1, 5, 3, 2})},
      {"SetSerialFIFO", [](DeviceHandle h) { return dsc_SetSerialFIFO(h, 0, 1); }, Request(50, {0, 1})},
      {"SetSerialInterface", [](DeviceHandle h) { return dsc_SetSerialInterface(h, 16, 3); },
       Request(52, {16, 3})},
      {"SetSerialPortName 20",
       [](DeviceHandle h) { return dsc_SetSerialPortName(h, 1, "a-port-name-of-20-ch"); },
       Request(55, Wire{}.U8(1).Fill(3, 0).Text("a-port-name-of-", 16))},
      {"SetOPMode", [](DeviceHandle h) { return dsc_SetOPMode(h, 1, 2); }, Request(65, {1, 2, 0, 0})},
      {"SetDataPacking", [&](DeviceHandle h) { return dsc_SetDataPacking(h, 2, &packing); },
       Request(66, Wire{}.U8(2).U8(1).U8(2).U8(3).U32(0x01020304))},
      {"SetInactivityTime", [](DeviceHandle h) { return dsc_SetInactivityTime(h, 1, 300000); },
       Request(68, Wire{}.U8(1).Fill(3, 0).U32(300000))},
      {"SetTCPAlive", [](DeviceHandle h) { return dsc_SetTCPAlive(h, 1, 70000); },
       Request(69, Wire{}.U8(1).Fill(3, 0).U32(4464))},
      {"SetDriverMode", [&](DeviceHandle h) { return dsc_SetDriverMode(h, 1, &driver); }, Request(70, {1, 5})},
      {"SetTCPSvrMode", [&](DeviceHandle h) { return dsc_SetTCPSvrMode(h, 1, &server); },
       Request(71, Wire{}.U8(1).Fill(3, 0).U16(4001).U16(2).U8(1))},
      {"SetTCPCliMode", [&](DeviceHandle h) { return dsc_SetTCPCliMode(h, 1, &client); },
       Request(72, Wire{}.U8(1).U8(7).Fill(2, 0).Text("h0", 40).Text("h1", 40).Text("h2", 40)
                       .Text(Repeat('z', 39), 40).U16(5000).U16(5001).U16(5002).U16(5003))},
      {"SetUDPMode", [&](DeviceHandle h) { return dsc_SetUDPMode(h, 1, &udp); },
       [&] {
         // The payload is joined from three parts, because the 48 opaque bytes sit between the
         // port word and the value: 4 + 48 + 2 = 54 bytes, with the value at offset 52.
         Bytes b = Wire{}.U8(1).Fill(3, 0);
         b.insert(b.end(), udp_bytes.begin(), udp_bytes.end());
         Bytes tail = Wire{}.U16(0x1234);
         b.insert(b.end(), tail.begin(), tail.end());
         return Request(73, b);
       }()},
      {"SetAlert", [&](DeviceHandle h) { return dsc_SetAlert(h, &alert); },
       Request(82, Wire{}.U16(1).U16(2).U16(3).Fill(2, 0))},
      {"SetPortAlert", [&](DeviceHandle h) { return dsc_SetPortAlert(h, 1, &port_alert); },
       Request(83, {1, 0, 0, 0, 7, 8, 9, 0})},
      {"ClearLog", [](DeviceHandle h) { return dsc_ClearLog(h); }, Request(84, {})},
      {"SetDIOMode", [&](DeviceHandle h) { return dsc_SetDIOMode(h, 2, 5, dio); }, Request(98, {1, 2, 5, 0x05})},
      {"SetDIOState", [&](DeviceHandle h) { return dsc_SetDIOState(h, 2, 5, dio); }, Request(99, {1, 2, 5, 0x14})},
      {"SetDIOMode end 1", [&](DeviceHandle h) { return dsc_SetDIOMode(h, 0, 1, dio); }, Request(98, {0, 0, 1, 1})},
      {"SetDIOState 8", [&](DeviceHandle h) { return dsc_SetDIOState(h, 0, 8, dio); }, Request(99, {1, 0, 8, 0x8D})},
      {"SetCmdState", [&](DeviceHandle h) { return dsc_SetCmdState(h, cmd_state); },
       Request(100, Wire{}.U32(5).U32(6))},
      {"SetModemSetting", [](DeviceHandle h) { return dsc_SetModemSetting(h, 9); }, Request(101, {9})},
      {"SetDIOPort", [&](DeviceHandle h) { return dsc_SetDIOPort(h, &dio_port); },
       Request(102, Wire{}.U32(0x0A0B0C0D))},
  };
  for (const RequestCase& c : cases) {
    // Drops what the login or the previous row left behind, so that the count below belongs to
    // this call alone.
    ForgetRequests(m);
    EXPECT_EQ(c.call(h), DSC_OK) << c.name;
    auto requests = SessionRequests(m);
    // An ASSERT, because requests[0] must exist for the comparison that follows; a failure here
    // ends the test and the later rows do not run. The count also catches a call that sends its
    // request twice.
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0], c.expected) << c.name;
  }
}

// Checks the same kind of calls from the other end, by what the module has stored afterwards. A
// request with the expected bytes is only useful if the module reads them the same way.
TEST_F(Config, SetsReachTheModulesSettings) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  ASSERT_EQ(dsc_SetIP(h, 1, Ipv4(10, 77, 1, 9)), DSC_OK);
  ASSERT_EQ(dsc_SetOPMode(h, 0, 3), DSC_OK);  // every port
  // Ports count from 1 in the calls and from 0 in the module's list, so port 2 is ports[1].
  // Interface numbers are not shifted: interface 1 is interfaces[1].
  ASSERT_EQ(dsc_SetSerialPortName(h, 2, "second"), DSC_OK);
  ASSERT_EQ(dsc_Set_TimeZone_Index(h, 17), DSC_OK);
  const int dio[] = {1, 0, 1};
  ASSERT_EQ(dsc_SetDIOState(h, 2, 5, dio), DSC_OK);
  // The length 2 limits the copy, so only "xy" of "xyz" may reach the module's memory.
  ASSERT_EQ(dsc_SetMemValue(h, 0x100, 0, 2, "xyz"), DSC_OK);
  // The settings are read after the last call, so this one record has to show all the changes
  // together; a later command that disturbed an earlier value would be noticed here.
  modsim::Settings s = SettingsOf(m);
  EXPECT_EQ(s.interfaces[1].ip, Ipv4(10, 77, 1, 9));
  for (const modsim::SerialPort& p : s.ports) EXPECT_EQ(p.op_mode, 3);
  EXPECT_EQ(s.ports[1].name, "second");
  EXPECT_EQ(s.ports[0].name, "");
  EXPECT_EQ(s.utc_offset, -12600);
  EXPECT_EQ(s.zone_index, 17u);
  EXPECT_EQ(s.dio_states, 0b10100u);  // channels 2 and 4
  EXPECT_EQ(s.memory[0x100], (Bytes{'x', 'y'}));
}

// The calendar time goes out in the module's form; the caller's record stays as it was.
TEST_F(Config, WinTimeIsConvertedInACopy) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  // The year is sent less 1900 and the month less 1, and neither goes below 0. December 2026
  // becomes 126 and 11; the year 1899 and the month 0 both become 0 instead of wrapping round to a
  // large 16-bit number.
  struct Case {
    uint16_t year, month, sent_year, sent_month;
  } cases[] = {{2010, 1, 110, 0}, {1900, 0, 0, 0}, {1899, 12, 0, 11}, {2026, 12, 126, 11}};
  for (const Case& c : cases) {
    // The third value is the day of the week and the fourth the day of the month, as SYSTEMTIME
    // orders them; from there on the fields travel unchanged.
    SYSTEMTIME t{c.year, c.month, 3, 17, 8, 9, 10, 11};
    const SYSTEMTIME before = t;
    ASSERT_EQ(dsc_SetWinTime(h, &t), DSC_OK);
    // Compares the caller's whole record, so a conversion done in place would fail even where the
    // request itself is right.
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << c.year;
    EXPECT_EQ(LastRequest(m),
              Request(26, Wire{}.U16(c.sent_year).U16(c.sent_month).U16(3).U16(17).U16(8).U16(9).U16(10).U16(11)))
        << c.year;
  }
}

// Sets the status with which the module answers command 16, the one dsc_SetName sends. Status 1 is
// success, 251 to 255 have results of their own, and the other values tried, among them 0, 2 and
// 250, give the general device error.
TEST_F(Config, ReplyStatusesMapToResults) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  struct Case {
    uint8_t status;
    int result;
  } cases[] = {{1, DSC_OK},          {0, DSC_ERR_DEVICE},    {2, DSC_ERR_DEVICE},
               {100, DSC_ERR_DEVICE}, {250, DSC_ERR_DEVICE}, {251, DSC_ERR_ARGUMENT},
               {252, DSC_ERR_FIRMWARE}, {253, DSC_ERR_TIMEOUT}, {254, DSC_ERR_STATUS254},
               {255, DSC_ERR_FIRMWARE}};
  for (const Case& c : cases) {
    AnswerStatus(m, 16, c.status);
    EXPECT_EQ(dsc_SetName(h, "x"), c.result) << int(c.status);
  }
  // A module that does not answer; the session stays usable afterwards.
  sim_->UpdateModule(m, [](modsim::Module& mod) { mod.behaviour.silent = true; });
  // The shorter time-out keeps the wait for the silent module brief.
  dsc_LibSetTimeout(h, 100, 1);
  EXPECT_EQ(dsc_SetName(h, "x"), DSC_ERR_TIMEOUT);
  sim_->UpdateModule(m, [](modsim::Module& mod) { mod.behaviour = {}; });
  // A different command from the one above: this test has not changed the answer to it, so success
  // depends on the session alone and not on a status set in the loop.
  EXPECT_EQ(dsc_SetWatchdog(h, 1), DSC_OK);
}

// A refused call and the result it gives before login. After login the expected result is
// DSC_ERR_ARGUMENT for the whole table, so it needs no field.
struct ArgumentCase {
  const char* name;
  Call call;
  int without_session;  // -12, or -5 where a pointer is null
};

// Runs one table in three situations and so fixes the order of the checks: a bad handle or a null
// pointer is reported first, then a missing session, and only then a value out of range. Moving a
// range check ahead of the session check would break the first pass.
TEST_F(Config, ArgumentChecksSendNothing) {
  int m = AddModule(1);
  const std::string name40 = Repeat('n', 40);
  IPLocation long_host{};
  // Fills the host completely, leaving no terminating zero. Here the call must refuse the text,
  // unlike the hosts of dsc_SetTCPCliMode, where such a text is cut to 39 characters.
  std::memset(long_host.host, 'h', sizeof long_host.host);
  const int values[8] = {};
  PPPSettings ppp{};
  PPPAuthTable auth{};
  const std::vector<ArgumentCase> cases = {
      {"SetName 40", [&](DeviceHandle h) { return dsc_SetName(h, name40.c_str()); }, DSC_ERR_NO_SESSION},
      {"SetName null", [](DeviceHandle h) { return dsc_SetName(h, nullptr); }, DSC_ERR_ARGUMENT},
      {"SetTimeServer 40", [&](DeviceHandle h) { return dsc_SetTimeServer(h, name40.c_str()); }, DSC_ERR_NO_SESSION},
      {"SetIPLocation host", [&](DeviceHandle h) { return dsc_SetIPLocation(h, 1, &long_host); }, DSC_ERR_NO_SESSION},
      {"SetIPLocation 257", [](DeviceHandle h) {
         // The record is zeroed and acceptable in itself, so the refusal can only come from the
         // index: 257 is one above the highest value, 256, that the request table sends.
         IPLocation loc{};
         return dsc_SetIPLocation(h, 257, &loc);
       }, DSC_ERR_NO_SESSION},
      {"SetIP .0", [](DeviceHandle h) { return dsc_SetIP(h, 1, Ipv4(10, 77, 1, 0)); }, DSC_ERR_NO_SESSION},
      {"SetIP .255", [](DeviceHandle h) { return dsc_SetIP(h, 1, Ipv4(10, 77, 1, 255)); }, DSC_ERR_NO_SESSION},
      {"SetIP 257", [](DeviceHandle h) { return dsc_SetIP(h, 257, Ipv4(10, 77, 1, 9)); }, DSC_ERR_NO_SESSION},
      {"SetNetmask -1", [](DeviceHandle h) { return dsc_SetNetmask(h, -1, 0); }, DSC_ERR_NO_SESSION},
      {"SetDNS 0", [](DeviceHandle h) { return dsc_SetDNS(h, 0, 1, 2); }, DSC_ERR_NO_SESSION},
      {"SetIPConfig 257", [](DeviceHandle h) { return dsc_SetIPConfig(h, 257, 0); }, DSC_ERR_NO_SESSION},
      {"SetSerialIOCtl 17", [](DeviceHandle h) { return dsc_SetSerialIOCtl(h, 17, 0, 0, 0); }, DSC_ERR_NO_SESSION},
      {"SetOPMode -1", [](DeviceHandle h) { return dsc_SetOPMode(h, -1, 0); }, DSC_ERR_NO_SESSION},
      {"SetTCPCliMode null", [](DeviceHandle h) { return dsc_SetTCPCliMode(h, 1, nullptr); }, DSC_ERR_ARGUMENT},
      {"SetPPPConfig 17", [&](DeviceHandle h) { return dsc_SetPPPConfig(h, 17, &ppp); }, DSC_ERR_NO_SESSION},
      {"GetPPPConfig 17", [&](DeviceHandle h) { return dsc_GetPPPConfig(h, 17, &ppp); }, DSC_ERR_NO_SESSION},
      {"SetPPPAuthTable 17", [&](DeviceHandle h) { return dsc_SetPPPAuthTable(h, 17, &auth); }, DSC_ERR_NO_SESSION},
      {"SetPPPAuthTable -1", [&](DeviceHandle h) { return dsc_SetPPPAuthTable(h, -1, &auth); }, DSC_ERR_NO_SESSION},
      {"GetPPPAuthTable null", [&](DeviceHandle h) { return dsc_GetPPPAuthTable(h, nullptr, &auth); }, DSC_ERR_ARGUMENT},
      {"Set_TimeZone_Index -1", [](DeviceHandle h) { return dsc_Set_TimeZone_Index(h, -1); }, DSC_ERR_NO_SESSION},
      {"Set_TimeZone_Index 70", [](DeviceHandle h) { return dsc_Set_TimeZone_Index(h, 70); }, DSC_ERR_NO_SESSION},
      {"SetMemValue 17", [](DeviceHandle h) { return dsc_SetMemValue(h, 0, 0, 17, "x"); }, DSC_ERR_NO_SESSION},
      {"SetMemValue 0x100", [](DeviceHandle h) { return dsc_SetMemValue(h, 0, 0, 0x100, "x"); }, DSC_ERR_NO_SESSION},
      {"SetMemValue null", [](DeviceHandle h) { return dsc_SetMemValue(h, 0, 0, 1, nullptr); }, DSC_ERR_ARGUMENT},
      {"SetChangeFirmware type", [](DeviceHandle h) {
         // Both addresses are valid, so the type 3 alone causes the refusal. The two rows after
         // this one keep the type at 1 and spoil one address each, with a last byte of 255 and of
         // 0.
         return dsc_SetChangeFirmware(h, Ipv4(10, 0, 0, 1), 0, 0, Ipv4(10, 0, 0, 2), 3);
       }, DSC_ERR_NO_SESSION},
      {"SetChangeFirmware server", [](DeviceHandle h) {
         return dsc_SetChangeFirmware(h, Ipv4(10, 0, 0, 255), 0, 0, Ipv4(10, 0, 0, 2), 1);
       }, DSC_ERR_NO_SESSION},
      {"SetChangeFirmware ip2", [](DeviceHandle h) {
         return dsc_SetChangeFirmware(h, Ipv4(10, 0, 0, 1), 0, 0, Ipv4(10, 0, 0, 0), 1);
       }, DSC_ERR_NO_SESSION},
      {"SetDIOMode first -1", [&](DeviceHandle h) { return dsc_SetDIOMode(h, -1, 3, values); }, DSC_ERR_NO_SESSION},
      {"SetDIOState end -1", [&](DeviceHandle h) { return dsc_SetDIOState(h, 0, -1, values); }, DSC_ERR_NO_SESSION},
      {"SetDIOMode 4+8", [&](DeviceHandle h) { return dsc_SetDIOMode(h, 4, 8, values); }, DSC_ERR_NO_SESSION},
      {"SetDIOMode null", [](DeviceHandle h) { return dsc_SetDIOMode(h, 0, 1, nullptr); }, DSC_ERR_ARGUMENT},
      {"SetIPFilter null", [](DeviceHandle h) { return dsc_SetIPFilter(h, 1, nullptr); }, DSC_ERR_ARGUMENT},
      {"SetTime null", [](DeviceHandle h) { return dsc_SetTime(h, nullptr); }, DSC_ERR_ARGUMENT},
      {"SetWinTime null", [](DeviceHandle h) { return dsc_SetWinTime(h, nullptr); }, DSC_ERR_ARGUMENT},
      {"SetSNMP null", [](DeviceHandle h) { return dsc_SetSNMP(h, nullptr); }, DSC_ERR_ARGUMENT},
  };
  // Attached but not logged in, which the first pass over the table needs.
  DeviceHandle h = AttachTo(m);
  for (const ArgumentCase& c : cases) EXPECT_EQ(c.call(h), c.without_session) << c.name;
  ASSERT_EQ(dsc_Login(h, "s3cret"), DSC_OK);
  // The login makes requests of its own; they must be gone before the final check that nothing was
  // sent.
  ForgetRequests(m);
  for (const ArgumentCase& c : cases) EXPECT_EQ(c.call(h), DSC_ERR_ARGUMENT) << c.name;
  // Three kinds of bad handle: a negative one, one equal to the limit, and the neighbour of h,
  // which this test has not attached. The result is the argument error even in the rows that gave
  // the session error before login, since there is no handle to look up a session for.
  for (DeviceHandle bad : {-1, DSC_MAX_HANDLES, h + 1})
    for (const ArgumentCase& c : cases) EXPECT_EQ(c.call(bad), DSC_ERR_ARGUMENT) << c.name << bad;
  // Covers the passes made since the login: a refusal must come before anything is written to the
  // session, or the module would act on a call that the caller saw fail.
  EXPECT_TRUE(SessionRequests(m).empty());
}

// Gives the 16 entries 192 different bytes: the highest is 15 * 12 + 11 = 191, so the cast does
// not wrap and an entry stored in the wrong place cannot match.
IPFilterEntry EntryOf(int i) {
  IPFilterEntry e;
  for (int k = 0; k < 12; ++k) e.passed_through[k] = uint8_t(i * 12 + k);
  return e;
}

// The payload is 16 bytes: the flag, the entry's index, two zeros and the entry's 12 bytes. The
// switch request has the same shape, so one helper serves for both.
Bytes FilterRequest(uint8_t flag, uint8_t index, const IPFilterEntry& e) {
  Bytes payload = {flag, index, 0, 0};
  payload.insert(payload.end(), e.passed_through, e.passed_through + 12);
  return Request(81, payload);
}

// One call makes 17 requests: 16 that store an entry, with flag 1, and a last one that carries the
// caller's switch in place of the flag.
TEST_F(Config, IPFilterSendsEveryEntryThenTheSwitch) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  IPFilterEntry list[16];
  for (int i = 0; i < 16; ++i) list[i] = EntryOf(i);
  ForgetRequests(m);
  ASSERT_EQ(dsc_SetIPFilter(h, 0x100, list), DSC_OK);  // the switch is the low byte: 0
  auto requests = SessionRequests(m);
  ASSERT_EQ(requests.size(), 17u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(requests[size_t(i)], FilterRequest(1, uint8_t(i), list[i])) << i;
  // The switch request also names index 0 and carries entry 0 again. Sending zeros there would
  // differ from the expected bytes, and the check of the stored entries below requires entry 0 to
  // be intact after the switch.
  EXPECT_EQ(requests[16], FilterRequest(0, 0, list[0]));
  modsim::Settings s = SettingsOf(m);
  EXPECT_FALSE(s.ip_filter_enabled);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(std::memcmp(s.ip_filter[size_t(i)].data(), list[i].passed_through, 12), 0) << i;
}

TEST_F(Config, IPFilterRunStopsAtTheFirstRefusal) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  // The handler holds this counter by reference, so it has to live as long as requests can still
  // reach the handler.
  int seen = 0;
  sim_->SetSessionHandler(81, [&seen](modsim::Session&, modsim::Module&, std::span<const uint8_t> req) {
    // Counts before comparing, so the first four requests are accepted and the fifth, which
    // carries index 4, is refused with status 2.
    const uint8_t status = ++seen == 5 ? 2 : 1;
    return std::optional<Bytes>(Bytes{req[0], status, 0, 0});
  });
  IPFilterEntry list[16];
  for (int i = 0; i < 16; ++i) list[i] = EntryOf(i);
  ForgetRequests(m);
  EXPECT_EQ(dsc_SetIPFilter(h, 1, list), DSC_ERR_DEVICE);
  auto requests = SessionRequests(m);
  // Five requests mean that neither the remaining entries nor the switch followed the refusal. The
  // four entries already accepted are not taken back by any further request.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[4], FilterRequest(1, 4, list[4]));
}

// Builds settings that differ from port to port, so that a mix-up of ports shows: port 2 gives the
// bytes 20 to 23, the words 2000 to 2003 and "user-2". Starting from a zeroed record keeps the
// bytes behind each text at zero, which the comparison in SamePpp relies on.
PPPSettings PppOf(int port) {
  PPPSettings p{};
  for (int i = 0; i < 4; ++i) p.settings[i] = uint8_t(port * 10 + i);
  const std::string n = std::to_string(port % 100);
  std::strcpy(p.user, ("user-" + n).c_str());
  std::strcpy(p.password, ("secret-" + n).c_str());
  for (int i = 0; i < 4; ++i) p.words[i] = uint32_t(port * 1000 + i);
  p.options[0] = uint8_t(port);
  p.options[1] = 0xEE;
  std::strcpy(p.text1, ("first text of " + n).c_str());
  std::strcpy(p.text2, ("second text of " + n).c_str());
  return p;
}

// Compares all the bytes, including those behind the end of a text, so both records must have been
// zeroed or completely filled beforehand.
bool SamePpp(const PPPSettings& a, const PPPSettings& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(Config, PPPSettingsTravelWithTheirPasswordMasked) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  const PPPSettings sent = PppOf(2);
  ForgetRequests(m);
  ASSERT_EQ(dsc_SetPPPConfig(h, 2, &sent), DSC_OK);
  Bytes request = LastRequest(m);
  // 4 bytes of header and 172 of payload; the payload opens with the port number and three zeros.
  ASSERT_EQ(request.size(), 176u);
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 8), (Bytes{113, 1, 0, 172, 2, 0, 0, 0}));
  const Bytes clear = Wire{}.Text(sent.password, 16);
  // The 16 bytes from offset 36 are the password field. This shows only that the text does not
  // travel as it is; that the masking is the right one follows from the module recovering
  // "secret-2" below.
  EXPECT_NE(Bytes(request.begin() + 36, request.begin() + 52), clear);
  // The module unmasked it with its own MD5.
  const modsim::PppSettings kept = SettingsOf(m).ports[1].ppp;
  EXPECT_EQ(kept.password, "secret-2");
  EXPECT_EQ(kept.user, "user-2");
  EXPECT_EQ(kept.text2, "second text of 2");
  EXPECT_EQ(kept.words[3], 2003u);

  PPPSettings got;
  // Fills the record with a marker, so a byte that the call fails to write cannot pass for a zero.
  std::memset(&got, 0xAA, sizeof got);
  ASSERT_EQ(dsc_GetPPPConfig(h, 2, &got), DSC_OK);
  EXPECT_EQ(LastRequest(m), Request(114, {2, 0, 0, 0}));
  EXPECT_TRUE(SamePpp(got, sent));
}

TEST_F(Config, PPPSettingsOfEveryPort) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  for (int port = 1; port <= 3; ++port) {
    const PPPSettings p = PppOf(port);
    ASSERT_EQ(dsc_SetPPPConfig(h, port, &p), DSC_OK);
  }
  // The number of requests follows the port count that the module reports, but stops at 16: a
  // report of 20 still gives 16 requests.
  struct Case {
    int ports;     // what the module reports
    int asked;     // requests the library makes
  } cases[] = {{3, 3}, {1, 1}, {20, 16}};
  for (const Case& c : cases) {
    sim_->UpdateModule(m, [&](modsim::Module& mod) { mod.config.settings.port_count = c.ports; });
    // One entry more than the call may fill, so that with 16 ports there is still an entry behind
    // the last one to inspect.
    PPPSettings list[17];
    std::memset(list, 0xAA, sizeof list);
    ForgetRequests(m);
    ASSERT_EQ(dsc_GetPPPConfig(h, 0, list), DSC_OK) << c.ports;
    auto requests = SessionRequests(m);
    ASSERT_EQ(requests.size(), size_t(c.asked)) << c.ports;
    for (int i = 0; i < c.asked; ++i) EXPECT_EQ(requests[size_t(i)], Request(114, {uint8_t(i + 1), 0, 0, 0}));
    for (int i = 0; i < c.asked; ++i) {
      // Only ports 1 to 3 were set above. In the case of 20 ports, entries 3 to 15 must therefore
      // come back completely zeroed, with no marker bytes left in them.
      const PPPSettings expected = i < 3 ? PppOf(i + 1) : PPPSettings{};
      EXPECT_TRUE(SamePpp(list[i], expected)) << c.ports << " entry " << i;
    }
    // The first byte of the entry after the last one asked for must still be the marker; otherwise
    // the call wrote beyond the number of ports.
    const uint8_t* behind = reinterpret_cast<const uint8_t*>(&list[c.asked]);
    EXPECT_EQ(behind[0], 0xAA) << c.ports;
  }
  // A refusal part-way ends the run with its result.
  sim_->UpdateModule(m, [](modsim::Module& mod) { mod.config.settings.port_count = 3; });
  AnswerStatus(m, 114, 254);
  PPPSettings list[16];
  EXPECT_EQ(dsc_GetPPPConfig(h, 0, list), DSC_ERR_STATUS254);
}

TEST_F(Config, PPPAuthenticationTableRoundTrip) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  PPPAuthTable table;
  std::memset(&table, 'q', sizeof table);  // entries beyond the count must not travel
  // Clears the whole name field before the short name goes in, because the fill above would
  // otherwise leave 'q' bytes behind its zero and they would travel as part of the 20 bytes.
  std::memset(table.names[0], 0, 20);
  std::strcpy(table.names[0], "alice");
  std::memset(table.names[1], 'b', 20);  // a full 20-byte name
  std::strcpy(table.passwords[0], "alice-pw");
  // 15 characters and a zero fill the 16-byte password field exactly.
  std::strcpy(table.passwords[1], "fifteen-chars!!");
  ForgetRequests(m);
  ASSERT_EQ(dsc_SetPPPAuthTable(h, 2, &table), DSC_OK);
  Bytes request = LastRequest(m);
  // The names start at offset 12 and take 16 * 20 = 320 bytes, the passwords take 16 * 16 = 256,
  // and 12 + 320 + 256 = 588. The payload is thus 584 bytes, 0x0248, which gives the length bytes
  // 0x02 and 0x48 below.
  ASSERT_EQ(request.size(), 588u);
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 8), (Bytes{115, 1, 0x02, 0x48, 2, 0, 0, 0}));
  // Two names use 40 bytes, so the other 14 * 20 = 280 must be zero; in the password part the
  // other 14 * 16 = 224 must be. A 'q' in either range would mean that unused entries of the
  // caller's table were sent.
  EXPECT_EQ(Bytes(request.begin() + 12 + 40, request.begin() + 12 + 320), Bytes(280, 0));
  EXPECT_EQ(Bytes(request.begin() + 12 + 320 + 32, request.end()), Bytes(224, 0));
  modsim::Settings s = SettingsOf(m);
  EXPECT_EQ(s.ppp_auth_count, 2);
  EXPECT_EQ(s.ppp_auth_passwords[0], "alice-pw");
  EXPECT_EQ(s.ppp_auth_passwords[1], "fifteen-chars!!");
  EXPECT_EQ(s.ppp_auth_passwords[2], "");

  PPPAuthTable got;
  std::memset(&got, 'x', sizeof got);
  int count = -1;
  ASSERT_EQ(dsc_GetPPPAuthTable(h, &count, &got), DSC_OK);
  EXPECT_EQ(LastRequest(m), Request(116, {}));
  EXPECT_EQ(count, 2);
  // Starts from zeros, not from a copy of the table that was sent: that one still has 'q' bytes
  // behind its passwords and in its unused entries, and the call must return zeros there.
  PPPAuthTable expected{};
  std::memcpy(expected.names[0], table.names[0], 20);
  std::memcpy(expected.names[1], table.names[1], 20);
  std::strcpy(expected.passwords[0], "alice-pw");
  std::strcpy(expected.passwords[1], "fifteen-chars!!");
  EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);

  // A module that reports more entries than the table holds.
  sim_->UpdateModule(m, [](modsim::Module& mod) { mod.config.settings.ppp_auth_count = 40; });
  ASSERT_EQ(dsc_GetPPPAuthTable(h, &count, &got), DSC_OK);
  // The reported count is limited to the 16 entries of the table, so a caller who loops up to
  // count stays inside it.
  EXPECT_EQ(count, 16);
}

// Search by broadcast for a module outside the PC's subnet, log in, set, save and restart, log out:
// a query then reads the new value.
TEST_F(Config, FullRoundFromLoginToQuery) {
  modsim::ModuleConfig config = modsim::MakeModule(7, testnet::OutsideAddress(7));
  config.settings.password = "r0und";
  ASSERT_FALSE(net_.AddModuleMac(config.mac.data()).empty());
  int m = sim_->AddModule(config);

  // Both are static because the callback is a lambda without captures, passed as a plain function,
  // and it can reach only variables of static storage. They outlive the test body, so the counter
  // is set back to 0 before the search.
  static DSINFO found;
  static int founds;
  founds = 0;
  dsc_SetSearchOpt(100, 1);
  ASSERT_EQ(dsc_EnumSearch(0, [](const DSINFO* rec) {
              // The callback can be called without a record, so the pointer is tested first; the
              // comma keeps the copy and the count under the same condition. The record is copied
              // because it is used after the search has ended.
              if (rec) found = *rec, ++founds;
              return 1;
            }),
            DSC_OK);
  // Exactly one record is required, as the rest of the round attaches to whatever was found last.
  ASSERT_EQ(founds, 1);
  ASSERT_EQ(found.flags & DSINFO_FLAG_UNICAST, 0);
  DeviceHandle h = Attach(found);

  ASSERT_EQ(dsc_Login(h, "r0und"), DSC_OK);
  ASSERT_EQ(dsc_SetName(h, "renamed module"), DSC_OK);
  ASSERT_EQ(dsc_SaveAndRestart(h), DSC_OK);
  ASSERT_EQ(dsc_Logout(h), DSC_OK);
  // One save for the whole round: dsc_SetName alone must not count as one, nor may the logout add
  // another.
  EXPECT_EQ(SettingsOf(m).saves, 1);

  char name[40];
  // The session is closed by now, so the name is read without a login. The buffer has room for the
  // longest name, 39 characters and the zero.
  ASSERT_EQ(dsc_GetName(h, name), DSC_OK);
  EXPECT_STREQ(name, "renamed module");
}

}  // namespace
