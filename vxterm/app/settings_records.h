// The settings records of one port, as documents hold them and option files store them. In memory
// they are plain structs; in a file they are little-endian, field by field (Encode/Decode).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vxterm {

// A NUL-terminated text in a fixed field. Reading stops at the field's end, so a field without a
// NUL from a file never runs into the next one.
template <size_t N>
struct FixedText {
  std::array<char, N> bytes{};

  std::string str() const {
    size_t n = 0;
    while (n < N && bytes[n] != 0) ++n;
    return std::string(bytes.data(), n);
  }
  // Cut to N - 1 bytes so that a NUL always follows.
  void assign(const std::string& s) {
    bytes.fill(0);
    for (size_t i = 0; i < s.size() && i + 1 < N; ++i) bytes[i] = s[i];
  }
  bool operator==(const FixedText&) const = default;
};

struct PortParam {
  FixedText<20> device;  // "COM3", "\\.\COM12"
  int32_t port = 1;      // 1..256
  int32_t parity_code = 0;
  int32_t data_code = 3;
  int32_t stop_code = 0;
  int32_t baud_index = 14;
  int32_t parity_index = 0;
  int32_t data_index = 3;
  int32_t stop_index = 0;
  int32_t flow = 0;  // 0x03 RTS/CTS | 0x0C XON/XOFF
  int32_t baud_code = 14;
  int32_t mode = 3;
  int32_t dtr = 1;
  int32_t rts = 1;
  bool operator==(const PortParam&) const = default;
};

inline constexpr int32_t kFlowRtsCts = 0x03;
inline constexpr int32_t kFlowXonXoff = 0x0C;

struct TermParam {
  int32_t type = 2;        // 0 ANSI, 1 VT100, 2 Dumb Terminal
  int32_t local_echo = 0;
  int32_t enter_code = 0;  // 0 CR LF, 1 CR, 2 LF, 3 nothing
  int32_t cr_trans = 3;    // 0 CR LF, 1 CR, 2 LF, 3 unchanged
  int32_t lf_trans = 3;
  bool operator==(const TermParam&) const = default;
};

struct PathParam {
  FixedText<260> receive_dir;
  FixedText<260> transmit_dir;
  FixedText<260> capture_file;
  int32_t zmodem_auto = 1;
  bool operator==(const PathParam&) const = default;
};

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct ChildPlace {
  Rect rect;  // in MDI-client coordinates
  int32_t zoomed = 0;
  Rect restore;
  bool operator==(const ChildPlace&) const = default;
};

// The main window's placement, kept in the layout of the system's window-placement record.
struct WindowPlacement {
  int32_t flags = 0;
  int32_t show_cmd = 1;  // 1 normal, 2 minimized, 3 maximized
  int32_t min_x = -1, min_y = -1, max_x = -1, max_y = -1;
  Rect normal;
  bool operator==(const WindowPlacement&) const = default;
};

inline constexpr size_t kPortParamSize = 72;
inline constexpr size_t kTermParamSize = 20;
inline constexpr size_t kPathParamSize = 784;
inline constexpr size_t kChildPlaceSize = 36;
inline constexpr size_t kPortRecordSize =
    kPortParamSize + kTermParamSize + kPathParamSize + kChildPlaceSize;
inline constexpr size_t kPlacementSize = 44;
static_assert(kPortRecordSize == 912);
static_assert(sizeof(FixedText<20>) == 20 && sizeof(FixedText<260>) == 260);

// One option-file record.
struct PortRecord {
  PortParam port;
  TermParam term;
  PathParam path;
  ChildPlace place;
  bool operator==(const PortRecord&) const = default;
};

void Encode(const PortParam& p, uint8_t* out);
void Encode(const TermParam& t, uint8_t* out);
void Encode(const PathParam& p, uint8_t* out);
void Encode(const ChildPlace& c, uint8_t* out);
void Encode(const PortRecord& r, uint8_t* out);
void Encode(const WindowPlacement& w, uint8_t* out);
void Decode(const uint8_t* in, PortParam& p);
void Decode(const uint8_t* in, TermParam& t);
void Decode(const uint8_t* in, PathParam& p);
void Decode(const uint8_t* in, ChildPlace& c);
void Decode(const uint8_t* in, PortRecord& r);
void Decode(const uint8_t* in, WindowPlacement& w);

// The device name a port is stored under: "COM9", "\\.\COM10".
std::string DeviceNameOf(int port);

}  // namespace vxterm
