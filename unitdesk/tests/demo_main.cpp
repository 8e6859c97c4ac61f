// The device manager in a private test network with a few simulated modules, for trying it by
// hand: `unitdesk_demo` shows the window and searches once; `unitdesk_demo --grab FILE.png` saves
// the window after that search and ends. Nothing reaches the machine's own network.
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstring>
#include <memory>

#include "manager.h"
#include "private_network.h"
#include "sim_modules.h"
#include "ui/message.h"

int main(int argc, char** argv) {
  // Comes before everything else, so that Qt, the simulator and the manager all start inside the
  // private network.
  if (!EnterPrivateNetwork()) return 1;
  QApplication app(argc, argv);
  // Only the exact form with two arguments saves a picture; with any other arguments the window is
  // shown as usual.
  const char* grab = argc == 3 && std::strcmp(argv[1], "--grab") == 0 ? argv[2] : nullptr;

  testnet::TestNetwork net;
  if (!net.ok()) {
    std::fprintf(stderr, "test network: %s\n", net.error().c_str());
    return 1;
  }
  modsim::Simulator sim(net.NamespaceFd(testnet::Side::kSim));
  if (!sim.ok()) {
    std::fprintf(stderr, "simulator: %s\n", sim.error().c_str());
    return 1;
  }
  ServePayloads(sim);
  const ModuleSetup modules[] = {
      SimModule(1, testnet::InsideAddress(0))
          .set(&ModuleSetup::model, 0xC128)
          .set(&ModuleSetup::name, "Boiler room"),
      SimModule(2, testnet::InsideAddress(1))
          .set(&ModuleSetup::model, 0xC109)
          .set(&ModuleSetup::name, "Gate")
          .set(&ModuleSetup::ap_name, "gate.exe")
          .set(&ModuleSetup::environment_mode, 0)
          .set(&ModuleSetup::serial_number, 20417),
      SimModule(3, testnet::OutsideAddress(0))
          .set(&ModuleSetup::model, 0xC119)
          .set(&ModuleSetup::name, "Pump 7")
          .set(&ModuleSetup::kernel_flags, 1)
          .set(&ModuleSetup::password, "secret")
          .set(&ModuleSetup::netmask, testnet::Ipv4(255, 255, 255, 0)),
      SimModule(4, testnet::InsideAddress(2))
          .set(&ModuleSetup::model, 0xC118)
          .set(&ModuleSetup::name, "Broken")
          .set(&ModuleSetup::failing, std::vector<uint8_t>{16}),
  };
  for (const ModuleSetup& setup : modules) {
    modsim::ModuleConfig config = MakeConfig(setup);
    // Network and simulator are given the same MAC for each module.
    net.AddModuleMac(config.mac.data());
    sim.AddModule(config);
  }
  // Nobody is there to close a message box while a picture is saved, so messages go to stderr.
  if (grab != nullptr) ui::SetMessageSink(ui::StderrSink());

  auto manager = std::make_unique<TFManager>();
  manager->show();
  // Runs as soon as the event loop does. The exit call inside needs that: before exec it would
  // have no effect.
  QTimer::singleShot(0, [&] {
    manager->MBroadcastClick();
    if (grab == nullptr) return;
    manager->ManListview->topLevelItem(0)->setSelected(true);
    // Called by hand, so that the row is brought up to date before the picture is taken.
    manager->BrdTimerFunc();
    bool saved = manager->grab().save(grab);
    std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", grab);
    QApplication::exit(saved ? 0 : 1);
  });
  int status = QApplication::exec();
  // Widgets have to be destroyed before the QApplication, and the window goes while the simulator
  // and network still exist.
  manager.reset();
  return status;
}
