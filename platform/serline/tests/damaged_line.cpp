#include "damaged_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "peer_fixture.h"
#include "serline/serline.h"

namespace serline::test {

using serline::testing::Damage;
using serline::testing::LineRelay;
using serline::testing::PtyPair;

const char* RoadName(Road road) {
  return road == Road::kSzToRz ? "sz to rz" : road == Road::kSzToOurs ? "sz to ours" : "ours to rz";
}

std::string Outcome::Describe() const {
  char seconds_text[32];
  snprintf(seconds_text, sizeof seconds_text, " in %.1f s", seconds);
  return (equal ? "equal file" : clean ? "clear failure" : "UNCLEAR END") + std::string(seconds_text);
}

namespace {

// The file as sent; for XModem followed by the 0x1A padding of its last block.
bool Holds(const std::vector<uint8_t>& got, const std::vector<uint8_t>& data, Protocol protocol) {
  if (protocol != Protocol::kXmodem) return got == data;
  return got.size() >= data.size() && got.size() < data.size() + 128 &&
         std::equal(data.begin(), data.end(), got.begin()) &&
         std::all_of(got.begin() + static_cast<long>(data.size()), got.end(), [](uint8_t b) { return b == 0x1A; });
}

int ReceiveHere(Protocol protocol, int port, const std::string& folder) {
  if (protocol == Protocol::kXmodem)
    return serline_receive_file_xmodem_crc(port, (folder + "/d.bin").c_str(), nullptr, 27);
  char name[SERLINE_NAME_SIZE] = "";
  char* names[1] = {name};
  auto call = protocol == Protocol::kYmodem ? serline_receive_file_ymodem : serline_receive_file_zmodem;
  return call(port, folder.c_str(), names, 1, nullptr, 27);
}

// The serline_set_line code of `baud`.
int BaudCode(int baud) {
  static const int kBauds[SERLINE_BAUD_COUNT] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                                                 4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  return static_cast<int>(std::find(kBauds, kBauds + SERLINE_BAUD_COUNT, baud) - kBauds);
}

int SendHere(Protocol protocol, int port, const std::string& path) {
  auto call = protocol == Protocol::kZmodem   ? serline_send_file_zmodem
              : protocol == Protocol::kYmodem ? serline_send_file_ymodem
                                              : serline_send_file_xmodem_crc;
  return call(port, path.c_str(), nullptr, 27);
}

}  // namespace

Outcome SendThroughDamage(const serline::testing::ConfigHome& home, int port, Road road,
                          const std::vector<uint8_t>& data, const Damage& forth, const Damage& back,
                          int retry_ms, Protocol protocol, int baud) {
  const std::string from = MakeTempDir(), to = MakeTempDir();
  WriteFile(from + "/d.bin", data);
  const std::string tenths = " -t " + std::to_string(retry_ms / 100);
  // lrzsz's receivers and senders by protocol; rx is told the file's name.
  static const char* const kReceivers[] = {"rz -y", "rb -y", "rx -c d.bin"};
  static const char* const kSenders[] = {"sz", "sb", "sx"};
  const int p = static_cast<int>(protocol);
  // On a paced line the sender keeps its own time-out (a minute): it waits from when it wrote,
  // and a pty takes the whole file at once, however long the line then needs for it.
  const std::string rz = kReceivers[p] + tenths, sz = kSenders[p] + (baud > 0 ? "" : tenths) + " d.bin";
  auto t0 = std::chrono::steady_clock::now();
  Outcome o;
  {
    PtyPair near(home, port);
    PtyPair far(home, 256);  // the peer's pair; never opened as a port
    bool sender_near = road != Road::kSzToOurs;
    LineRelay relay(near.peer(), far.keeper(), sender_near ? forth : back, sender_near ? back : forth);
    relay.Pace(baud / 10);
    if (road == Road::kSzToRz) {
      Peer receiver(rz, far.peer_link(), to);
      Peer sender(sz, near.port_link(), from);
      int s = sender.Wait(120), r = receiver.Wait(120);
      o.equal = s == 0 && r == 0 && Holds(ReadFile(to + "/d.bin"), data, protocol);
      o.clean = s != 0 || r != 0;
    } else if (serline_open(port) == 0) {
      if (baud > 0) serline_set_line(port, BaudCode(baud), 0x03);  // 8N1
      if (road == Road::kSzToOurs) {
        Peer sender(sz, far.peer_link(), from);
        int r = ReceiveHere(protocol, port, to);
        sender.Wait(120);
        o.equal = r == 0 && Holds(ReadFile(to + "/d.bin"), data, protocol) && ListDir(to).size() == 1;
        o.clean = r < 0 && ListDir(to).empty();
      } else {
        Peer receiver(rz, far.peer_link(), to);
        int r = SendHere(protocol, port, from + "/d.bin");
        int status = receiver.Wait(120);
        bool kept = Holds(ReadFile(to + "/d.bin"), data, protocol);
        o.equal = r == 0 && status == 0 && kept;
        // rz keeps a file only once it said it is whole: then it must be the file.
        o.clean = r < 0 && (status != 0 || kept);
      }
      serline_close(port);
    }
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  RemoveTree(from);
  RemoveTree(to);
  return o;
}

}  // namespace serline::test
