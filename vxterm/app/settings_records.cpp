/*
 * Turns the settings records into fixed little-endian byte layouts and back. The fields of a
 * record are listed once, in a template over the walker: Encode runs the list with a Writer,
 * Decode with a Reader, so both directions keep the same order. That order is the stored format,
 * and a field moved or added in a list changes where the later ones are found. Buffer lengths are
 * not passed in, so callers provide the full record size from the header.
 */
#include "settings_records.h"

#include <cstring>

#include "common/byteorder.h"

namespace vxterm {
namespace {

// Walks a record field by field, 32-bit little-endian integers and fixed texts.
class Writer {
 public:
  explicit Writer(uint8_t* out) : p_(out) {}
  void Int(int32_t v) {
    kit::PutU32LE(p_, static_cast<uint32_t>(v));
    p_ += 4;
  }
  template <size_t N>
  void Text(const FixedText<N>& t) {
    // All N bytes go out, including those after the NUL, so the field keeps its width whatever the
    // text's length.
    std::memcpy(p_, t.bytes.data(), N);
    p_ += N;
  }
  void Box(const Rect& r) {
    Int(r.left);
    Int(r.top);
    Int(r.right);
    Int(r.bottom);
  }

 private:
  uint8_t* p_;
};

// Has the same method names as Writer but takes references to fill, which is what lets one field
// list compile for both.
class Reader {
 public:
  explicit Reader(const uint8_t* in) : p_(in) {}
  void Int(int32_t& v) {
    v = static_cast<int32_t>(kit::GetU32LE(p_));
    p_ += 4;
  }
  template <size_t N>
  void Text(FixedText<N>& t) {
    std::memcpy(t.bytes.data(), p_, N);
    p_ += N;
  }
  void Box(Rect& r) {
    Int(r.left);
    Int(r.top);
    Int(r.right);
    Int(r.bottom);
  }

 private:
  const uint8_t* p_;
};

// One field list serves both directions.
template <typename IO, typename P>
void PortFields(IO& io, P& p) {
  // 20 bytes of text and 13 integers of 4 make the 72 of kPortParamSize.
  io.Text(p.device);
  io.Int(p.port);
  io.Int(p.parity_code);
  io.Int(p.data_code);
  io.Int(p.stop_code);
  io.Int(p.baud_index);
  io.Int(p.parity_index);
  io.Int(p.data_index);
  io.Int(p.stop_index);
  io.Int(p.flow);
  io.Int(p.baud_code);
  io.Int(p.mode);
  io.Int(p.dtr);
  io.Int(p.rts);
}

template <typename IO, typename T>
void TermFields(IO& io, T& t) {
  io.Int(t.type);
  io.Int(t.local_echo);
  io.Int(t.enter_code);
  io.Int(t.cr_trans);
  io.Int(t.lf_trans);
}

template <typename IO, typename P>
void PathFields(IO& io, P& p) {
  // Three texts of 260 and one integer make 784.
  io.Text(p.receive_dir);
  io.Text(p.transmit_dir);
  io.Text(p.capture_file);
  io.Int(p.zmodem_auto);
}

template <typename IO, typename C>
void PlaceFields(IO& io, C& c) {
  // Two boxes of 16 bytes around one integer make 36.
  io.Box(c.rect);
  io.Int(c.zoomed);
  io.Box(c.restore);
}

template <typename IO, typename W>
void PlacementFields(IO& io, W& w) {
  // 40 bytes here; with the leading length field they make the 44 of kPlacementSize.
  io.Int(w.flags);
  io.Int(w.show_cmd);
  io.Int(w.min_x);
  io.Int(w.min_y);
  io.Int(w.max_x);
  io.Int(w.max_y);
  io.Box(w.normal);
}

}  // namespace

void Encode(const PortParam& p, uint8_t* out) {
  Writer w(out);
  PortFields(w, p);
}
void Encode(const TermParam& t, uint8_t* out) {
  Writer w(out);
  TermFields(w, t);
}
void Encode(const PathParam& p, uint8_t* out) {
  Writer w(out);
  PathFields(w, p);
}
void Encode(const ChildPlace& c, uint8_t* out) {
  Writer w(out);
  PlaceFields(w, c);
}
void Encode(const PortRecord& r, uint8_t* out) {
  // The parts lie back to back at offsets 0, 72, 92 and 876, and end at 912.
  Encode(r.port, out);
  Encode(r.term, out + kPortParamSize);
  Encode(r.path, out + kPortParamSize + kTermParamSize);
  Encode(r.place, out + kPortParamSize + kTermParamSize + kPathParamSize);
}
void Encode(const WindowPlacement& p, uint8_t* out) {
  Writer w(out);
  w.Int(static_cast<int32_t>(kPlacementSize));  // the record's own length field
  PlacementFields(w, p);
}

void Decode(const uint8_t* in, PortParam& p) {
  Reader r(in);
  PortFields(r, p);
}
void Decode(const uint8_t* in, TermParam& t) {
  Reader r(in);
  TermFields(r, t);
}
void Decode(const uint8_t* in, PathParam& p) {
  Reader r(in);
  PathFields(r, p);
}
void Decode(const uint8_t* in, ChildPlace& c) {
  Reader r(in);
  PlaceFields(r, c);
}
void Decode(const uint8_t* in, PortRecord& rec) {
  Decode(in, rec.port);
  Decode(in + kPortParamSize, rec.term);
  Decode(in + kPortParamSize + kTermParamSize, rec.path);
  Decode(in + kPortParamSize + kTermParamSize + kPathParamSize, rec.place);
}
void Decode(const uint8_t* in, WindowPlacement& p) {
  Reader r(in + 4);  // past the length field
  PlacementFields(r, p);
}

// Windows opens COM1 to COM9 by the plain name, but higher numbers need the device prefix: 9 gives
// COM9, 12 gives \\.\COM12.
std::string DeviceNameOf(int port) {
  std::string name = "COM" + std::to_string(port);
  return port >= 10 ? "\\\\.\\" + name : name;
}

}  // namespace vxterm
