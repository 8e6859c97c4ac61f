// The real program ended by a signal in each dialog and phase of a download: it ends as its Exit
// does, within seconds, with the running transfer stopped as Stop stops it, also while the module
// withholds the final status that would end the transfer only at the library's write time-out.
#include <signal.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "search_fixture.h"
#include "testing/ap_file.h"

using testnet::InsideAddress;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SignalTest : public SearchFixture {
 protected:
  void SetUp() override {
    SearchFixture::SetUp();
    dir_ = fs::temp_directory_path() / ("unitdesk-sig-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    SearchFixture::TearDown();
    fs::remove_all(dir_);
  }

  fs::path dir_;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(SignalTest, ASignalInEveryDialogOfADownloadEndsTheProgramAsExitDoes) {
  const int modules[] = {Add(SimModule(1, InsideAddress(1)).set(&ModuleSetup::name, "Alpha")),
                         Add(SimModule(2, InsideAddress(2)).set(&ModuleSetup::name, "Beta"))};
  auto uploads = [&] {
    int n = 0;
    for (int m : modules) n += int(sim_->GetModule(m).config.settings.uploads.count(8));
    return n;
  };
  const std::string ap = (dir_ / "a.ap").string();
  const modsim::Bytes file = modsim::ApFile({}, modsim::Bytes(3000, 0x5A));
  std::ofstream(ap, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

  struct Case {
    const char* name;
    int sig;
    const char* dialog;  // the dialog open when the signal comes
    bool password;
    modsim::Behaviour behaviour;
    bool written;  // the signal comes once a module has the file and writes it
    int uploads;   // the modules that had the file in the end
  };
  modsim::Behaviour withheld;
  withheld.no_final_status = true;  // the transfer would end only at the 60 s write time-out
  const Case cases[] = {
      {"file dialog", SIGTERM, "file", false, {}, false, 0},
      {"password prompt", SIGINT, "prompt", true, withheld, false, 0},
      {"progress, the first module writing", SIGTERM, "progress", false, withheld, true, 1},
      {"progress, the first module writing", SIGHUP, "progress", false, withheld, true, 1},
      {"report", SIGHUP, "report", false, {}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.sig));
    for (int m : modules) {
      sim_->UpdateModule(m, [&c](modsim::Module& mod) {
        mod.config.settings.uploads.clear();
        mod.config.settings.password = c.password ? "pw" : "";
        kit::PutU16LE(mod.config.settings.payloads[22].data() + 12, c.password ? 1 : 0);
      });
      sim_->SetBehaviour(m, c.behaviour);
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QString::fromStdString(dir_.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir_.string()));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(QString::fromStdString(dir_.string()));
    const bool choose = std::string(c.dialog) != "file";
    child.start(SIGNAL_CHILD_BIN, {choose ? QString::fromStdString(ap) : "-"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(WaitFor([&] {
      child.waitForReadyRead(10);
      out += child.readAllStandardOutput();
      return out.contains(c.dialog) || child.state() != QProcess::Running;
    }, 60s)) << out.toStdString();
    ASSERT_TRUE(out.split('\n').contains(c.dialog))
        << out.toStdString() << child.readAllStandardError().toStdString();
    if (c.written) {
      ASSERT_TRUE(WaitFor([&] { return uploads() > 0; }, 30s));
    }
    std::this_thread::sleep_for(300ms);  // well into that phase
    out += child.readAllStandardOutput();
    const qsizetype signalled_at = out.size();
    ::kill(pid_t(child.processId()), c.sig);
    // Far less than the transfer's 60 s, far more than the few seconds the end takes.
    const bool ended = child.waitForFinished(20000);
    EXPECT_TRUE(ended);
    if (!ended) {
      child.kill();
      child.waitForFinished();
      continue;
    }
    out += child.readAllStandardOutput();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    // Nothing more is asked or reported (a progress dialog that a prompt hid may show again).
    const QByteArray after = out.mid(signalled_at);
    for (const char* asking : {"file", "prompt", "report"})
      EXPECT_FALSE(after.contains(asking)) << out.toStdString();
    EXPECT_EQ(uploads(), c.uploads) << "no transfer after the signal";
  }
}

}  // namespace
