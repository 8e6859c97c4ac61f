// The debug console under a flood: a simulated module writes its debug channel as fast as the PC
// takes it while the console logs. Prints the console's rate into its log beside a bare TCP
// reader that writes the same stream to a file, and the longest gap of a 20 ms UI timer while
// the console reads. Goal: the console reaches half the bare reader's rate or more.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "bench_network.h"
#include "shared/dotted.h"
#include "startup_search.h"
#include "testing/modsim_debug.h"
#include "tracedesk.h"

namespace {

constexpr int kSeconds = 3;
constexpr double kLogBytesPerLine = 65.0;  // a 64-byte line with CR LF in the log

modsim::ModuleConfig FloodModule(int n, uint32_t address) {
  modsim::ModuleConfig m = modsim::MakeModule(n, address);
  m.model_code = 0xC128;
  m.settings.ap_running = true;
  m.settings.environment_mode = 0;
  m.settings.interfaces[1].ip = address;
  m.settings.interfaces[1].netmask = testnet::Ipv4(255, 255, 0, 0);
  return m;
}

// Bytes per second that a plain blocking reader takes from the module and writes to a file.
double BareReader(modsim::DebugServer& debug, int module, uint32_t address, const QString& file) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(modsim::kDebugPort);
  to.sin_addr.s_addr = address;
  // The module listens within a moment of being added.
  for (int i = 0; ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0; ++i) {
    if (i == 100) return 0;
    ::close(fd);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int out = ::open(file.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  debug.Flood(module, true);
  const auto start = std::chrono::steady_clock::now();
  uint64_t total = 0;
  char buf[65536];
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(kSeconds)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (::write(out, buf, size_t(n)) != n) break;
    total += uint64_t(n);
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  debug.Flood(module, false);
  ::close(out);
  ::close(fd);
  return double(total) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  BenchNetwork bench;
  if (!bench.ok()) return 1;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  modsim::DebugServer debug(bench.sim(), bench.net().NamespaceFd(testnet::Side::kSim));
  if (!debug.ok()) return 1;
  const uint32_t console_address = testnet::InsideAddress(0);
  const uint32_t bare_address = testnet::InsideAddress(1);
  const int console_module = bench.sim().AddModule(FloodModule(1, console_address));
  const int bare_module = bench.sim().AddModule(FloodModule(2, bare_address));
  QTemporaryDir dir;

  const double bare = BareReader(debug, bare_module, bare_address, dir.path() + "/bare.txt");

  ConsoleCommandLine line;
  line.address = DottedText(console_address).toStdString();
  line.target = console_address;
  std::optional<DeviceEntry> found = StartupSearch(line);
  if (!found) {
    std::fprintf(stderr, "the module was not found\n");
    return 1;
  }
  TFTracedesk form(&line);
  form.SetLogFolder(dir.path());
  form.StartWithModule(*found);
  QElapsedTimer wait;
  wait.start();
  while (!form.isVisible() && wait.elapsed() < 20000) QTest::qWait(10);
  if (!form.isVisible()) return 1;
  form.MStartLogClick();

  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  debug.Flood(console_module, true);
  clock.start();
  tick.start(20);
  QTest::qWait(kSeconds * 1000);
  const double seconds = clock.elapsed() / 1000.0;
  tick.stop();
  debug.Flood(console_module, false);
  const QString log = form.LogPath();
  const double console = QFileInfo(log).size() / kLogBytesPerLine * 64.0 / seconds;

  std::printf("debug channel flood, %d s each, one run\n", kSeconds);
  std::printf("  bare TCP reader into a file:   %8.1f MB/s\n", bare / 1e6);
  std::printf("  console into its log:          %8.1f MB/s  (%.0f%% of the bare reader; goal 50%%)\n",
              console / 1e6, bare > 0 ? 100.0 * console / bare : 0.0);
  std::printf("  longest gap of a 20 ms UI timer while reading: %lld ms\n",
              static_cast<long long>(longest));
  return 0;
}
