// SIGTERM, SIGINT and SIGHUP end the real program as its Exit does (status 0), also while a
// message of its start shows, before its dialog exists.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>

#include "testing/process_state.h"

namespace {

// Waits until the process has ended (false) or polls in its main thread (true).
bool WaitUntilPolling(QProcess& process, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (process.waitForFinished(10)) return false;
    if (testproc::MainThreadPolls(pid_t(process.processId()))) return true;
  }
  return false;
}

// With no socket to be had, the start shows "Can't create socket", then "Couldn't open snmp".
TEST(SignalTest, ASignalDuringAMessageOfTheStartEndsTheMonitorAsExitDoes) {
  using namespace std::chrono_literals;
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString runtime = home.path() + "/runtime";
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    QProcess zemtor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("LD_PRELOAD", NO_INET_SOCKET_SHIM);
    // The shim comes before the sanitizers' run time in the list of libraries.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    zemtor.setProcessEnvironment(env);
    zemtor.setWorkingDirectory(home.path());
    zemtor.start(ZEMTOR_BIN, {});
    ASSERT_TRUE(zemtor.waitForStarted());
    // The first loop that runs is the message's.
    ASSERT_TRUE(WaitUntilPolling(zemtor, 20s)) << zemtor.readAllStandardError().toStdString();
    ::kill(pid_t(zemtor.processId()), sig);
    if (!zemtor.waitForFinished(20000)) {
      ADD_FAILURE() << "the monitor did not end";
      zemtor.kill();
      zemtor.waitForFinished();
    }
    EXPECT_EQ(zemtor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(zemtor.exitCode(), 0) << zemtor.readAllStandardError().toStdString();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
