// ZModem on a damaged line: a 3 MB file through a relay that flips a bit in every 100,000 bytes
// of the data, then flips and drops bytes at random in both directions (six seeds); sz to rz as
// the measure, sz to our receive and our send to rz. Prints each run's end and time. Optionally
// on a line paced at a set speed (our port set to it), for some of the cases and roads only.
#include <algorithm>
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
  // Optional: the data's mean gap between faults, the back channel's, the file size, the line's
  // speed in baud (0: as fast as the ptys go), the first and the last case (0: the flips in the
  // data alone, 1-6: the seeds) and the roads to run, a list of "pair" (sz to rz), "receive" (sz
  // to ours) and "send" (ours to rz).
  const uint64_t forth_every = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const uint64_t back_every = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000;
  const size_t size = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 3u << 20;
  const int baud = argc > 4 ? std::atoi(argv[4]) : 0;
  const unsigned first = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 0;
  const unsigned last = argc > 6 ? static_cast<unsigned>(std::atoi(argv[6])) : 6;
  const std::string roads = argc > 7 ? argv[7] : "pair,receive,send";
  const bool pair = roads.find("pair") != std::string::npos;
  std::vector<Road> ours;
  if (roads.find("receive") != std::string::npos) ours.push_back(Road::kSzToOurs);
  if (roads.find("send") != std::string::npos) ours.push_back(Road::kOursToRz);
  serline::testing::ConfigHome home;
  const auto data = serline::test::TestBytes(size, 21);
  serline_set_transfer_timeouts(1000, 10000);
  struct Case {
    std::string name;
    Damage forth, back;
  };
  std::vector<Case> cases;
  if (first == 0) cases.push_back({"flips in the data", Damage::Every(forth_every), Damage()});
  for (unsigned seed = std::max(first, 1u); seed <= last; ++seed)
    cases.push_back({"flips and drops, seed " + std::to_string(seed), Damage::Random(forth_every, seed, true),
                     Damage::Random(back_every, seed + 100, true)});
  std::printf("ZModem, %zu bytes at %d baud; data: a fault in %llu bytes, answers: one in %llu\n", size, baud,
              static_cast<unsigned long long>(forth_every), static_cast<unsigned long long>(back_every));
  int worse = 0;
  for (const Case& c : cases) {
    // The case's name leads its first row.
    const char* name = c.name.c_str();
    auto row = [&](Road road, const serline::test::Outcome& o) {
      std::printf("%-26s %-11s %s\n", name, (std::string(RoadName(road)) + ":").c_str(), o.Describe().c_str());
      name = "";
    };
    serline::test::Outcome lrzsz;
    if (pair) {
      lrzsz = SendThroughDamage(home, 5, Road::kSzToRz, data, c.forth, c.back, 1000, Protocol::kZmodem, baud);
      row(Road::kSzToRz, lrzsz);
    }
    for (Road road : ours) {
      auto o = SendThroughDamage(home, 5, road, data, c.forth, c.back, 1000, Protocol::kZmodem, baud);
      row(road, o);
      if (lrzsz.equal && !o.equal) ++worse;
    }
  }
  std::printf("runs that failed where sz to rz got through: %d\n", worse);
  return 0;
}
