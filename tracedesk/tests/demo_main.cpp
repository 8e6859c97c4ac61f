// The debug console in a private test network with simulated modules, for trying it by hand:
// `tracedesk_demo` opens the search list (pick a module); `tracedesk_demo -I` opens the console of
// the running module, whose AP writes a line every second; `tracedesk_demo --grab FILE.png` saves
// that window after a few lines and ends. Nothing reaches the machine's own network.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "private_network.h"
#include "shared/dotted.h"
#include "startup_search.h"
#include "testing/modsim.h"
#include "testing/modsim_debug.h"
#include "testing/testnet.h"
#include "tracedesk.h"
#include "ui/message.h"

namespace {

// The mode does double duty: it is stored as the environment mode and decides whether the AP runs.
// Mode 0 gives a running AP, so of the three modules in main only "Gate", with mode 1, starts with
// its AP stopped.
modsim::ModuleConfig Module(int n, uint32_t address, uint16_t model, const char* name, int mode) {
  modsim::ModuleConfig m = modsim::MakeModule(n, address);
  m.model_code = model;
  modsim::Settings& s = m.settings;
  s.name = name;
  s.kernel = {0x02013100, 0, 20000u + uint32_t(n)};
  s.ap_name = "blink.exe";
  s.ap_version = 0x01050000;
  s.ap_date = {0xD6, 0x07, 8, 29, 0, 0};
  s.ap_size = 4096;
  s.environment_mode = uint8_t(mode);
  s.ap_running = mode == 0;
  s.interfaces[1].ip = address;
  s.interfaces[1].netmask = testnet::Ipv4(255, 255, 0, 0);
  s.ports[0].baud_index = 16;
  s.ports[0].line_control = 0x03;
  s.ports[0].counters = {0, 0, 1200, 3400};
  s.ports[0].line_status = 0x13;
  s.ports[1].interface = 2;
  modsim::SocketEntry socket;
  socket.remote = testnet::kPcAddress;
  socket.local = address;
  socket.remote_port = 40312;
  socket.local_port = 8000;
  socket.state = 4;
  s.sockets = {socket};
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (!EnterPrivateNetwork()) return 1;
  QApplication app(argc, argv);
  // The program ends through explicit exit calls, from the console's ended callback or from the
  // grab timer. A window that closes on the way must not stop the event loop.
  QApplication::setQuitOnLastWindowClosed(false);
  const bool by_address = argc >= 2 && std::strcmp(argv[1], "-I") == 0;
  // Stays null unless exactly one argument follows `--grab`, so `--grab` without a file name opens
  // the search list like a plain start.
  const char* grab = argc == 3 && std::strcmp(argv[1], "--grab") == 0 ? argv[2] : nullptr;

  testnet::TestNetwork net;
  if (!net.ok()) {
    std::fprintf(stderr, "test network: %s\n", net.error().c_str());
    return 1;
  }
  // The debug server keeps to this simulator, so it is declared after it and destroyed before it.
  modsim::Simulator sim(net.NamespaceFd(testnet::Side::kSim));
  modsim::DebugServer debug(sim, net.NamespaceFd(testnet::Side::kSim));
  if (!sim.ok() || !debug.ok()) {
    std::fprintf(stderr, "simulator: %s %s\n", sim.error().c_str(), debug.error().c_str());
    return 1;
  }
  // The first entry is the one that `-I` and `--grab` open. The ticker below counts to 3 and
  // labels index i as module i + 1, so its loop has to change together with this table.
  const modsim::ModuleConfig modules[] = {
      Module(1, testnet::InsideAddress(0), 0xC128, "Boiler room", 0),
      Module(2, testnet::InsideAddress(1), 0xC109, "Gate", 1),
      Module(3, testnet::OutsideAddress(0), 0xC119, "Pump 7", 0),
  };
  for (const modsim::ModuleConfig& config : modules) {
    net.AddModuleMac(config.mac.data());
    sim.AddModule(config);
  }
  // Every running AP writes a line each second.
  int line = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    ++line;
    for (int i = 0; i < 3; ++i)
      debug.Send(i, "tick " + std::to_string(line) + " from module " + std::to_string(i + 1) + "\n");
  });
  // The picture is taken after 2.5 s: at 100 ms that leaves room for about 25 lines, at 1000 ms
  // for only two.
  ticker.start(grab != nullptr ? 100 : 1000);
  if (grab != nullptr) ui::SetMessageSink(ui::StderrSink());

  std::unique_ptr<TFTracedesk> form;
  ConsoleCommandLine args;
  if (by_address || grab != nullptr) {
    args.address = DottedText(testnet::InsideAddress(0)).toStdString();
    args.target = testnet::InsideAddress(0);
    std::optional<DeviceEntry> found = StartupSearch(args);
    if (!found) return 1;
    form = std::make_unique<TFTracedesk>(&args);
    form->StartWithModule(*found);
  } else {
    form = std::make_unique<TFTracedesk>(nullptr);
    form->show();
  }
  form->SetOnEnded([] { QApplication::exit(0); });
  if (grab != nullptr)
    QTimer::singleShot(2500, [&] {
      // The file's suffix selects the image format, and the exit status tells a calling script
      // whether the file was written.
      bool saved = form->grab().save(grab);
      std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", grab);
      QApplication::exit(saved ? 0 : 1);
    });
  int status = QApplication::exec();
  // The form was given a pointer to args, which is declared after it and would be destroyed first.
  // The reset ends the form while args, the simulator and the application still exist.
  form.reset();
  return status;
}
