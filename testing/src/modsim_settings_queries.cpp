// The module's answers to the queries that read its settings: what the session commands set (and
// the few values only queries read) goes back in each command's reply layout, field by field.
#include <algorithm>

#include "modsim_queries.h"
#include "modsim_session.h"

namespace modsim {
namespace {

using Request = std::span<const uint8_t>;

// Writes the reply payload of one query from the module's settings and the request.
using Writer = void (*)(Bytes& out, const Settings& s, const Module& m, Request r);

template <Writer Write>
std::optional<Bytes> Answer(Module& m, Request r) {
  Bytes out;
  Write(out, m.config.settings, m, r);
  return MakeReply(m.config, r, out);
}

// The request's payload, read field by field.
PayloadReader ArgsOf(Request r) { return PayloadReader(r.subspan(kQueryHeaderSize)); }

void PutAddress(Bytes& out, uint32_t network_order) {
  PutRaw(out, std::span(reinterpret_cast<const uint8_t*>(&network_order), 4));
}

// Rates of the baud indexes that the serial settings keep, in bit/s.
constexpr uint32_t kBaudRates[] = {50,   75,   110,  134,  150,   300,   600,   1200,   1800,
                                   2400, 4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400};

// ---- The module as a whole ----

template <auto Field>
void Word(Bytes& out, const Settings& s, const Module&, Request) {
  PutU16(out, s.*Field);
}

template <auto Field>
void Text40(Bytes& out, const Settings& s, const Module&, Request) {
  PutText(out, s.*Field, 40);
}

void FsInfo(Bytes& out, const Settings& s, const Module&, Request) {
  PutU32(out, s.fs_value);
  PutText(out, s.fs_header, 44);
}

void ApInfo(Bytes& out, const Settings& s, const Module&, Request) {
  PutText(out, s.ap_name, 40);
  PutU32(out, s.ap_version);
  PutRaw(out, s.ap_date);
  PutU16(out, 0);
  PutU32(out, s.ap_size);
}

void Kernel(Bytes& out, const Settings& s, const Module&, Request) {
  for (uint32_t v : s.kernel) PutU32(out, v);
  PutU16(out, s.kernel_flags);
  PutU16(out, s.paged_netstat);
}

void ApStatus(Bytes& out, const Settings& s, const Module&, Request) {
  PutU16(out, s.ap_running ? 1 : 0);
}

void Time(Bytes& out, const Settings& s, const Module&, Request) {
  for (uint16_t v : s.time) PutU16(out, v);
}

void TimeZone(Bytes& out, const Settings& s, const Module&, Request) {
  PutU32(out, uint32_t(s.utc_offset));
  PutU32(out, s.zone_index);
}

void CmdState(Bytes& out, const Settings& s, const Module&, Request) {
  for (uint32_t v : s.cmd_state) PutU32(out, v);
}

void ModemSetting(Bytes& out, const Settings& s, const Module&, Request) {
  PutU8(out, s.modem_setting);
}

// Command 31: u32 big-endian address, byte kind, byte length; status 0, then length bytes of
// what was last written there (zeros elsewhere).
void Memory(Bytes& out, const Settings& s, const Module&, Request r) {
  PayloadReader args = ArgsOf(r);
  const uint64_t address = args.U32BE();
  args.U8();  // kind
  const uint64_t length = std::min<uint8_t>(args.U8(), 16);
  PutU8(out, 0);
  for (uint64_t at = address; at < address + length; ++at) {
    uint8_t value = 0;
    for (const auto& [start, bytes] : s.memory)
      if (at >= start && at - start < bytes.size()) value = bytes[at - start];
    PutU8(out, value);
  }
}

// ---- Network ----

// The interface named by the request's u16 index; an empty one when the module has none.
Interface InterfaceOf(const Settings& s, Request r) {
  auto it = s.interfaces.find(InterfaceIndex(s.interfaces, ArgsOf(r).U16()));
  return it == s.interfaces.end() ? Interface{} : it->second;
}

template <uint32_t Interface::*Field>
void Address(Bytes& out, const Settings& s, const Module&, Request r) {
  PutAddress(out, InterfaceOf(s, r).*Field);
}

void AddressMode(Bytes& out, const Settings& s, const Module&, Request r) {
  PutU8(out, InterfaceOf(s, r).address_mode);
}

void IpLocation(Bytes& out, const Settings& s, const Module&, Request r) {
  const Interface i = InterfaceOf(s, r);
  PutText(out, i.location_host, 40);
  PutU16(out, i.location_port);
  PutU16(out, i.location_period);
}

void Dns(Bytes& out, const Settings& s, const Module&, Request r) {
  const Interface i = InterfaceOf(s, r);
  PutAddress(out, i.dns1);
  PutAddress(out, i.dns2);
}

// Every interface has the module's own MAC.
void MacOf(Bytes& out, const Settings&, const Module& m, Request) { PutRaw(out, m.config.mac); }

// List replies: u16 count, u16 continuation, 16-byte entries. The request asks for a u16
// big-endian number of entries; the paged socket list adds a u16 start index.
void PutSocket(Bytes& out, const SocketEntry& e) {
  PutAddress(out, e.remote);
  PutAddress(out, e.local);
  PutU16(out, e.remote_port);
  PutU16(out, e.local_port);
  for (uint8_t b : {e.type, e.state, e.extra, uint8_t(0)}) PutU8(out, b);
}

size_t Wanted(Request r) {
  PayloadReader args = ArgsOf(r);
  return size_t(args.U8() << 8 | args.U8());
}

void Netstat(Bytes& out, const Settings& s, const Module&, Request r) {
  const size_t n = std::min(Wanted(r), s.sockets.size());
  PutU16(out, uint16_t(n));
  PutU16(out, 0);
  for (size_t i = 0; i < n; ++i) PutSocket(out, s.sockets[i]);
}

// The continuation is the index of the last entry sent while more remain, else 0.
void NetstatPaged(Bytes& out, const Settings& s, const Module&, Request r) {
  PayloadReader args = ArgsOf(r);
  args.Skip(2);
  const size_t start = args.U16();
  const size_t left = start < s.sockets.size() ? s.sockets.size() - start : 0;
  const size_t n = std::min({Wanted(r), size_t(std::max(s.socket_page, 0)), left});
  PutU16(out, uint16_t(n));
  PutU16(out, n > 0 && n < left ? uint16_t(start + n - 1) : 0);
  for (size_t i = start; i < start + n; ++i) PutSocket(out, s.sockets[i]);
}

void IfConfig(Bytes& out, const Settings& s, const Module&, Request r) {
  const size_t n = std::min(Wanted(r), s.interfaces.size());
  PutU16(out, uint16_t(n));
  PutU16(out, 0);
  auto it = s.interfaces.begin();
  for (size_t k = 0; k < n; ++k, ++it) {
    PutU16(out, it->first);
    PutU16(out, it->second.entry_field);
    PutAddress(out, it->second.ip);
    PutAddress(out, it->second.netmask);
    PutAddress(out, it->second.gateway);
  }
}

// The count of routes stands in the second byte.
void Routes(Bytes& out, const Settings& s, const Module&, Request) {
  PutRaw(out, std::array<uint8_t, 4>{0, uint8_t(s.routes.size()), 0, 0});
  for (const auto& route : s.routes) PutRaw(out, route);
}

// The texts at record offsets 44 and 84 trade places on the wire.
void Snmp(Bytes& out, const Settings& s, const Module&, Request) {
  PutRaw(out, std::array<uint8_t, 4>{s.snmp_flag, 0, 0, 0});
  for (size_t i : {0, 2, 1, 3}) PutText(out, s.snmp_texts[i], 40);
}

void MailAlert(Bytes& out, const Settings& s, const Module&, Request) {
  PutText(out, s.mail_alert_text, 40);
  PutU32(out, s.mail_alert_value);
  PutRaw(out, s.mail_alert_texts);
}

void PhyStatus(Bytes& out, const Settings& s, const Module&, Request r) {
  auto it = s.phy_status.find(ArgsOf(r).U8());
  PutRaw(out, it == s.phy_status.end() ? std::array<uint8_t, 8>{} : it->second);
}

void Alert(Bytes& out, const Settings& s, const Module&, Request) {
  for (uint16_t v : s.alert) PutU16(out, v);
}

void GraArp(Bytes& out, const Settings& s, const Module&, Request) { PutRaw(out, s.gra_arp); }

// ---- Digital I/O: channels 0 to 7 in the fourth byte ----

template <uint32_t Settings::*Mask>
void Dio(Bytes& out, const Settings& s, const Module&, Request) {
  PutRaw(out, std::array<uint8_t, 4>{0, 0, 0, uint8_t(s.*Mask)});
}

void DioPort(Bytes& out, const Settings& s, const Module&, Request) { PutU32(out, s.dio_port); }

// ---- Serial ports and the IP filter ----

// A per-item reply: byte 0, byte number of records, byte (the filter switch for the IP filter),
// byte 0, then the records. Item 0 asks for all `count` of them (a module may report more than
// it keeps: those read as defaults); items 1..N for one; a higher one gets no answer.
template <typename Item, size_t N, typename Put>
std::optional<Bytes> PerItem(const Module& m, Request r, const std::array<Item, N>& items,
                             int count, uint8_t third, Put put) {
  const size_t which = ArgsOf(r).U8();
  if (which > N) return std::nullopt;
  const size_t n = which == 0 ? size_t(std::max(count, 0)) : 1;
  Bytes out = {0, uint8_t(n), third, 0};
  for (size_t i = 0; i < n; ++i) {
    const size_t at = which == 0 ? i : which - 1;
    put(out, at < N ? items[at] : Item{});
  }
  return MakeReply(m.config, r, out);
}

using PutPort = void (*)(Bytes&, const SerialPort&);

template <PutPort Put>
std::optional<Bytes> Port(Module& m, Request r) {
  const Settings& s = m.config.settings;
  return PerItem(m, r, s.ports, s.port_count, 0, Put);
}

void IoCtl(Bytes& out, const SerialPort& p) {
  PutU32(out, p.baud_index < std::size(kBaudRates) ? kBaudRates[p.baud_index] : 0);
  PutRaw(out, std::array<uint8_t, 4>{p.line_control, p.flow_control, 0, 0});
}
void Fifo(Bytes& out, const SerialPort& p) { PutU8(out, p.fifo); }
void SerialInterface(Bytes& out, const SerialPort& p) { PutU8(out, p.interface); }
void LineStatus(Bytes& out, const SerialPort& p) { PutU8(out, p.line_status); }
void Counters(Bytes& out, const SerialPort& p) {
  for (uint32_t c : p.counters) PutU32(out, c);
}
void PortName(Bytes& out, const SerialPort& p) { PutText(out, p.name, 16); }
void OpMode(Bytes& out, const SerialPort& p) { PutU8(out, p.op_mode); }
void Packing(Bytes& out, const SerialPort& p) {
  PutRaw(out, p.packing);
  PutU8(out, 0);
  PutU32(out, p.packing_value);
}
void Inactivity(Bytes& out, const SerialPort& p) { PutU32(out, p.inactivity_time); }
void AliveTime(Bytes& out, const SerialPort& p) { PutU32(out, p.alive_time); }
void DriverMode(Bytes& out, const SerialPort& p) { PutU8(out, p.driver_mode); }
void TcpServer(Bytes& out, const SerialPort& p) {
  PutU16(out, p.server_value0);
  PutU16(out, p.server_value1);
  PutRaw(out, std::array<uint8_t, 4>{p.server_value2, 0, 0, 0});
}
void TcpClient(Bytes& out, const SerialPort& p) {
  for (const std::string& host : p.client_hosts) PutText(out, host, 40);
  for (uint16_t port : p.client_ports) PutU16(out, port);
  PutRaw(out, std::array<uint8_t, 4>{p.client_value, 0, 0, 0});
}
void Udp(Bytes& out, const SerialPort& p) {
  PutRaw(out, p.udp);
  PutU16(out, p.udp_value);
  PutU16(out, 0);
}
void PortAlert(Bytes& out, const SerialPort& p) {
  PutRaw(out, p.alert);
  PutU8(out, 0);
}
void PppStatus(Bytes& out, const SerialPort& p) { PutRaw(out, p.ppp_status); }
void PppStatistic(Bytes& out, const SerialPort& p) { PutRaw(out, p.ppp_statistic); }

// Index 0 asks for the whole table; index k for entry k - 1.
std::optional<Bytes> IpFilter(Module& m, Request r) {
  const Settings& s = m.config.settings;
  return PerItem(m, r, s.ip_filter, kIPFilterEntries, s.ip_filter_enabled ? 1 : 0,
                 [](Bytes& out, const std::array<uint8_t, 12>& entry) { PutRaw(out, entry); });
}

constexpr SettingsQueryRow kRows[] = {
    {16, Answer<Text40<&Settings::name>>},
    {17, Answer<FsInfo>},
    {18, Answer<Word<&Settings::watchdog>>},
    {19, Answer<Word<&Settings::debug>>},
    {20, Answer<Netstat>},
    {21, Answer<ApInfo>},
    {22, Answer<Kernel>},
    {23, Answer<ApStatus>},
    {24, Answer<Word<&Settings::environment_mode>>},
    {25, Answer<Word<&Settings::console>>},
    {26, Answer<Time>},
    {27, Answer<Text40<&Settings::time_server>>},
    {28, Answer<TimeZone>},
    {29, Answer<NetstatPaged>},
    {31, Answer<Memory>},
    {33, Answer<Address<&Interface::ip>>},
    {34, Answer<Address<&Interface::netmask>>},
    {35, Answer<Address<&Interface::gateway>>},
    {36, Answer<AddressMode>},
    {37, Answer<IpLocation>},
    {38, Answer<IfConfig>},
    {39, Answer<Dns>},
    {40, Answer<Snmp>},
    {41, Answer<MailAlert>},
    {42, Answer<PhyStatus>},
    {43, Answer<MacOf>},
    {46, Answer<GraArp>},
    {49, Port<IoCtl>},
    {50, Port<Fifo>},
    {52, Port<SerialInterface>},
    {53, Port<LineStatus>},
    {54, Port<Counters>},
    {55, Port<PortName>},
    {65, Port<OpMode>},
    {66, Port<Packing>},
    {68, Port<Inactivity>},
    {69, Port<AliveTime>},
    {70, Port<DriverMode>},
    {71, Port<TcpServer>},
    {72, Port<TcpClient>},
    {73, Port<Udp>},
    {81, IpFilter},
    {82, Answer<Alert>},
    {83, Port<PortAlert>},
    {98, Answer<Dio<&Settings::dio_modes>>},
    {99, Answer<Dio<&Settings::dio_states>>},
    {100, Answer<CmdState>},
    {101, Answer<ModemSetting>},
    {102, Answer<DioPort>},
    {113, Port<PppStatus>},
    {114, Port<PppStatistic>},
    {115, Answer<Routes>},
};

}  // namespace

std::span<const SettingsQueryRow> SettingsQueryRows() { return kRows; }

}  // namespace modsim
