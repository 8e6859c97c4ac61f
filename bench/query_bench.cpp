// UDP queries against simulated modules in the private test network: sequential dsc_GetName to one
// module, and dsc_GetKernelInfo on 200 handles from 8 threads. Prints queries per second beside the
// floor: a plain UDP socket per thread that sends the same 20-byte requests to the same modules and
// waits for each reply.
//
// The library opens, sends from, waits on and closes a socket for every query; the floor keeps its
// socket. Both record kinds are measured. "broadcast": the records of the broadcast search, so each
// query also adds and removes a static neighbour entry to the module's MAC and a host route (the
// modules' MACs are on the test network, AddModuleMac). "unicast": the same records with
// DSINFO_FLAG_UNICAST, as a unicast search gives them, reached without a neighbour entry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_network.h"
#include "cfglink.h"
#include "common/unique_fd.h"
#include "testing/modsim.h"
#include "testing/testnet.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kModules = 200;
constexpr int kThreads = 8;
constexpr int kNameQueries = 5000;  // per measurement
constexpr int kKernelRounds = 25;   // per measurement: each module asked this often
constexpr int kReplyTimeoutMs = 500;
constexpr Clock::duration kMeasureLimit = std::chrono::seconds(10);  // whatever the count
constexpr uint8_t kGetName = 16;
constexpr uint8_t kGetKernelInfo = 22;
constexpr uint16_t kQueryPort = 4800;

std::vector<DSINFO> g_found;
int Collect(const DSINFO* rec) {
  if (rec != nullptr) g_found.push_back(*rec);
  return 1;
}

// One thread's query i; false when it failed.
using Query = std::function<bool(int i)>;

struct Measured {
  double rate = 0;  // answered queries per second
  int lost = 0;
};

// Runs `per_thread` queries on each of `threads` threads, or fewer once kMeasureLimit has passed.
// make(t) builds thread t's query on that thread before the clock starts.
Measured Measure(int threads, int per_thread, const std::function<Query(int)>& make) {
  std::latch ready(threads + 1);
  std::atomic<int> answered = 0, lost = 0;
  Clock::time_point deadline;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      Query query = make(t);
      ready.arrive_and_wait();
      int ok = 0, failed = 0;
      for (int i = 0; i < per_thread && Clock::now() < deadline; ++i) (query(i) ? ok : failed)++;
      answered += ok;
      lost += failed;
    });
  deadline = Clock::now() + kMeasureLimit;  // before the latch releases the workers
  ready.arrive_and_wait();
  const Clock::time_point start = Clock::now();
  for (std::thread& w : workers) w.join();
  return {answered / Seconds(Clock::now() - start), lost};
}

// The request the library sends for command to the module: header with sequence 0 and its key.
modsim::Bytes Request(uint8_t command, const modsim::ModuleConfig& module) {
  modsim::Bytes r{command, 0, 0, 20, 0, 0, 0, 0};
  const modsim::Key key = modsim::KeyOf(module);
  r.insert(r.end(), key.begin(), key.end());
  return r;
}

// The floor's exchange: one socket kept for the thread, sendto, wait for the reply to command.
class Floor {
 public:
  Floor() : s_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

  bool Ask(uint32_t address, const modsim::Bytes& request) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kQueryPort);
    to.sin_addr.s_addr = address;
    if (::sendto(s_.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) != ssize_t(request.size()))
      return false;
    const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    for (Clock::time_point now = Clock::now(); now < give_up; now = Clock::now()) {
      pollfd p{s_.get(), POLLIN, 0};
      const int wait = int(std::chrono::ceil<std::chrono::milliseconds>(give_up - now).count());
      if (::poll(&p, 1, wait) <= 0) continue;
      uint8_t reply[2048];
      const ssize_t n = ::recv(s_.get(), reply, sizeof reply, MSG_DONTWAIT);
      if (n >= 20 && reply[0] == (request[0] | 0x80)) return true;
    }
    return false;
  }

 private:
  kit::UniqueFd s_;
};

// The modules thread t asks, in turn: every kThreads-th one from t.
int ModuleOf(int t, int i) { return t + kThreads * (i % (kModules / kThreads)); }

void PrintRow(const char* label, const Measured& unicast, const Measured& broadcast,
              const Measured& floor) {
  std::printf("%4s %12.0f %12.0f %12.0f %8.1f%% %8.1f%% %5d\n", label, unicast.rate, broadcast.rate,
              floor.rate, 100.0 * unicast.rate / floor.rate, 100.0 * broadcast.rate / floor.rate,
              unicast.lost + broadcast.lost + floor.lost);
}

