// ZModem on a damaged line: a 3 MB file through a relay that flips a bit in every 100,000 bytes
// of the data, then flips and drops bytes at random in both directions (six seeds); sz to rz as
// the measure, sz to our receive and our send to rz. Prints each run's end and time. With
// --slow: a line paced at 9600 baud that damages or loses about a byte in 2000 each way (four
// seeds), sz to rz and our send to rz.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "damaged_line.h"
#include "peer_fixture.h"
#include "serline/serline.h"

using serline::test::Road;
using serline::testing::Damage;

namespace {

// --slow [size] [retry_ms]
int SlowLine(int argc, char** argv) {
  const size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000;
  const int retry_ms = argc > 3 ? std::atoi(argv[3]) : 5000;
  serline::testing::ConfigHome home;
  const auto data = serline::test::TestBytes(size, 23);
  serline_set_transfer_timeouts(retry_ms, 40000);
  const serline::test::Pace line{12, 960};  // 9600 baud
  std::printf("ZModem at 9600 baud, %zu bytes, a byte in 2000 damaged or lost each way, retry %d ms\n", size,
              retry_ms);
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const Damage forth = Damage::Random(2000, seed, true), back = Damage::Random(2000, seed + 100, true);
    for (Road road : {Road::kSzToRz, Road::kOursToRz}) {
      auto o = SendThroughDamage(home, 5, road, data, forth, back, retry_ms, serline::test::Protocol::kZmodem, line);
      std::printf("seed %u %-11s %s\n", seed, (std::string(RoadName(road)) + ":").c_str(), o.Describe().c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each run's line as it ends
  if (argc > 1 && std::string(argv[1]) == "--slow") return SlowLine(argc, argv);
  // Optional: the data's mean gap between faults, the back channel's, and the file size.
  const uint64_t forth_every = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const uint64_t back_every = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000;
  const size_t size = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 3u << 20;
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
  std::printf("ZModem, %zu bytes; data: a fault in %llu bytes, answers: one in %llu\n", size,
              static_cast<unsigned long long>(forth_every), static_cast<unsigned long long>(back_every));
  int worse = 0;
  for (const Case& c : cases) {
    auto lrzsz = SendThroughDamage(home, 5, Road::kSzToRz, data, c.forth, c.back, 1000);
    std::printf("%-26s sz to rz:   %s\n", c.name.c_str(), lrzsz.Describe().c_str());
    for (Road road : {Road::kSzToOurs, Road::kOursToRz}) {
      auto o = SendThroughDamage(home, 5, road, data, c.forth, c.back, 1000);
      std::printf("%-26s %-11s %s\n", "", (std::string(RoadName(road)) + ":").c_str(), o.Describe().c_str());
      if (lrzsz.equal && !o.equal) ++worse;
    }
  }
  std::printf("runs that failed where sz to rz got through: %d\n", worse);
  return 0;
}
