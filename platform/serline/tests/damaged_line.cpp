#include "damaged_line.h"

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

Outcome SendThroughDamage(const serline::testing::ConfigHome& home, int port, Road road,
                          const std::vector<uint8_t>& data, const Damage& forth, const Damage& back,
                          int retry_ms) {
  const std::string from = MakeTempDir(), to = MakeTempDir();
  WriteFile(from + "/d.bin", data);
  const std::string tenths = " -t " + std::to_string(retry_ms / 100);
  const std::string rz = "rz -y" + tenths, sz = "sz" + tenths + " d.bin";
  auto t0 = std::chrono::steady_clock::now();
  Outcome o;
  {
    PtyPair near(home, port);
    PtyPair far(home, 256);  // the peer's pair; never opened as a port
    bool sender_near = road != Road::kSzToOurs;
    LineRelay relay(near.peer(), far.keeper(), sender_near ? forth : back, sender_near ? back : forth);
    if (road == Road::kSzToRz) {
      Peer receiver(rz, far.peer_link(), to);
      Peer sender(sz, near.port_link(), from);
      int s = sender.Wait(120), r = receiver.Wait(120);
      o.equal = s == 0 && r == 0 && ReadFile(to + "/d.bin") == data;
      o.clean = s != 0 || r != 0;
    } else if (serline_open(port) == 0) {
      if (road == Road::kSzToOurs) {
        char name[SERLINE_NAME_SIZE] = "";
        char* names[1] = {name};
        Peer sender(sz, far.peer_link(), from);
        int r = serline_receive_file_zmodem(port, to.c_str(), names, 1, nullptr, 27);
        sender.Wait(120);
        o.equal = r == 0 && ReadFile(to + "/d.bin") == data && ListDir(to).size() == 1;
        o.clean = r < 0 && ListDir(to).empty();
      } else {
        Peer receiver(rz, far.peer_link(), to);
        int r = serline_send_file_zmodem(port, (from + "/d.bin").c_str(), nullptr, 27);
        int status = receiver.Wait(120);
        bool kept = ReadFile(to + "/d.bin") == data;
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
