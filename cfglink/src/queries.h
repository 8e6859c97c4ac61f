// Module queries: the export frames that the dsc_Get exports share and the arguments their
// handlers take (passed as the handler's first argument).
#pragma once

#include <cstdint>

#include "cfglink.h"
#include "record_layout.h"

namespace cfglink {

// Interface indexes that the per-interface queries accept.
inline constexpr int kMaxIfIndex = 256;
// Entries of a list query (sockets, interfaces).
inline constexpr int kMaxListEntries = 256;
inline constexpr int kListEntrySize = 16;
// Serial ports a module can have; port 0 asks for all of them.
inline constexpr int kMaxPorts = 16;
inline constexpr int kMaxRoutes = 32;
inline constexpr int kMaxMemValue = 16;

// What a single-record query sends after its header.
enum class Argument : uint8_t {
  kNone,
  kIfIndex,  // u16 interface index, checked 0..kMaxIfIndex
  kByte,     // the argument's low byte, unchecked
};

struct RecordQuery {
  uint16_t code;
  uint16_t cap;       // reply buffer, header included
  Argument argument;
  Layout layout;
  uint16_t size;      // bytes of the caller's output
  bool always;        // the output is written also on failure: zeroed
};
struct RecordCall {
  const RecordQuery& query;
  int argument;
  void* out;
};

struct PortQuery {
  uint16_t code;
  uint16_t cap;
  bool mode;          // the request carries the mode byte after the port
  uint8_t zeros;      // zero bytes after the port
  int lowest;         // accepted port numbers
  int highest;
  uint16_t record;    // record size in the reply
  uint16_t stride;    // entry size in the caller's array
  Layout layout;
  bool zero_first;    // each entry written is zeroed before its fields are filled
};
struct PortCall {
  const PortQuery& query;
  int port;
  int mode;
  void* out;
  int* enabled;       // the IP filter's switch; null for the other queries
};

struct ListCall {
  int code;           // 20 and 29: sockets; 38: interfaces
  int max;
  int* count;
  void* list;
};
struct RoutingCall {
  int* count;
  RouteEntry* list;
};
struct MemoryCall {
  uint32_t address;
  int kind;
  int length;         // 1..kMaxMemValue
  void* data;
  char* status;
};
struct DioCall {
  int code;           // 98 mode, 99 state
  int first;
  int end;
  int* values;
};

// The frame of a single-record query: handle, pointer and argument checks (-5, nothing sent),
// dispatch, the output zeroed after a failure where the query writes it always, MapResult.
int GetRecord(DeviceHandle h, int code, int argument, void* out);

// The frame of a list query (sockets, interfaces): max 1..kMaxListEntries.
int GetList(DeviceHandle h, int code, int max, int* count, void* list);

// The frame of a per-port query (enabled only for the IP filter).
int GetPorts(DeviceHandle h, int code, int port, int mode, void* out, int* enabled = nullptr);

// The frame of a digital I/O query: first and end 0 or more, first + end within the handle's
// DIO channel limit.
int GetDio(DeviceHandle h, int code, int first, int end, int* values);

}  // namespace cfglink
