// ZModem on a damaged line: a 3 MB file through a relay that flips a bit in every 100,000 bytes
// of the data, then flips and drops bytes at random in both directions (six seeds); sz to rz as
// the measure, sz to our receive and our send to rz. Prints each run's end and time. Optionally
// on a line paced at a set speed (our port set to it).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "damaged_line.h"
#include "peer_fixture.h"
#include "serline/serline.h"

using serline::test::Protocol;
using serline::test::Road;
using serline::testing::Damage;

int main(int argc, char** argv) {
  // Optional: the data's mean gap between faults, the back channel's, the file size and the
  // line's speed in baud (0: as fast as the ptys go).
  const uint64_t forth_every = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const uint64_t back_every = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000;
  const size_t size = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 3u << 20;
  const int baud = argc > 4 ? std::atoi(argv[4]) : 0;
  serline::testing::ConfigHome home;
  const auto data = serline::test::TestBytes(size, 21);
  serline_set_transfer_timeouts(1000, 10000);
  struct Case {
    std::string name;
    Damage forth, back;
  };
  std::vector<Case> cases = {{"flips in the data", Damage::Every(forth_every), Damage()}};
  for (unsigned seed = 1; seed <= 6; ++seed)
    cases.push_back({"flips and drops, seed " + std::to_string(seed), Damage::Random(forth_every, seed, true),
                     Damage::Random(back_every, seed + 100, true)});
  std::printf("ZModem, %zu bytes at %d baud; data: a fault in %llu bytes, answers: one in %llu\n", size, baud,
              static_cast<unsigned long long>(forth_every), static_cast<unsigned long long>(back_every));
  int worse = 0;
  for (const Case& c : cases) {
    auto lrzsz = SendThroughDamage(home, 5, Road::kSzToRz, data, c.forth, c.back, 1000, Protocol::kZmodem, baud);
    std::printf("%-26s sz to rz:   %s\n", c.name.c_str(), lrzsz.Describe().c_str());
    for (Road road : {Road::kSzToOurs, Road::kOursToRz}) {
      auto o = SendThroughDamage(home, 5, road, data, c.forth, c.back, 1000, Protocol::kZmodem, baud);
      std::printf("%-26s %-11s %s\n", "", (std::string(RoadName(road)) + ":").c_str(), o.Describe().c_str());
      if (lrzsz.equal && !o.equal) ++worse;
    }
  }
  std::printf("runs that failed where sz to rz got through: %d\n", worse);
  return 0;
}
