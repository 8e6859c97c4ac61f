// Exports of the per-port and digital I/O queries.
#include "cfglink.h"
#include "queries.h"
#include "slots.h"

using namespace cfglink;

extern "C" {

// Port 0 asks for all ports and can fill up to 16 entries, so list needs room for that many. A
// port from 1 to 16 fills list[0] only, whatever its number. mode travels as the second payload
// byte.
int dsc_GetSerialIOCtl(DeviceHandle h, int port, int mode, SerialIOCtl* list) {
  return GetPorts(h, 49, port, mode, list);
}
int dsc_GetSerialFIFO(DeviceHandle h, int port, int mode, uint8_t* fifo) {
  return GetPorts(h, 50, port, mode, fifo);
}
int dsc_GetSerialInterface(DeviceHandle h, int port, int mode, uint8_t* iface) {
  return GetPorts(h, 52, port, mode, iface);
}
// The 0 for mode is a filler: query 53 sends no mode byte.
int dsc_GetSerialLineStatus(DeviceHandle h, int port, SerialLineStatus* list) {
  return GetPorts(h, 53, port, 0, list);
}
int dsc_GetSerialDataCount(DeviceHandle h, int port, SerialDataCount* list) {
  return GetPorts(h, 54, port, 0, list);
}
int dsc_GetSerialPortName(DeviceHandle h, int port, char names[][16]) {
  return GetPorts(h, 55, port, 0, names);
}
int dsc_GetOpMode(DeviceHandle h, int port, int* modes) { return GetPorts(h, 65, port, 0, modes); }
int dsc_GetDataPacking(DeviceHandle h, int port, DataPackingConfig* list) {
  return GetPorts(h, 66, port, 0, list);
}
// The wire record has 4 bytes, of which the low 16 bits are kept: 70000 would read as 4464.
int dsc_GetInactivityTime(DeviceHandle h, int port, uint16_t* times) {
  return GetPorts(h, 68, port, 0, times);
}
int dsc_GetTCPAliveTime(DeviceHandle h, int port, uint16_t* times) {
  return GetPorts(h, 69, port, 0, times);
}
int dsc_GetDriverMode(DeviceHandle h, int port, uint8_t* modes) {
  return GetPorts(h, 70, port, 0, modes);
}
int dsc_GetTCPServerMode(DeviceHandle h, int port, TCPServerModeConfig* list) {
  return GetPorts(h, 71, port, 0, list);
}
// Port 0 is refused for this query, so one call fills exactly one record.
int dsc_GetTCPClientMode(DeviceHandle h, int port, TCPClientModeConfig* cfg) {
  return GetPorts(h, 72, port, 0, cfg);
}
int dsc_GetUDPMode(DeviceHandle h, int port, UDPModeConfig* list) {
  return GetPorts(h, 73, port, 0, list);
}
// enabled must not be null, even for a single entry; it comes from the reply's header bytes, not
// from a record.
int dsc_GetIPFilter(DeviceHandle h, int index, int* enabled, IPFilterEntry* list) {
  return GetPorts(h, 81, index, 0, list, enabled);
}
int dsc_GetPortAlert(DeviceHandle h, int port, PortAlertConfig* list) {
  return GetPorts(h, 83, port, 0, list);
}
int dsc_GetPPPStatus(DeviceHandle h, int port, PPPStatus* list) {
  return GetPorts(h, 113, port, 0, list);
}
int dsc_GetPPPStatistic(DeviceHandle h, int port, PPPStatistic* list) {
  return GetPorts(h, 114, port, 0, list);
}

// Covers the channels from first up to, but not including, end, so values needs end - first
// entries. A set channel yields its mask bit rather than 1: channel 3 reads 8.
int dsc_GetDIOMode(DeviceHandle h, int first, int end, int* values) {
  return GetDio(h, 98, first, end, values);
}
int dsc_GetDIOState(DeviceHandle h, int first, int end, int* values) {
  return GetDio(h, 99, first, end, values);
}
int dsc_GetDIOPort(DeviceHandle h, int* value) { return GetRecord(h, 102, 0, value); }

// No query: the limit follows from the module's model and AP ID, and holds for this handle only.
int dsc_GetMaxDIO(DeviceHandle h, int* count) {
  AttachSlot* slot = AttachedSlot(h);
  if (slot == nullptr || count == nullptr) return DSC_ERR_ARGUMENT;
  const DSINFO& rec = *slot->record;
  int limit = (rec.model_id & 0xFF00) == 0x4100 ? 4 : 8;
  // Tested last so that this AP ID overrides the limit taken from the model.
  if (rec.ap_id == 0x80002100) limit = 9;
  // GetDio checks channel ranges against the stored limit, so this call changes what
  // dsc_GetDIOMode and dsc_GetDIOState accept.
  slot->dio_limit = *count = limit;
  return DSC_OK;
}

}  // extern "C"
