// Kermit on a paced line: a file from C-Kermit to C-Kermit and to gkermit (the measure), from our
// send to both, and from both to our receive, through the relay that paces the line (and, when
// asked, loses and damages bytes at seeded places). Prints each run's end, time and the bytes each
// side put on the line. With `paced` 0 the relay passes bytes as fast as the ptys go (a device
// faster than its set speed), and a baud of 0 leaves our port at its own speed.
//   kermit_slow_line_bench [baud (1200)] [file size (2100)] [mean gap between faults (0: none)] [seed] [paced (1)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "line_relay.h"
#include "peer_fixture.h"
#include "pty_pair.h"
#include "serline/serline.h"

namespace {

using Clock = std::chrono::steady_clock;
using serline::test::Peer;
using serline::testing::Damage;

constexpr int kPort = 5;

int BaudCode(int baud) {
  const int bauds[] = {50, 75, 110, 134, 150, 300, 600, 1200, 1800, 2400, 4800, 7200, 9600, 19200, 38400};
  for (int i = 0; i < static_cast<int>(std::size(bauds)); ++i)
    if (bauds[i] == baud) return i;
  return 7;
}

std::string CKermit(const std::string& tty) {
  return "kermit -Y -l " + tty + " -C 'set carrier-watch off,set flow none' -i";
}

enum class Near { kCKermit, kOurSend, kOurReceive };
enum class Far { kCKermit, kGkermit };

struct Result {
  bool ok = false;
  double seconds = 0;
  uint64_t near_sent = 0, far_sent = 0;
};

Result Run(serline::testing::ConfigHome& home, Near near, Far far, int baud, bool paced, uint64_t gap, unsigned seed,
           size_t size) {
  const std::string ours = serline::test::MakeTempDir(), theirs = serline::test::MakeTempDir();
  const auto data = serline::test::TestBytes(size, 9);
  const bool far_sends = near == Near::kOurReceive;
  serline::test::WriteFile((far_sends ? theirs : ours) + "/f.bin", data);
  Result result;
  {
    serline::testing::PtyPair line(home, kPort), far_pair(home, kPort + 1);
    serline::testing::LineRelay relay(line.peer(), far_pair.keeper(), gap ? Damage::Random(gap, seed, true) : Damage(),
                                      gap ? Damage::Random(gap, seed + 100, true) : Damage());
    relay.Pace(paced ? baud / 10 : 0);
    const std::string far_tty = far_pair.peer_link();
    std::string far_command;
    if (far == Far::kCKermit) far_command = CKermit(far_tty) + (far_sends ? " -s f.bin" : " -r");
    else far_command = far_sends ? "gkermit -s f.bin" : "gkermit -r";
    const auto t0 = Clock::now();
    Peer far_peer(far_command, far_tty, theirs, far == Far::kGkermit);
    bool near_ok = false;
    if (near == Near::kCKermit) {
      Peer near_peer(CKermit(line.port_link()) + " -s f.bin", line.port_link(), ours, false);
      near_ok = near_peer.Wait(600) == 0;
    } else {
      serline_open(kPort);
      if (baud > 0) serline_set_line(kPort, BaudCode(baud), SERLINE_DATA_8);
      char name[SERLINE_NAME_SIZE] = "";
      char* names[1] = {name};
      near_ok = (near == Near::kOurSend ? serline_send_file_kermit(kPort, (ours + "/f.bin").c_str(), nullptr, 27)
                                        : serline_receive_file_kermit(kPort, ours.c_str(), names, 1, nullptr, 27)) == 0;
    }
    const bool far_ok = far_peer.Wait(600) == 0;
    result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    serline_close(kPort);
    result.ok = near_ok && far_ok && serline::test::ReadFile((far_sends ? ours : theirs) + "/f.bin") == data;
    result.near_sent = relay.from_ours();
    result.far_sent = relay.from_theirs();
  }
  serline::test::RemoveTree(ours);
  serline::test::RemoveTree(theirs);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int baud = argc > 1 ? std::atoi(argv[1]) : 1200;
  const size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2100;
  const uint64_t gap = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  const unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
  const bool paced = argc > 5 ? std::atoi(argv[5]) != 0 : true;
  serline::testing::ConfigHome home;
  std::printf("Kermit, our port at %s, %s line, %zu bytes, %s\n",
              baud > 0 ? (std::to_string(baud) + " baud").c_str() : "its own speed", paced ? "a paced" : "an unpaced",
              size,
              gap ? ("a fault in about " + std::to_string(gap) + " bytes each way, seed " + std::to_string(seed)).c_str()
                  : "no damage");
  struct Row {
    const char* name;
    Near near;
    Far far;
  };
  const Row rows[] = {
      {"C-Kermit to C-Kermit", Near::kCKermit, Far::kCKermit}, {"C-Kermit to gkermit", Near::kCKermit, Far::kGkermit},
      {"ours to C-Kermit", Near::kOurSend, Far::kCKermit},     {"ours to gkermit", Near::kOurSend, Far::kGkermit},
      {"C-Kermit to ours", Near::kOurReceive, Far::kCKermit},  {"gkermit to ours", Near::kOurReceive, Far::kGkermit},
  };
  for (const Row& row : rows) {
    const Result r = Run(home, row.near, row.far, baud, paced, gap, seed, size);
    std::printf("%-22s %-6s %6.1f s  near side sent %6llu, far side %6llu bytes\n", row.name, r.ok ? "ok" : "FAILED",
                r.seconds, static_cast<unsigned long long>(r.near_sent), static_cast<unsigned long long>(r.far_sent));
    std::fflush(stdout);
  }
  return 0;
}
