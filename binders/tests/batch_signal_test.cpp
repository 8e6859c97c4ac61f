// A batch run has no window to close: SIGTERM, SIGINT and SIGHUP end it as they end any command,
// before it has written its output.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>

#include "binder_fixtures.h"
#include "testing/start_signal.h"

namespace {

using namespace binders_test;

// Six runs in all: each of the two programs gets each of the three signals, with real input files
// so that the signal alone can stop the output.
TEST(BinderBatch, ASignalEndsTheRunAsItEndsAnyCommand) {
  TempDir dir;
  WriteFile(dir.Path("demo.com"), {0x90, 0xC3});
  WriteFile(dir.Path("kernel.rom"), {1, 2, 3, 4});
  const QString program = QString::fromStdString(dir.Path("demo.com"));
  struct Case {
    const char* path;
    QStringList args;
    std::string output;
  };
  const Case cases[] = {
      {APBINDER_PATH,
       {"-S" + program, "-D" + QString::fromStdString(dir.Path("out.ap"))},
       "out.ap"},
      {FWBINDER_PATH,
       {"-S" + program, "-D" + QString::fromStdString(dir.Path("out.frm")),
        "-F" + QString::fromStdString(dir.Path("kernel.rom"))},
       "out.frm"}};
  for (const Case& c : cases) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(c.path) + " " + std::to_string(sig));
      // A fresh environment for each run keeps the signal set for the last one from carrying over.
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      testproc::SignalAt(env, sig, "output");
      QProcess run;
      run.setProcessEnvironment(env);
      run.start(QString::fromLocal8Bit(c.path), c.args);
      ASSERT_TRUE(run.waitForStarted());
      // The limit keeps a run that ignores the signal from hanging the suite. After kill() the
      // exit status is CrashExit as well, so ADD_FAILURE is what marks this case as failed.
      if (!run.waitForFinished(30000)) {
        ADD_FAILURE() << "the run did not end";
        run.kill();
        run.waitForFinished();
      }
      // QProcess gives CrashExit on Unix when a signal ended the process; a handler that called
      // exit() would give NormalExit.
      EXPECT_EQ(run.exitStatus(), QProcess::CrashExit)
          << "status " << run.exitCode() << ": " << run.readAllStandardError().toStdString();
      // Comparing the whole folder catches a leftover temporary file as well as the output.
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"demo.com", "kernel.rom"}));
      std::filesystem::remove(dir.Path(c.output));  // the next case starts without it
    }
  }
}

}  // namespace
