// Every program of the kit, signalled at the first moments of its start (as its application object
// is made, and once it is made), ends as its Exit does: status 0. The programs run in a private
// network namespace: a console started without arguments would search the network.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "testing/netns.h"
#include "testing/start_signal.h"

namespace {

TEST(StartSignal, ASignalAsTheApplicationIsMadeEndsEveryProgramAsItsExitDoes) {
  struct Program {
    const char* name;
    const char* path;
  };
  // Without arguments: the binders open their dialogs, the console its search list.
  const Program programs[] = {{"unitdesk", UNITDESK_BIN}, {"tracedesk", TRACEDESK_BIN},
                              {"apbinder", APBINDER_BIN}, {"fwbinder", FWBINDER_BIN},
                              {"vxterm", VXTERM_BIN},     {"zemtor", ZEMTOR_BIN}};
  for (const Program& program : programs) {
    for (const char* moment : {"application", "application-made"}) {
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(std::string(program.name) + " " + moment + " " + std::to_string(sig));
        QTemporaryDir home;  // what the program keeps goes with it
        ASSERT_TRUE(home.isValid());
        const QString runtime = home.path() + "/runtime";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_RUNTIME_DIR", runtime);
        testproc::SignalAt(env, sig, moment);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        process.start(program.path, {});
        ASSERT_TRUE(process.waitForStarted());
        if (!process.waitForFinished(30000)) {
          ADD_FAILURE() << "the program did not end";
          process.kill();
          process.waitForFinished();
        }
        if (process.exitStatus() != QProcess::NormalExit)
          ADD_FAILURE() << "ended by signal " << process.exitCode();
        else
          EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!testnet::EnterPrivateNamespace(&why)) {
    std::fprintf(stderr, "cannot enter a private network namespace: %s\n", why.c_str());
    return 1;
  }
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
