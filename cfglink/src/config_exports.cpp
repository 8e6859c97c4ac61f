// Exports of the configuration commands that write plain values and the query records.
#include <algorithm>
#include <cstring>

#include "cfglink.h"
#include "common/byteorder.h"
#include "config.h"
#include "session_frame.h"

using namespace cfglink;

namespace cfglink {

// Entries 64 to 69 hold 0.
const int32_t kTimeZoneOffsetTable[kTimeZoneCount] = {
    0,      -43200, -39600, -36000, -32400, -28800, -25200, -25200, -21600, -21600,  //  0..9
    -21600, -18000, -18000, -18000, -14400, -14400, -14400, -12600, -10800, -10800,  // 10..19
    -7200,  -3600,  0,      0,      3600,   3600,   3600,   3600,   7200,   7200,    // 20..29
    7200,   7200,   7200,   7200,   10800,  10800,  10800,  12600,  14400,  14400,   // 30..39
    16200,  18000,  18000,  19800,  21600,  21600,  25200,  28800,  28800,  28800,   // 40..49
    28800,  32400,  32400,  32400,  34200,  34200,  36000,  36000,  36000,  36000,   // 50..59
    36000,  39600,  43200,  43200,  0,      0,      0,      0,      0,      0,       // 60..69
};

}  // namespace cfglink

namespace {

// Both ends count as valid, so port 0 passes as well as 1 to kMaxPorts.
bool PortOk(int port) { return port >= 0 && port <= kMaxPorts; }
bool IfIndexOk(int if_index) { return if_index >= 0 && if_index <= kMaxIfIndex; }
// The text and its terminating zero fit the field.
bool TextFits(const char* text, int width) { return ::strnlen(text, size_t(width)) < size_t(width); }
// A host address: its last octet (the fourth byte in network order) is neither 0 nor 255.
bool HostAddressOk(uint32_t address) {
  uint8_t bytes[4];
  kit::PutIPv4(bytes, address);
  return bytes[3] != 0 && bytes[3] != 255;
}

// A per-port command: the port is checked 0..16 and leads the payload.
template <typename Build>
int PortCommand(DeviceHandle h, int code, int port, bool pointers_ok, Build&& build) {
  // The build callbacks dereference the caller's record, so each export has to put its null test
  // into pointers_ok. A callback returns nothing and therefore cannot refuse; a command that
  // checks more than the port needs SessionCommand directly.
  return SessionCommand(h, code, pointers_ok, [&](SessionRequest& r) {
    // The range test comes before the port is narrowed to its single byte, so a port such as 257
    // is refused instead of travelling as 1.
    if (!PortOk(port)) return false;
    build(r.U8(port));
    return true;
  });
}

// A per-interface command whose payload starts with the u16 interface index.
template <typename Build>
int InterfaceCommand(DeviceHandle h, int code, int if_index, bool pointers_ok, Build&& build) {
  // The index is written before build runs, so this helper fits only payloads that begin with it.
  // Commands that put the address first use SetInterfaceAddress.
  return SessionCommand(h, code, pointers_ok, [&](SessionRequest& r) {
    if (!IfIndexOk(if_index)) return false;
    build(r.U16(uint32_t(if_index)));
    return true;
  });
}

// An address set on an interface: the address, then the u16 interface index.
int SetInterfaceAddress(DeviceHandle h, int code, int if_index, uint32_t address, bool checked) {
  return SessionCommand(h, code, true, [&](SessionRequest& r) {
    if (!IfIndexOk(if_index) || (checked && !HostAddressOk(address))) return false;
    r.Address(address).U16(uint32_t(if_index));
    return true;
  });
}

// A 40-byte text field of at most 39 characters: longer texts are refused.
int SetText(DeviceHandle h, int code, const char* text) {
  // TextFits looks at no more than 40 bytes: 39 characters plus the zero fit, while a text with no
  // zero in its first 40 bytes is refused before anything is added to the request.
  return SessionCommand(h, code, text != nullptr, [&](SessionRequest& r) {
    if (!TextFits(text, kConfigTextField)) return false;
    r.Text(text, kConfigTextField);
    return true;
  });
}

// Channels first..end-1 as bits: a byte for each run of 8 channels from first; inside it the bit
// (c - first) mod 8 for the mode, c mod 8 for the state.
int SetDio(DeviceHandle h, int code, int first, int end, const int* values) {
  int result;
  AttachSlot* slot = LoggedInSlot(h, values != nullptr, &result);
  // The result is returned without MapResult, because it is already a DscResult; only the code
  // from the dispatch below needs mapping.
  if (slot == nullptr) return result;
  // Comparing end with the limit first keeps the subtraction from going negative, and subtracting
  // avoids a sum of two caller values that could overflow.
  if (first < 0 || end < 0 || end > slot->dio_limit || first > slot->dio_limit - end)
    return DSC_ERR_ARGUMENT;
  // For the largest end, 255, the mask takes (255 + 7) / 8 = 32 bytes, exactly this buffer. It
  // starts zeroed because the loop only ever sets bits.
  uint8_t bits[32] = {};  // end travels as a byte: at most 255 channels
  for (int c = first; c < end; ++c) {
    // The caller's array starts at channel first, not at channel 0, so it must hold end - first
    // entries. Any nonzero value sets the bit.
    if (values[c - first] == 0) continue;
    // With first 3, channel 9 falls into byte (9 - 3) / 8 = 0 for both commands, but takes bit 6
    // for the mode (98) and bit 1 for the state (99). The two agree only when first is a multiple
    // of 8.
    const int bit = code == 98 ? (c - first) % 8 : c % 8;
    bits[(c - first) / 8] |= uint8_t(1u << bit);
  }
  SessionRequest request(code);
  request.U8(end > 1 ? 1 : 0).U8(first).U8(end).Raw(bits, (end + 7) / 8);
  return MapResult(DispatchSessionCommand(code, *slot, &request, nullptr, slot->settings));
}

}  // namespace

