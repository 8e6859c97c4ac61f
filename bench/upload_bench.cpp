// AP upload of 4 MB to a simulated module that writes at once, in the private test network.
// Prints the library's bytes per second beside the floor: a bare TCP stream that sends the same
// 256-byte pieces over the same link to the module's address and waits for a 4-byte answer after
// the last byte, as the upload waits for the module's final status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

constexpr size_t kUploadBytes = 4u << 20;
constexpr size_t kPiece = 256;
constexpr uint16_t kFloorPort = 6000;
constexpr char kPassword[] = "bench";

// The floor's receiver in the sim namespace: reads everything, then answers 4 bytes.
class Sink {
 public:
  explicit Sink(int sim_ns) {
    testnet::RunInNamespace(sim_ns, [&] {
      listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      int on = 1;
      ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(kFloorPort);
      if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
          ::listen(listener_.get(), 4) != 0)
        listener_.Reset();
    });
  }
  bool ok() const { return listener_.valid(); }

  // Serves one connection on a thread of its own.
  std::thread ServeOne(size_t expected) {
    return std::thread([this, expected] {
      kit::UniqueFd c(::accept(listener_.get(), nullptr, nullptr));
      std::vector<uint8_t> buf(1 << 18);
      size_t have = 0;
      while (have < expected) {
        ssize_t n = ::recv(c.get(), buf.data(), buf.size(), 0);
        if (n <= 0) return;
        have += size_t(n);
      }
      const uint8_t status[4] = {8, 1, 0, 0};
      ::send(c.get(), status, sizeof status, MSG_NOSIGNAL);
    });
  }

 private:
  kit::UniqueFd listener_;
};

double FloorRun(Sink& sink, uint32_t address, const std::vector<uint8_t>& data) {
  std::thread server = sink.ServeOne(data.size());
  kit::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kFloorPort);
  to.sin_addr.s_addr = address;
  double result = -1;
  // Timed from the first piece: the upload runs on a session that is already open.
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const Clock::time_point start = Clock::now();
    bool sent = true;
    for (size_t at = 0; sent && at < data.size(); at += kPiece)
      sent = ::send(s.get(), data.data() + at, std::min(kPiece, data.size() - at), MSG_NOSIGNAL) > 0;
    uint8_t status[4];
    if (sent && ::recv(s.get(), status, sizeof status, MSG_WAITALL) == 4)
      result = data.size() / Seconds(Clock::now() - start);
  }
  s.Reset();
  server.join();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  BenchNetwork bench;
  if (!bench.ok()) return 1;
  const int runs = argc > 1 ? std::stoi(argv[1]) : 5;
  modsim::Simulator& sim = bench.sim();
  modsim::ModuleConfig module = modsim::MakeModule(1, testnet::InsideAddress(0));
  module.settings.password = kPassword;
  sim.AddModule(module);
  Sink sink(bench.net().NamespaceFd(testnet::Side::kSim));
  if (!sink.ok()) {
    std::fprintf(stderr, "floor receiver: %s\n", std::strerror(errno));
    return 1;
  }

  std::vector<uint8_t> data(kUploadBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 7);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("upload_bench_" + std::to_string(::getpid()) + ".ap");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));

  DSINFO rec{};
  rec.ap_id = module.ap_id;
  rec.model_id = module.model_code;
  rec.flags = DSINFO_FLAG_UNICAST;
  rec.device_ip = rec.reply_address = module.address;
  rec.local_address = testnet::kPcAddress;
  std::memcpy(rec.mac, module.mac.data(), 6);
  DeviceHandle h = -1;
  if (dsc_Attach(&rec, &h) != DSC_OK || dsc_Login(h, kPassword) != DSC_OK) {
    std::fprintf(stderr, "cannot log in to the simulated module\n");
    return 1;
  }

  std::printf("AP upload of %zu bytes in pieces of %zu, module writes at once\n", kUploadBytes, kPiece);
  std::printf("%4s %14s %14s %8s\n", "run", "upload B/s", "floor B/s", "of floor");
  int status = 0;
  std::vector<double> uploads, floors;
  for (int run = 0; run <= runs; ++run) {  // run 0 warms the caches and is not counted
    const double floor = FloorRun(sink, module.address, data);
    const Clock::time_point start = Clock::now();
    const int r = dsc_UpgradeAP(h, file.c_str());
    const double upload = data.size() / Seconds(Clock::now() - start);
    if (r != DSC_OK || floor <= 0) {
      std::fprintf(stderr, "run %d failed: upload %d, floor %s\n", run, r, floor > 0 ? "ok" : "failed");
      status = 1;
      break;
    }
    if (run == 0) continue;
    std::printf("%4d %14.0f %14.0f %7.1f%%\n", run, upload, floor, 100.0 * upload / floor);
    uploads.push_back(upload);
    floors.push_back(floor);
  }
  // The runs scatter with the scheduling of the two ends' threads: the median and the best of
  // each column are the figures to compare.
  if (!uploads.empty()) {
    const double upload = Median(uploads), floor = Median(floors);
    std::printf("%4s %14.0f %14.0f %7.1f%%\n", "med", upload, floor, 100.0 * upload / floor);
    const double best_upload = *std::max_element(uploads.begin(), uploads.end());
    const double best_floor = *std::max_element(floors.begin(), floors.end());
    std::printf("%4s %14.0f %14.0f %7.1f%%\n", "best", best_upload, best_floor,
                100.0 * best_upload / best_floor);
  }
  std::printf("goal: the upload at least 90%% of the floor\n");
  dsc_Detach(h);
  std::filesystem::remove(file);
  return status;
}
