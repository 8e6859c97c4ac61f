// Exports of the queries that concern the module as a whole.
#include <cstring>

#include "cfglink.h"
#include "codes.h"
#include "dispatch.h"
#include "queries.h"
#include "slots.h"

using namespace cfglink;

extern "C" {

// The single-record getters pass a fixed query code, an index and the caller's buffer to
// GetRecord; the index is 0 where there is nothing to select. The compiler does not enforce the 40
// in the parameter, so the caller must really supply that many bytes.
int dsc_GetName(DeviceHandle h, char name[40]) { return GetRecord(h, 16, 0, name); }
int dsc_GetFsInfo(DeviceHandle h, FsInfo* info) { return GetRecord(h, 17, 0, info); }
int dsc_GetWatchdog(DeviceHandle h, int* on) { return GetRecord(h, 18, 0, on); }
int dsc_GetDebug(DeviceHandle h, int* value) { return GetRecord(h, 19, 0, value); }
int dsc_GetAPInfo(DeviceHandle h, APInfo* info) { return GetRecord(h, 21, 0, info); }
int dsc_GetKernelInfo(DeviceHandle h, KernelInfo* info) { return GetRecord(h, 22, 0, info); }
int dsc_GetAPStatus(DeviceHandle h, int* status) { return GetRecord(h, 23, 0, status); }
int dsc_GetEnvironmentMode(DeviceHandle h, int* mode) { return GetRecord(h, 24, 0, mode); }
int dsc_GetConsole(DeviceHandle h, int* value) { return GetRecord(h, 25, 0, value); }
int dsc_GetTime(DeviceHandle h, DeviceTime* t) { return GetRecord(h, 26, 0, t); }
int dsc_GetTimeServer(DeviceHandle h, char server[40]) { return GetRecord(h, 27, 0, server); }
int dsc_GetIP(DeviceHandle h, int if_index, uint32_t* ip) { return GetRecord(h, 33, if_index, ip); }
int dsc_GetNetmask(DeviceHandle h, int if_index, uint32_t* mask) {
  return GetRecord(h, 34, if_index, mask);
}
int dsc_GetGateway(DeviceHandle h, int if_index, uint32_t* gateway) {
  return GetRecord(h, 35, if_index, gateway);
}
int dsc_GetIPConfig(DeviceHandle h, int if_index, int* mode) {
  return GetRecord(h, 36, if_index, mode);
}
int dsc_GetIPLocation(DeviceHandle h, int if_index, IPLocation* loc) {
  return GetRecord(h, 37, if_index, loc);
}
int dsc_GetSNMP(DeviceHandle h, SNMPConfig* cfg) { return GetRecord(h, 40, 0, cfg); }
int dsc_GetMailAlert(DeviceHandle h, MailAlertConfig* cfg) { return GetRecord(h, 41, 0, cfg); }
int dsc_GetPHYStatus(DeviceHandle h, int port, PHYStatus* st) { return GetRecord(h, 42, port, st); }
int dsc_GetMAC(DeviceHandle h, int if_index, uint8_t mac[6]) {
  return GetRecord(h, 43, if_index, mac);
}
// The int argument is not sent.
int dsc_GetGraArp(DeviceHandle h, int, GraArpConfig* cfg) { return GetRecord(h, 46, 0, cfg); }
int dsc_GetAlert(DeviceHandle h, AlertConfig* cfg) { return GetRecord(h, 82, 0, cfg); }
int dsc_GetCmdState(DeviceHandle h, int state[2]) { return GetRecord(h, 100, 0, state); }
int dsc_GetModemSetting(DeviceHandle h, uint8_t* value) { return GetRecord(h, 101, 0, value); }

int dsc_GetNetstat(DeviceHandle h, int max, int* count, NetstatEntry* list) {
  return GetList(h, 20, max, count, list);
}
// Shares the entry type of dsc_GetNetstat but asks with code 29 instead of 20.
int dsc_GetNetstat_ex(DeviceHandle h, int max, int* count, NetstatEntry* list) {
  return GetList(h, 29, max, count, list);
}
int dsc_GetIfConfig(DeviceHandle h, int max, int* count, IfConfigEntry* list) {
  return GetList(h, 38, max, count, list);
}

int dsc_GetTimeZone(DeviceHandle h, int* utc_offset_s, int* zone_index) {
  // GetRecord sees only the local array below, so a null output has to be caught here.
  if (utc_offset_s == nullptr || zone_index == nullptr) return DSC_ERR_ARGUMENT;
  int both[2];
  int r = GetRecord(h, 28, 0, both);
  // The array starts uninitialised and may be copied only once GetRecord has filled it. This
  // relies on that for every result but DSC_ERR_ARGUMENT, failed exchanges included.
  if (r != DSC_ERR_ARGUMENT) {
    *utc_offset_s = both[0];
    *zone_index = both[1];
  }
  return r;
}

int dsc_Get_TimeZone_Index(DeviceHandle h, int* zone_index) {
  if (zone_index == nullptr) return DSC_ERR_ARGUMENT;
  int offset = 0;
  int index = 0;
  int r = dsc_GetTimeZone(h, &offset, &index);
  // A failed query stores 0, which can also be a real index, so the caller must look at the
  // result. After an argument error the output keeps its old value.
  if (r != DSC_ERR_ARGUMENT) *zone_index = r == DSC_OK ? index : 0;
  return r;
}

int dsc_GetDNS(DeviceHandle h, int if_index, uint32_t* dns1, uint32_t* dns2) {
  if (dns1 == nullptr || dns2 == nullptr) return DSC_ERR_ARGUMENT;
  uint32_t both[2];
  int r = GetRecord(h, 39, if_index, both);
  // As in dsc_GetTimeZone, only an argument error leaves the caller's two addresses untouched.
  if (r != DSC_ERR_ARGUMENT) {
    *dns1 = both[0];
    *dns2 = both[1];
  }
  return r;
}

// Calendar form of the module's time. After a failure the time is all zero, not 1900-01.
int dsc_GetWinTime(DeviceHandle h, SYSTEMTIME* t) {
  int r = GetRecord(h, 26, 0, t);
  if (r == DSC_OK) {
    // The reply counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    t->wYear = static_cast<uint16_t>(t->wYear + 1900);
    t->wMonth = static_cast<uint16_t>(t->wMonth + 1);
  }
  return r;
}

int dsc_GetRouting(DeviceHandle h, int* count, RouteEntry list[32]) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr || count == nullptr || list == nullptr) return DSC_ERR_ARGUMENT;
  // The size of the list is not passed on, so the caller must provide all 32 entries.
  RoutingCall call{count, list};
  return MapResult(DispatchQuery(115, *slot->record, &call, nullptr, slot->settings));
}

int dsc_GetMemValue(DeviceHandle h, uint32_t address, int kind, int length, void* data,
                    char* status) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr || data == nullptr || status == nullptr) return DSC_ERR_ARGUMENT;
  // A length of 260 becomes 4, and 256 becomes 0, which the next check refuses.
  const int n = length & 0xFF;  // only the low byte travels
  if (n < 1 || n > kMaxMemValue) return DSC_ERR_ARGUMENT;
  MemoryCall call{address, kind, n, data, status};
  int r = DispatchQuery(31, *slot->record, &call, nullptr, slot->settings);
  // r is still an internal code here, so it is compared with kSuccess; MapResult translates it
  // only on return.
  if (r != kSuccess) {
    *status = 0;
    // Clears the masked count, not length: for a length of 260 only 4 bytes are touched.
    std::memset(data, 0, static_cast<size_t>(n));
  }
  return MapResult(r);
}

}  // extern "C"
