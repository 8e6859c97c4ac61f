// Broadcast search of 500 simulated modules in the private test network (search time-out 200 ms,
// 2 rounds). Prints the wall time, the protocol's floor and the library's CPU time.
//
// The floor is what the protocol itself makes a search wait: each round lasts one full time-out
// after its last reply, so floor = rounds x time-out + the time until the last module's reply.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_network.h"
#include "cfglink.h"
#include "testing/modsim.h"
#include "testing/netns.h"
#include "testing/testnet.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kModules = 500;
constexpr int kTimeoutMs = 200;
constexpr int kRounds = 2;

Clock::time_point g_last_module;
int g_found = 0;

int OnModule(const DSINFO* rec) {
  if (rec != nullptr) {
    ++g_found;
    g_last_module = Clock::now();
  }
  return 1;
}

double ThreadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::stoi(argv[1]) : 5;
  BenchNetwork bench;
  if (!bench.ok()) return 1;
  modsim::Simulator& sim = bench.sim();
  for (int i = 0; i < kModules; ++i) sim.AddModule(modsim::MakeModule(i, testnet::InsideAddress(i)));
  dsc_SetSearchOpt(kTimeoutMs, kRounds);

  std::printf("broadcast search: %d modules, time-out %d ms, %d rounds\n", kModules, kTimeoutMs,
              kRounds);
  std::printf("%4s %8s %10s %10s %10s %8s %8s\n", "run", "found", "wall ms", "floor ms", "cpu ms",
              "wall/fl", "cpu/wall");
  for (int run = 1; run <= runs; ++run) {
    g_found = 0;
    double cpu0 = ThreadCpuMs();
    Clock::time_point start = Clock::now();
    int r = dsc_EnumSearch(0, OnModule);
    Clock::time_point end = Clock::now();
    double cpu = ThreadCpuMs() - cpu0;
    if (r != DSC_OK) {
      std::fprintf(stderr, "search failed: %d\n", r);
      return 1;
    }
    double wall = Ms(end - start);
    double floor = kRounds * kTimeoutMs + Ms(g_last_module - start);
    std::printf("%4d %8d %10.1f %10.1f %10.2f %7.1f%% %7.2f%%\n", run, g_found, wall, floor, cpu,
                100.0 * (wall - floor) / floor, 100.0 * cpu / wall);
  }
  std::printf("goal: wall within 10%% of the floor, cpu under 5%% of the wall\n");
  return 0;
}
