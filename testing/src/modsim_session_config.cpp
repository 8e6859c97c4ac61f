// The configuration commands as a module takes them: each request's payload is read from its
// byte layout and applied to the module's settings, so that a later query reads the new value.
#include <algorithm>

#include "common/byteorder.h"
#include "modsim_ap_image.h"
#include "modsim_session.h"

namespace modsim {
namespace {

const Answer kRefused{kRefusedStatus, {}};
constexpr int kAnyLength = -1;

using SetPort = std::function<void(SerialPort&, PayloadReader&)>;
using SetInterface = std::function<void(Interface&, PayloadReader&)>;
using SetValue = std::function<void(Settings&, PayloadReader&)>;

// A command that sets plain values.
CommandRow ValueRow(uint8_t code, int length, SetValue set) {
  // The setter has no way to refuse, so the answer is the default one: status 1 and no payload.
  return {code, length, [set](Settings& s, PayloadReader& in, const Login&) {
            set(s, in);
            return Answer{};
          }};
}

// A per-port command: the port byte leads (0 names every port), `zeros` bytes follow it, then
// the fields, read anew for each port addressed.
CommandRow PortRow(uint8_t code, int length, int zeros, SetPort set) {
  return {code, length, [zeros, set](Settings& s, PayloadReader& in, const Login&) {
            const int port = in.U8();
            in.Skip(size_t(zeros));
            // Tested before the loop, so a port number that is too high changes nothing. Port 2
            // alters ports[1] alone.
            if (port > kPorts) return kRefused;
            for (int p = 1; p <= kPorts; ++p) {
              if (port != 0 && port != p) continue;
              // A copy of the reader starts at the same field for each port. Reading from `in`
              // itself would give the first port the values and the later ones the zeros found
              // past the end.
              PayloadReader fields = in;
              set(s.ports[size_t(p - 1)], fields);
            }
            return Answer{};
          }};
}

// A per-interface command: the u16 interface index leads, then `zeros` bytes.
CommandRow InterfaceRow(uint8_t code, int length, int zeros, SetInterface set) {
  return ValueRow(code, length, [zeros, set](Settings& s, PayloadReader& in) {
    // InterfaceIndex turns 255 into the lowest index present. An index not yet in the map gets a
    // new entry here, and with an empty map 255 itself becomes the key.
    Interface& i = s.interfaces[InterfaceIndex(s.interfaces, in.U16())];
    in.Skip(size_t(zeros));
    set(i, in);
  });
}

// An address set on an interface: the address, then the u16 interface index.
CommandRow AddressRow(uint8_t code, uint32_t Interface::*field) {
  return ValueRow(code, 6, [field](Settings& s, PayloadReader& in) {
    const uint32_t address = in.Address();
    s.interfaces[InterfaceIndex(s.interfaces, in.U16())].*field = address;
  });
}

// Channels first..end-1 from the bits after the 3-byte head: a byte for each run of 8 channels
// from first, inside it bit (c - first) mod 8 (mode) or c mod 8 (state).
CommandRow DioRow(uint8_t code, uint32_t Settings::*mask) {
  return {code, kAnyLength, [code, mask](Settings& s, PayloadReader& in, const Login&) {
            in.U8();
            const int first = in.U8();
            const int end = in.U8();
            // The byte count depends on end alone: end = 20 needs 3 bytes even when first is 16.
            // The test also keeps the index (c - first) / 8 inside bits.
            if (in.Remaining() != size_t((end + 7) / 8)) return kRefused;
            std::span<const uint8_t> bits = in.Take(in.Remaining());
            // The mask has 32 bits, so channels from 32 up are accepted but not stored; shifting
            // by 32 or more would be undefined.
            for (int c = first; c < end && c < 32; ++c) {
              // With first = 4, channel 9 is read from byte 0: bit 5 for code 98, bit 1 for code
              // 99.
              const int bit = code == 98 ? (c - first) % 8 : c % 8;
              const bool on = (bits[size_t((c - first) / 8)] >> bit) & 1;
              s.*mask = on ? (s.*mask | (1u << c)) : (s.*mask & ~(1u << c));
            }
            return Answer{};
          }};
}

// Counts what was asked and leaves the other settings as they are; an action other than 0 or 2 is
// refused and not counted.
Answer SaveOrRestart(Settings& s, PayloadReader& in, const Login&) {
  switch (in.U8()) {
    case 0: ++s.saves; return {};
    case 2: ++s.restarts; return {};
    default: return kRefused;
  }
}

// The user program can be deleted only while it does not run.
Answer ClearUserAp(Settings& s, PayloadReader&, const Login&) {
  if (s.ap_running) return kRefused;
  ClearApImage(s);
  return {};
}

Answer SetMemory(Settings& s, PayloadReader& in, const Login&) {
  const uint32_t address = in.U32BE();
  in.U8();  // kind
  const size_t length = in.U8();
  std::span<const uint8_t> data = in.Take(16);
  if (length < 1 || length > 16) return kRefused;
  // With length = 5 the first 5 bytes are kept and the other 11 ignored. The entry replaces what
  // was stored at exactly this address; it is not merged with entries at nearby addresses.
  s.memory[address] = Bytes(data.begin(), data.begin() + long(length));
  return {};
}

Answer SetSnmp(Settings& s, PayloadReader& in, const Login&) {
  s.snmp_flag = in.U8();
  in.Skip(3);
  // In payload order, offset 4 fills text 0, 44 fills text 2, 84 fills text 1 and 124 fills text
  // 3.
  for (int i : {0, 2, 1, 3}) s.snmp_texts[size_t(i)] = in.Text(40);  // 44 and 84 trade places
  return {};
}

// Each request stores its entry; the switch is the flag of the last one.
Answer SetIPFilter(Settings& s, PayloadReader& in, const Login&) {
  const uint8_t flag = in.U8();
  const size_t index = in.U8();
  in.Skip(2);
  // The index comes from the request, so it is tested before it is used; a refusal leaves the
  // switch unchanged too.
  if (index >= s.ip_filter.size()) return kRefused;
  s.ip_filter[index] = in.Raw<12>();
  s.ip_filter_enabled = flag != 0;
  return {};
}

void PutPppRecord(Bytes& out, const PppSettings& p, const std::string& login_password,
                  std::span<const uint8_t> tick) {
  // The fields follow the order in which SetPpp reads them, with two zero bytes after the options
  // where it skips two. A change to one layout has to be made in the other.
  PutRaw(out, p.settings);
  PutText(out, p.user, 20);
  PutRaw(out, Mask(p.password, login_password, tick));
  for (uint32_t word : p.words) PutU32(out, word);
  PutRaw(out, p.options);
  PutU16(out, 0);
  PutText(out, p.text1, 52);
  PutText(out, p.text2, 52);
}

Answer SetPpp(Settings& s, PayloadReader& in, const Login& login) {
  const int port = in.U8();
  in.Skip(3);
  std::span<const uint8_t> tick = in.Take(4);
  if (port > kPorts) return kRefused;
  // The record is decoded once and then copied to the ports addressed. PortRow would not do here,
  // as its setter is not given the login whose password unmasks the field.
  PppSettings p;
  p.settings = in.Raw<4>();
  p.user = in.Text(20);
  p.password = Unmask(in.Take(16), login.password, tick);
  for (uint32_t& word : p.words) word = in.U32();
  p.options = in.Raw<2>();
  in.Skip(2);
  p.text1 = in.Text(52);
  p.text2 = in.Text(52);
  for (int i = 1; i <= kPorts; ++i)
    if (port == 0 || port == i) s.ports[size_t(i - 1)].ppp = p;
  return {};
}

// One port's record; the head tells how many ports the module has.
Answer GetPpp(Settings& s, PayloadReader& in, const Login& login) {
  const int port = in.U8();
  // Zero is refused here, unlike in SetPpp: the reply carries one port's record, so 0 cannot stand
  // for every port.
  if (port < 1 || port > kPorts) return kRefused;
  Answer answer;
  std::array<uint8_t, 4> tick = NextTick();
  PutU8(answer.payload, 0);
  PutU8(answer.payload, 0);
  PutU8(answer.payload, uint8_t(s.port_count));
  PutU8(answer.payload, 0);
  // The tick goes out ahead of the record, and the same bytes go into the mask; a receiver needs
  // them to rebuild the key.
  PutRaw(answer.payload, tick);
  PutPppRecord(answer.payload, s.ports[size_t(port - 1)].ppp, login.password, tick);
  return answer;
}

Answer SetPppAuth(Settings& s, PayloadReader& in, const Login& login) {
  const int count = in.U8();
  in.Skip(3);
  std::span<const uint8_t> tick = in.Take(4);
  // The payload has 16 slots, 8 + 16 * 20 + 16 * 16 = 584 bytes, so a larger count is refused
  // before anything is stored.
  if (count > 16) return kRefused;
  s.ppp_auth_count = count;
  for (auto& name : s.ppp_auth_names) name = in.Raw<20>();
  for (int i = 0; i < 16; ++i) {
    std::span<const uint8_t> field = in.Take(16);
    // Slots past count are emptied, not unmasked: a zero-filled field would unmask to bytes of the
    // key. Names, in contrast, are stored without regard to count.
    s.ppp_auth_passwords[size_t(i)] = i < count ? Unmask(field, login.password, tick) : "";
  }
  return {};
}

Answer GetPppAuth(Settings& s, PayloadReader&, const Login& login) {
  Answer answer;
  std::array<uint8_t, 4> tick = NextTick();
  PutU8(answer.payload, uint8_t(s.ppp_auth_count));
  PutRaw(answer.payload, std::array<uint8_t, 3>{});
  PutRaw(answer.payload, tick);
  for (const auto& name : s.ppp_auth_names) PutRaw(answer.payload, name);
  // Empty passwords are masked like the others, so unused slots do not go out as zeros; Unmask
  // with the same tick turns them back into empty text.
  for (const auto& password : s.ppp_auth_passwords)
    PutRaw(answer.payload, Mask(password, login.password, tick));
  return answer;
}

}  // namespace

// Where a length follows the code, it is the exact payload size Gated demands, and it includes the
// leading port or index and the filler: 55 takes 1 + 3 + 16 = 20 bytes. A row that reads more than
// its length gets zeros and no error. Codes must differ, since SessionRows keeps one handler for a
// code.
std::vector<CommandRow> ConfigRows() {
  return {
      {2, 2, SaveOrRestart},
      ValueRow(9, 1, [](Settings& s, PayloadReader& in) { s.ap_running = in.U8() && s.ap_installed; }),
      {14, 0, ClearUserAp},
      ValueRow(15, 1, [](Settings& s, PayloadReader& in) { s.environment_mode = in.U8(); }),
      ValueRow(16, 40, [](Settings& s, PayloadReader& in) { s.name = in.Text(40); }),
      ValueRow(18, 1, [](Settings& s, PayloadReader& in) { s.watchdog = in.U8(); }),
      ValueRow(19, 1, [](Settings& s, PayloadReader& in) { s.debug = in.U8(); }),
      ValueRow(23, 0, [](Settings& s, PayloadReader&) { ++s.factory_defaults; }),
      ValueRow(24, 17, [](Settings& s, PayloadReader& in) {
        std::span<const uint8_t> all = in.Take(17);
        s.firmware_change.assign(all.begin(), all.end());
      }),
      ValueRow(25, 1, [](Settings& s, PayloadReader& in) { s.console = in.U8(); }),
      ValueRow(26, 16, [](Settings& s, PayloadReader& in) {
        for (uint16_t& field : s.time) field = in.U16();
      }),
      ValueRow(27, 40, [](Settings& s, PayloadReader& in) { s.time_server = in.Text(40); }),
      ValueRow(28, 8, [](Settings& s, PayloadReader& in) {
        // The offset is sent as two's complement: 0xFFFFFFC4 becomes -60.
        s.utc_offset = int32_t(in.U32());
        s.zone_index = in.U32();
      }),
      ValueRow(29, 1, [](Settings& s, PayloadReader& in) { s.erased_banks.push_back(in.U8()); }),
      {31, 22, SetMemory},
      AddressRow(33, &Interface::ip),
      AddressRow(34, &Interface::netmask),
      AddressRow(35, &Interface::gateway),
      InterfaceRow(36, 3, 0, [](Interface& i, PayloadReader& in) { i.address_mode = in.U8(); }),
      InterfaceRow(37, 48, 2, [](Interface& i, PayloadReader& in) {
        i.location_host = in.Text(40);
        i.location_port = in.U16();
        i.location_period = in.U16();
      }),
      InterfaceRow(39, 12, 2, [](Interface& i, PayloadReader& in) {
        i.dns1 = in.Address();
        i.dns2 = in.Address();
      }),
      {40, 164, SetSnmp},
      ValueRow(41, 364, [](Settings& s, PayloadReader& in) {
        s.mail_alert_text = in.Text(40);
        s.mail_alert_value = in.U32();
        s.mail_alert_texts = in.Raw<320>();
      }),
      ValueRow(42, 2, [](Settings& s, PayloadReader& in) { s.phy_mode = in.Raw<2>(); }),
      ValueRow(46, 4, [](Settings& s, PayloadReader& in) { s.gra_arp = in.Raw<4>(); }),
      PortRow(49, 4, 0, [](SerialPort& p, PayloadReader& in) {
        p.baud_index = in.U8();
        p.line_control = in.U8();
        p.flow_control = in.U8();
      }),
      PortRow(50, 2, 0, [](SerialPort& p, PayloadReader& in) { p.fifo = in.U8(); }),
      PortRow(52, 2, 0, [](SerialPort& p, PayloadReader& in) { p.interface = in.U8(); }),
      PortRow(55, 20, 3, [](SerialPort& p, PayloadReader& in) { p.name = in.Text(16); }),
      PortRow(65, 4, 0, [](SerialPort& p, PayloadReader& in) { p.op_mode = in.U8(); }),
      PortRow(66, 8, 0, [](SerialPort& p, PayloadReader& in) {
        // This row has no filler: the three bytes after the port are stored themselves, giving 1 +
        // 3 + 4 = 8.
        p.packing = in.Raw<3>();
        p.packing_value = in.U32();
      }),
      PortRow(68, 8, 3, [](SerialPort& p, PayloadReader& in) { p.inactivity_time = in.U32(); }),
      PortRow(69, 8, 3, [](SerialPort& p, PayloadReader& in) { p.alive_time = in.U32(); }),
      PortRow(70, 2, 0, [](SerialPort& p, PayloadReader& in) { p.driver_mode = in.U8(); }),
      PortRow(71, 9, 3, [](SerialPort& p, PayloadReader& in) {
        p.server_value0 = in.U16();
        p.server_value1 = in.U16();
        p.server_value2 = in.U8();
      }),
      PortRow(72, 172, 0, [](SerialPort& p, PayloadReader& in) {
        // The value follows the port byte at once, so the 2 filler bytes are skipped here and not
        // by PortRow. The hosts all come before the first port number, hence two loops.
        p.client_value = in.U8();
        in.Skip(2);
        for (std::string& host : p.client_hosts) host = in.Text(40);
        for (uint16_t& port : p.client_ports) port = in.U16();
      }),
      PortRow(73, 54, 3, [](SerialPort& p, PayloadReader& in) {
        p.udp = in.Raw<48>();
        p.udp_value = in.U16();
      }),
      {81, 16, SetIPFilter},
      ValueRow(82, 8, [](Settings& s, PayloadReader& in) {
        for (uint16_t& value : s.alert) value = in.U16();
      }),
      PortRow(83, 8, 3, [](SerialPort& p, PayloadReader& in) { p.alert = in.Raw<3>(); }),
      ValueRow(84, 0, [](Settings& s, PayloadReader&) { ++s.log_clears; }),
      DioRow(98, &Settings::dio_modes),
      DioRow(99, &Settings::dio_states),
      ValueRow(100, 8, [](Settings& s, PayloadReader& in) {
        for (uint32_t& word : s.cmd_state) word = in.U32();
      }),
      ValueRow(101, 1, [](Settings& s, PayloadReader& in) { s.modem_setting = in.U8(); }),
      ValueRow(102, 4, [](Settings& s, PayloadReader& in) { s.dio_port = in.U32(); }),
      {113, 172, SetPpp},
      {114, 4, GetPpp},
      {115, 584, SetPppAuth},
      {116, 0, GetPppAuth},
  };
}

}  // namespace modsim