// Measures the library with both record kinds and the floor, runs + 1 times (run 0 warms the
// caches and the neighbour table and is not counted), and prints a row per run and the medians.
// Returns the number of queries lost.
int Table(int runs, int threads, int per_thread, const std::function<Query(int, bool)>& library,
          const std::function<Query(int)>& floor) {
  std::printf("%4s %12s %12s %12s %9s %9s %5s\n", "run", "unicast q/s", "bcast q/s", "floor q/s",
              "uc/floor", "bc/floor", "lost");
  std::vector<double> unicasts, broadcasts, floors;
  int lost = 0;
  for (int run = 0; run <= runs; ++run) {
    const Measured f = Measure(threads, per_thread, floor);
    const Measured u = Measure(threads, per_thread, [&](int t) { return library(t, true); });
    const Measured b = Measure(threads, per_thread, [&](int t) { return library(t, false); });
    if (run == 0) continue;
    PrintRow(std::to_string(run).c_str(), u, b, f);
    unicasts.push_back(u.rate);
    broadcasts.push_back(b.rate);
    floors.push_back(f.rate);
    lost += u.lost + b.lost + f.lost;
  }
  PrintRow("med", {Median(unicasts)}, {Median(broadcasts)}, {Median(floors)});
  return lost;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::stoi(argv[1]) : 5;
  BenchNetwork bench;
  if (!bench.ok()) return 1;
  modsim::Simulator& sim = bench.sim();
  std::vector<modsim::ModuleConfig> modules;
  for (int i = 0; i < kModules; ++i) {
    modules.push_back(modsim::MakeModule(i, testnet::InsideAddress(i)));
    if (bench.net().AddModuleMac(modules.back().mac.data()).empty()) {
      std::fprintf(stderr, "cannot add the MAC of module %d\n", i);
      return 1;
    }
    sim.AddModule(modules.back());
  }

  dsc_SetSearchOpt(200, 1);
  if (dsc_EnumSearch(0, Collect) != DSC_OK || g_found.size() != size_t(kModules)) {
    std::fprintf(stderr, "search found %zu of %d modules\n", g_found.size(), kModules);
    return 1;
  }
  // Handles in module order, one of each record kind.
  std::vector<DeviceHandle> by_unicast(kModules, -1), by_broadcast(kModules, -1);
  for (DSINFO rec : g_found) {
    size_t m = 0;
    while (m < modules.size() && modules[m].address != rec.reply_address) ++m;
    if (m == modules.size() || dsc_Attach(&rec, &by_broadcast[m]) != DSC_OK) return 1;
    rec.flags |= DSINFO_FLAG_UNICAST;
    if (dsc_Attach(&rec, &by_unicast[m]) != DSC_OK) return 1;
    dsc_LibSetTimeout(by_broadcast[m], kReplyTimeoutMs, 1);
    dsc_LibSetTimeout(by_unicast[m], kReplyTimeoutMs, 1);
  }
  // The pacing meant for a search's burst of replies would hold back the 8 threads' replies.
  sim.SetPacing(0, std::chrono::microseconds(0));

  int lost = 0;
  std::printf("sequential dsc_GetName: %d queries to one module\n", kNameQueries);
  const modsim::Bytes name_request = Request(kGetName, modules[0]);
  lost += Table(
      runs, 1, kNameQueries,
      [&](int, bool unicast) -> Query {
        const DeviceHandle h = (unicast ? by_unicast : by_broadcast)[0];
        return [h](int) {
          char name[40];
          return dsc_GetName(h, name) == DSC_OK;
        };
      },
      [&](int) -> Query {
        auto floor = std::make_shared<Floor>();
        floor->Ask(modules[0].address, name_request);  // learns the neighbour off the clock
        return [&, floor](int) { return floor->Ask(modules[0].address, name_request); };
      });
  sim.ClearRequests();

  std::printf("dsc_GetKernelInfo from %d threads: %d modules, each asked %d times\n", kThreads,
              kModules, kKernelRounds);
  std::vector<modsim::Bytes> kernel_requests;
  for (const modsim::ModuleConfig& m : modules) kernel_requests.push_back(Request(kGetKernelInfo, m));
  lost += Table(
      runs, kThreads, kModules / kThreads * kKernelRounds,
      [&](int t, bool unicast) -> Query {
        const std::vector<DeviceHandle>& handles = unicast ? by_unicast : by_broadcast;
        return [&handles, t](int i) {
          KernelInfo info;
          return dsc_GetKernelInfo(handles[size_t(ModuleOf(t, i))], &info) == DSC_OK;
        };
      },
      [&](int t) -> Query {
        auto floor = std::make_shared<Floor>();
        for (int i = 0; i < kModules / kThreads; ++i)
          floor->Ask(modules[size_t(ModuleOf(t, i))].address, kernel_requests[size_t(ModuleOf(t, i))]);
        return [&, floor, t](int i) {
          const size_t m = size_t(ModuleOf(t, i));
          return floor->Ask(modules[m].address, kernel_requests[m]);
        };
      });
  std::printf("goal: the library at least 80%% of the floor\n");
  for (int m = 0; m < kModules; ++m) {
    dsc_Detach(by_unicast[size_t(m)]);
    dsc_Detach(by_broadcast[size_t(m)]);
  }
  if (lost > 0) std::fprintf(stderr, "%d queries lost\n", lost);
  return lost > 0 ? 1 : 0;
}
