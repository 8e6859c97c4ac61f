// SIGTERM, SIGINT and SIGHUP end the real program as Exit does: status 0, in whatever state it
// is, with no question asked and no option file written.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <string>

#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;
using serline::testing::ConfigHome;
using serline::testing::PtyPair;

// The option files below `folder`.
QStringList OptionFiles(const QString& folder) {
  QStringList found;
  QDirIterator it(folder, {"*.vxt"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) found << it.next();
  return found;
}

// True once the process has its own handler for SIGTERM (it would die by the default action
// before that).
bool HandlesSigterm(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
  }
  return false;
}

class SignalTest : public ::testing::Test {
 protected:
  // The program's environment: its own home, configuration and runtime folders, offscreen.
  void Start(QProcess& process, const QString& program, const QStringList& args) {
    const QString runtime = tmp_.path() + "/runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", tmp_.path());
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config_.path()));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(tmp_.path());
    process.start(program, args);
    ASSERT_TRUE(process.waitForStarted());
  }
  // Signals the process; its exit status once it ended, -1 when it was killed or did not end.
  static int Signal(QProcess& process, int sig) {
    ::kill(pid_t(process.processId()), sig);
    if (!process.waitForFinished(20000)) {
      process.kill();
      process.waitForFinished();
      return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  ConfigHome config_;  // COM5 lives here
  QTemporaryDir tmp_;
};

TEST_F(SignalTest, TheProgramEndsWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    QProcess vxterm;
    Start(vxterm, VXTERM_BIN, {});
    ASSERT_TRUE(serline::testing::WaitFor([&] { return HandlesSigterm(vxterm.processId()); }, 20s))
        << vxterm.readAllStandardError().toStdString();
    EXPECT_EQ(Signal(vxterm, sig), 0) << vxterm.readAllStandardError().toStdString();
  }
}

// A message of the start (the option file on the command line is damaged) shows before the
// program's loop runs.
TEST_F(SignalTest, AMessageOfTheStartEndsAsExitDoes) {
  const QString damaged = tmp_.path() + "/damaged.vxt";
  QFile file(damaged);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("VXTERMOPTFILE1");  // the magic, then nothing
  file.close();
  QProcess vxterm;
  Start(vxterm, VXTERM_BIN, {damaged});
  ASSERT_TRUE(serline::testing::WaitFor([&] { return HandlesSigterm(vxterm.processId()); }, 20s))
      << vxterm.readAllStandardError().toStdString();
  EXPECT_EQ(Signal(vxterm, SIGTERM), 0) << vxterm.readAllStandardError().toStdString();
}

// Each state is reached as a user reaches it, then signalled: the program ends with status 0, no
// modal window shows after the signal, and no option file is written.
TEST_F(SignalTest, EveryPromptAndRunningWorkEndsAsExitDoes) {
  PtyPair pair(config_, 5);  // its far side never answers nor reads
  const QString file = tmp_.path() + "/data.bin";
  QFile data(file);
  ASSERT_TRUE(data.open(QIODevice::WriteOnly));
  data.write(QByteArray(200000, 'x'));
  data.close();
  struct Case {
    const char* state;
    int sig;
  };
  for (const Case& c : {Case{"sheet", SIGTERM}, Case{"about", SIGINT}, Case{"open", SIGHUP},
                        Case{"changed", SIGTERM}, Case{"question", SIGTERM},
                        Case{"question", SIGHUP}, Case{"save", SIGTERM},
                        Case{"transfer", SIGTERM},
                        Case{"pattern", SIGINT}}) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.sig));
    QProcess child;
    Start(child, SIGNAL_CHILD_BIN, {c.state, file});
    QByteArray out;
    ASSERT_TRUE(serline::testing::WaitFor([&] {
      child.waitForReadyRead(10);
      out += child.readAllStandardOutput();
      return out.contains("ready\n") || child.state() != QProcess::Running;
    }, 30s));
    ASSERT_EQ(out, "ready\n") << child.readAllStandardError().toStdString();
    EXPECT_EQ(Signal(child, c.sig), 0) << child.readAllStandardError().toStdString();
    out += child.readAllStandardOutput();
    EXPECT_EQ(out, "ready\n") << "no window may open on a signal";
    EXPECT_EQ(OptionFiles(tmp_.path()), QStringList());
    EXPECT_EQ(OptionFiles(QString::fromStdString(config_.path())), QStringList());
  }
}

}  // namespace