extern "C" {

// Saving and plain restarting share command 2; the first payload value tells them apart, 0 here
// and 2 in dsc_Restart.
int dsc_SaveAndRestart(DeviceHandle h) { return SessionCommandOf(h, 2, 0, 0); }
int dsc_Restart(DeviceHandle h) { return SessionCommandOf(h, 2, 2, 0); }
int dsc_RunOrStopUserAp(DeviceHandle h, int run) { return SessionCommandOf(h, 9, run); }
int dsc_ClearUserAP(DeviceHandle h) { return SessionCommandOf(h, 14); }
int dsc_SetSDKDevFlag(DeviceHandle h, int mode) { return SessionCommandOf(h, 15, mode); }
int dsc_SetWatchdog(DeviceHandle h, int on) { return SessionCommandOf(h, 18, on); }
int dsc_SetDebug(DeviceHandle h, int value) { return SessionCommandOf(h, 19, value); }
int dsc_SetToFactoryDefault(DeviceHandle h) { return SessionCommandOf(h, 23); }
int dsc_SetConsole(DeviceHandle h, int value) { return SessionCommandOf(h, 25, value); }
int dsc_Erase_APConfig_Bank(DeviceHandle h, int bank) { return SessionCommandOf(h, 29, bank); }
int dsc_ClearLog(DeviceHandle h) { return SessionCommandOf(h, 84); }
int dsc_SetModemSetting(DeviceHandle h, int value) { return SessionCommandOf(h, 101, value); }

// An overlong name is refused as a whole, unlike a serial port name, which dsc_SetSerialPortName
// shortens.
int dsc_SetName(DeviceHandle h, const char* name) { return SetText(h, 16, name); }
int dsc_SetTimeServer(DeviceHandle h, const char* server) { return SetText(h, 27, server); }

int dsc_SetChangeFirmware(DeviceHandle h, uint32_t server_ip, uint32_t a, uint32_t b,
                          uint32_t ip2, int type) {
  return SessionCommand(h, 24, true, [&](SessionRequest& r) {
    // Only the low byte of type is tested and sent, so 0x101 counts as 1.
    const int kind = type & 0xFF;
    // Both addresses must pass the last-octet test; a and b go out unchecked.
    if (!HostAddressOk(server_ip) || !HostAddressOk(ip2) || (kind != 1 && kind != 2)) return false;
    r.Address(server_ip).U32(a).U32(b).Address(ip2).U8(kind);
    return true;
  });
}

int dsc_SetTime(DeviceHandle h, const DeviceTime* t) {
  return SessionCommand(h, 26, t != nullptr, [&](SessionRequest& r) {
    // The fields go out as given, eight 16-bit values with the day of the week ahead of the day. A
    // caller of this export must already supply the year counted from 1900 and the month from 0;
    // dsc_SetWinTime does that conversion.
    r.U16(t->year).U16(t->month).U16(t->day_of_week).U16(t->day);
    r.U16(t->hour).U16(t->minute).U16(t->second).U16(t->milliseconds);
    return true;
  });
}

// The calendar time goes out in the module's form: year from 1900, month from 0. The caller's
// record is left as it was.
int dsc_SetWinTime(DeviceHandle h, SYSTEMTIME* t) {
  // This has to precede the conversion, which reads through t.
  if (t == nullptr) return dsc_SetTime(h, nullptr);  // the frame's answer to a null record
  // The year 2024 becomes 124 and December becomes 11. A year up to 1900 or a month of 0 gives 0,
  // since the bare subtraction would wrap in 16 bits: 1899 would turn into 65535.
  const DeviceTime device{uint16_t(t->wYear > 1900 ? t->wYear - 1900 : 0),
                          uint16_t(t->wMonth > 0 ? t->wMonth - 1 : 0),
                          t->wDayOfWeek, t->wDay, t->wHour, t->wMinute, t->wSecond,
                          t->wMilliseconds};
  return dsc_SetTime(h, &device);
}

int dsc_SetTimeZone(DeviceHandle h, int utc_offset_s, int zone_index) {
  return SessionCommand(h, 28, true, [&](SessionRequest& r) {
    // Offset and index are sent as the caller pairs them, without consulting the table. A negative
    // offset travels in two's complement: -3600 becomes 0xFFFFF1F0.
    r.U32(uint32_t(utc_offset_s)).U32(uint32_t(zone_index));
    return true;
  });
}

// The table has no entry outside 0..69: such an index is refused.
int dsc_Set_TimeZone_Index(DeviceHandle h, int zone_index) {
  return SessionCommand(h, 28, true, [&](SessionRequest& r) {
    // The test guards the table read below. Index 20 sends -7200 together with 20; indexes 64 to
    // 69 pass and send an offset of 0.
    if (zone_index < 0 || zone_index >= kTimeZoneCount) return false;
    r.U32(uint32_t(kTimeZoneOffsetTable[zone_index])).U32(uint32_t(zone_index));
    return true;
  });
}

// Only the low byte of length travels; at most 16 bytes are read from data.
int dsc_SetMemValue(DeviceHandle h, uint32_t address, int kind, int length, const void* data) {
  return SessionCommand(h, 31, data != nullptr, [&](SessionRequest& r) {
    // A length of 0x104 counts as 4, while 256 becomes 0 and -1 becomes 255, both refused below.
    const int n = length & 0xFF;
    if (n < 1 || n > 16) return false;
    // The zeros after the data keep its field at 16 bytes whatever n is, so the payload is always
    // 4 + 1 + 1 + 16 = 22 bytes.
    r.U32BE(address).U8(kind).U8(n).Raw(data, n).Zero(16 - n);
    return true;
  });
}

int dsc_SetIP(DeviceHandle h, int if_index, uint32_t ip) {
  return SetInterfaceAddress(h, 33, if_index, ip, true);
}
int dsc_SetNetmask(DeviceHandle h, int if_index, uint32_t mask) {
  return SetInterfaceAddress(h, 34, if_index, mask, false);
}
int dsc_SetGateway(DeviceHandle h, int if_index, uint32_t gateway) {
  return SetInterfaceAddress(h, 35, if_index, gateway, false);
}

int dsc_SetIPConfig(DeviceHandle h, int if_index, int mode) {
  return InterfaceCommand(h, 36, if_index, true, [&](SessionRequest& r) { r.U8(mode); });
}

int dsc_SetIPLocation(DeviceHandle h, int if_index, const IPLocation* loc) {
  // InterfaceCommand would not do here, because its callback cannot refuse an overlong host text.
  return SessionCommand(h, 37, loc != nullptr, [&](SessionRequest& r) {
    if (!IfIndexOk(if_index) || !TextFits(loc->host, kConfigTextField)) return false;
    r.U16(uint32_t(if_index)).Zero(2).Text(loc->host, kConfigTextField).U16(loc->port).U16(loc->period);
    return true;
  });
}

// Interface 0 takes no DNS servers.
int dsc_SetDNS(DeviceHandle h, int if_index, uint32_t dns1, uint32_t dns2) {
  return SessionCommand(h, 39, true, [&](SessionRequest& r) {
    // The lower bound is the extra rule of this command, as IfIndexOk alone lets 0 through.
    if (if_index < 1 || !IfIndexOk(if_index)) return false;
    r.U16(uint32_t(if_index)).Zero(2).Address(dns1).Address(dns2);
    return true;
  });
}

// The texts of record offsets 44 and 84 trade places on the wire.
int dsc_SetSNMP(DeviceHandle h, const SNMPConfig* cfg) {
  return SessionCommand(h, 40, cfg != nullptr, [&](SessionRequest& r) {
    r.U8(cfg->flag).Zero(3);
    // The numbers are indexes into the record, listed in wire order: text[2] goes out second and
    // text[1] third. Reordering the list swaps the settings on the module.
    for (int i : {0, 2, 1, 3}) r.Text(cfg->text[i], sizeof cfg->text[i]);
    return true;
  });
}

int dsc_SetMailAlert(DeviceHandle h, const MailAlertConfig* cfg) {
  return SessionCommand(h, 41, cfg != nullptr, [&](SessionRequest& r) {
    // The block of texts is sent byte for byte, so its layout in MailAlertConfig is also its wire
    // layout, and changing the struct changes the message.
    r.Text(cfg->text, sizeof cfg->text).U32(cfg->value).Raw(cfg->texts, sizeof cfg->texts);
    return true;
  });
}

int dsc_SetPhyMode(DeviceHandle h, const uint8_t mode[2]) {
  return SessionCommand(h, 42, mode != nullptr, [&](SessionRequest& r) {
    r.U8(mode[0]).U8(mode[1]);
    return true;
  });
}

int dsc_SetGraArp(DeviceHandle h, const GraArpConfig* cfg) {
  return SessionCommand(h, 46, cfg != nullptr, [&](SessionRequest& r) {
    r.U8(cfg->value0).U8(cfg->value1).U16(cfg->value2);
    return true;
  });
}

int dsc_SetSerialIOCtl(DeviceHandle h, int port, int baud_index, int line_control, int flow) {
  // PortCommand has already written the port, so these three bytes complete a four-byte payload.
  return PortCommand(h, 49, port, true,
                     [&](SessionRequest& r) { r.U8(baud_index).U8(line_control).U8(flow); });
}
int dsc_SetSerialFIFO(DeviceHandle h, int port, int fifo) {
  return PortCommand(h, 50, port, true, [&](SessionRequest& r) { r.U8(fifo); });
}
int dsc_SetSerialInterface(DeviceHandle h, int port, int iface) {
  return PortCommand(h, 52, port, true, [&](SessionRequest& r) { r.U8(iface); });
}
// Names longer than 15 characters are cut.
int dsc_SetSerialPortName(DeviceHandle h, int port, const char* name) {
  return PortCommand(h, 55, port, name != nullptr,
                     [&](SessionRequest& r) { r.Zero(3).Text(name, 16, 15); });
}
int dsc_SetOPMode(DeviceHandle h, int port, int mode) {
  return PortCommand(h, 65, port, true, [&](SessionRequest& r) { r.U8(mode).Zero(2); });
}
int dsc_SetDataPacking(DeviceHandle h, int port, const DataPackingConfig* cfg) {
  return PortCommand(h, 66, port, cfg != nullptr, [&](SessionRequest& r) {
    // The port and the three single bytes fill offsets 0 to 3, which puts the 32-bit value at
    // offset 4.
    r.U8(cfg->values[0]).U8(cfg->values[1]).U8(cfg->values[2]).U32(cfg->value);
  });
}
int dsc_SetInactivityTime(DeviceHandle h, int port, int time) {
  return PortCommand(h, 68, port, true,
                     [&](SessionRequest& r) { r.Zero(3).U32(uint32_t(time)); });
}
// Only the low 16 bits of the time travel, in a 32-bit field.
int dsc_SetTCPAlive(DeviceHandle h, int port, int time) {
  return PortCommand(h, 69, port, true,
                     [&](SessionRequest& r) { r.Zero(3).U32(uint32_t(time) & 0xFFFF); });
}
int dsc_SetDriverMode(DeviceHandle h, int port, const uint8_t* mode) {
  // The mode is read inside the callback, not while the arguments are being formed, so a null
  // pointer can be reported through pointers_ok before it is dereferenced.
  return PortCommand(h, 70, port, mode != nullptr, [&](SessionRequest& r) { r.U8(*mode); });
}
int dsc_SetTCPSvrMode(DeviceHandle h, int port, const TCPServerModeConfig* cfg) {
  return PortCommand(h, 71, port, cfg != nullptr, [&](SessionRequest& r) {
    r.Zero(3).U16(cfg->value0).U16(cfg->value1).U8(cfg->value2);
  });
}
// Host texts of at most 39 characters each.
int dsc_SetTCPCliMode(DeviceHandle h, int port, const TCPClientModeConfig* cfg) {
  return PortCommand(h, 72, port, cfg != nullptr, [&](SessionRequest& r) {
    r.U8(cfg->value).Zero(2);
    // All the host fields come first and all the ports after them, so a host and its port are
    // matched by position. The third argument shortens a long host, where dsc_SetIPLocation
    // refuses one.
    for (const char* host : cfg->hosts) r.Text(host, kConfigTextField, kConfigTextField - 1);
    for (uint16_t p : cfg->ports) r.U16(p);
  });
}
int dsc_SetUDPMode(DeviceHandle h, int port, const UDPModeConfig* cfg) {
  return PortCommand(h, 73, port, cfg != nullptr, [&](SessionRequest& r) {
    // The passed_through block is copied unchanged, so its bytes must already be in wire form when
    // the caller hands them over.
    r.Zero(3).Raw(cfg->passed_through, sizeof cfg->passed_through).U16(cfg->value);
  });
}
int dsc_SetPortAlert(DeviceHandle h, int port, const PortAlertConfig* cfg) {
  return PortCommand(h, 83, port, cfg != nullptr, [&](SessionRequest& r) {
    // Three zeros follow the port and one closes the values, making 8 bytes in all.
    r.Zero(3).U8(cfg->values[0]).U8(cfg->values[1]).U8(cfg->values[2]).Zero(1);
  });
}

int dsc_SetAlert(DeviceHandle h, const AlertConfig* cfg) {
  return SessionCommand(h, 82, cfg != nullptr, [&](SessionRequest& r) {
    r.U16(cfg->values[0]).U16(cfg->values[1]).U16(cfg->values[2]).Zero(2);
    return true;
  });
}

int dsc_SetCmdState(DeviceHandle h, const int state[2]) {
  return SessionCommand(h, 100, state != nullptr, [&](SessionRequest& r) {
    r.U32(uint32_t(state[0])).U32(uint32_t(state[1]));
    return true;
  });
}

int dsc_SetDIOPort(DeviceHandle h, const int* value) {
  return SessionCommand(h, 102, value != nullptr, [&](SessionRequest& r) {
    r.U32(uint32_t(*value));
    return true;
  });
}

int dsc_SetDIOMode(DeviceHandle h, int first, int end, const int* values) {
  // Command 98 makes SetDio count bits from first; dsc_SetDIOState passes 99 and gets bits counted
  // by channel number.
  return SetDio(h, 98, first, end, values);
}
int dsc_SetDIOState(DeviceHandle h, int first, int end, const int* values) {
  return SetDio(h, 99, first, end, values);
}

// The whole table goes out entry by entry, then the switch (see SendIPFilter).
int dsc_SetIPFilter(DeviceHandle h, int enabled, const IPFilterEntry list[16]) {
  int result;
  // The list parameter is really a pointer, so the array size is not enforced: only null is caught
  // here, and the caller must supply all 16 entries.
  AttachSlot* slot = LoggedInSlot(h, list != nullptr, &result);
  if (slot == nullptr) return result;
  // The record only points at the caller's list and lives on this stack frame, so both must stay
  // valid until the dispatch returns.
  IPFilterCall call{enabled, list};
  // Command 81 hands over an IPFilterCall where SetDio hands over a SessionRequest. The record
  // type has to match the command code, so change the two together.
  return MapResult(DispatchSessionCommand(81, *slot, &call, nullptr, slot->settings));
}

}  // extern "C"
