// The real program, started as the device manager starts it, inside the test network.
#include <signal.h>

#include <QFile>
#include <QProcess>

#include "console_fixture.h"
#include "testing/process_state.h"
#include "testing/start_signal.h"

namespace {

// The console is a separate process here and form_ stays null. What it did can be seen only from
// outside: in the debug server's log, the network's entries, the simulator's requests and the exit
// status.
class ProcessTest : public ConsoleFixture {
 protected:
  void Start(uint32_t address, int mode) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With this platform plugin the program needs no display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process_.setProcessEnvironment(env);
    // Files that the program writes under relative names land in the temporary folder and go with
    // it.
    process_.setWorkingDirectory(logs_.path());
    process_.start(TRACEDESK_BIN, {"-I" + DottedText(address), "-P8000",
                                   "-F" + QString::number(mode)});
    ASSERT_TRUE(process_.waitForStarted());
  }
  // Ends the program as a desktop session does; its exit status.
  int Terminate() {
    ::kill(pid_t(process_.processId()), SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(10000));
    // A program killed by the signal itself gives -1, so only one that caught the signal and ended
    // in order can give 0.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  // Lists the IPv4 entries of one table, "route" or "neigh", on the PC side that carry protocol
  // number 166. The filter leaves out entries with another protocol, so an empty text means that
  // no tagged entry is there.
  QString Tagged(const char* table) const {
    return QString::fromStdString(
        net_.Ip(testnet::Side::kPc, std::string("-4 ") + table + " show proto 166").output);
  }

  // When a check ends a test early, the destructor of QProcess kills a program that is still
  // running.
  QProcess process_;
};

TEST_F(ProcessTest, StartedAsTheDeviceManagerDoesItReadsTheChannelAndEndsOnSigterm) {
  const int m = Add(KnownModule(1, testnet::InsideAddress(0)));
  Start(testnet::InsideAddress(0), 1);
  // One connection proves that the program found the module and opened the debug channel.
  ASSERT_TRUE(WaitFor([&] { return debug_->Log(m).connections == 1; }, 20000))
      << process_.readAllStandardError().toStdString();
  debug_->Send(m, "hello from the AP\n");
  // Nothing pending means that the program has taken the line.
  ASSERT_TRUE(WaitFor([&] { return debug_->Pending(m) == 0; }));
  EXPECT_EQ(process_.state(), QProcess::Running);
  EXPECT_EQ(Terminate(), 0);
  EXPECT_TRUE(WaitFor([&] { return debug_->Log(m).open == 0; }, 5000));
  EXPECT_EQ(debug_->Log(m).bytes_received, 0u);
}

TEST_F(ProcessTest, ABroadcastModuleOutsideTheSubnetHasItsEntriesOnlyWhileConnected) {
  modsim::ModuleConfig config = KnownModule(2, testnet::OutsideAddress(0));
  config.settings.interfaces[1].netmask = testnet::Ipv4(255, 255, 255, 0);
  const int m = Add(config);
  Start(testnet::OutsideAddress(0), 0);
  ASSERT_TRUE(WaitFor([&] { return debug_->Log(m).open == 1; }, 20000))
      << process_.readAllStandardError().toStdString();
  EXPECT_TRUE(Tagged("route").contains("10.88.0.1")) << Tagged("route").toStdString();
  EXPECT_TRUE(Tagged("neigh").contains("10.88.0.1")) << Tagged("neigh").toStdString();
  EXPECT_EQ(Terminate(), 0);
  // Terminate has waited for the process to end, so the entries must be gone by now and no further
  // wait is allowed for.
  EXPECT_EQ(Tagged("route"), "");
  EXPECT_EQ(Tagged("neigh"), "");
}

TEST_F(ProcessTest, ASignalDuringAPasswordPromptEndsTheConsoleAsExitDoes) {
  modsim::ModuleConfig config = KnownModule(3, testnet::InsideAddress(2));
  config.settings.environment_mode = 1;  // Start is enabled at once
  config.settings.ap_running = false;
  config.settings.kernel_flags = 1;
  config.settings.password = "secret";
  const int m = Add(config);
  const QString ap = logs_.path() + "/new.ap";
  QFile file(ap);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The start of the file is enough to get past the file type check, so that the download reaches
  // its password prompt.
  file.write("AP" + QByteArray(300, '\0'));
  file.close();
  struct Case {
    const char* command;
    int sig;
  };
  for (const Case& c : {Case{"start", SIGTERM}, Case{"download", SIGTERM}, Case{"start", SIGINT},
                        Case{"download", SIGHUP}}) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.sig));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(logs_.path());
    child.start(PROMPT_CHILD_BIN, {DottedText(testnet::InsideAddress(2)), c.command, ap});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    // Output can arrive in pieces and is collected. The wait also ends when the child does, so an
    // early death fails in the next check, with its error output, and not after 30 s.
    ASSERT_TRUE(WaitFor([&] {
      out += child.readAllStandardOutput();
      return out.contains("prompt") || child.state() != QProcess::Running;
    }, 30000));
    ASSERT_EQ(out, "prompt\n") << child.readAllStandardError().toStdString();
    ::kill(pid_t(child.processId()), c.sig);
    ASSERT_TRUE(child.waitForFinished(20000));
    // Reads what came after the signal; without it a second prompt would go unnoticed.
    out += child.readAllStandardOutput();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    EXPECT_EQ(out, "prompt\n") << "no second prompt";
    // The module began with its AP stopped, so a running one would mean that the interrupted Start
    // went through.
    EXPECT_FALSE(ApRuns(m));
    EXPECT_TRUE(WaitFor([&] { return debug_->Log(m).open == 0; }, 5000));
  }
}

// No module answers at the address: the start-up search asks for it three times, then the console
// shows "Search Specified device fail!" and ends once that is closed. A signal during either
// ends it as that message's OK does, with status 0.
TEST_F(ProcessTest, ASignalDuringTheStartupSearchOrItsMessageEndsTheConsoleAsExitDoes) {
  struct Case {
    const char* state;
    int sig;
  };
  for (const Case& c : {Case{"search", SIGTERM}, Case{"search", SIGINT}, Case{"search", SIGHUP},
                        Case{"message", SIGTERM}, Case{"message", SIGINT},
                        Case{"message", SIGHUP}}) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.sig));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(logs_.path());
    child.start(TRACEDESK_BIN, {"-I" + DottedText(testnet::InsideAddress(7)), "-P8000", "-F1"});
    ASSERT_TRUE(child.waitForStarted());
    const pid_t pid = pid_t(child.processId());
    auto running = [&] { return child.state() == QProcess::Running; };
    // The search is recognised by its open UDP socket. Watching running() as well keeps a child
    // that died from using up the whole 20 s.
    ASSERT_TRUE(WaitFor([&] { return testproc::HasUdpSocket(pid) || !running(); }, 20000));
    if (c.state == std::string("message")) {
      // The message counts as shown once the search's socket is gone and the main thread waits in
      // poll. Without the first condition the search itself could be taken for the message.
      ASSERT_TRUE(WaitFor([&] {
        return (!testproc::HasUdpSocket(pid) && testproc::MainThreadPolls(pid)) || !running();
      }, 20000));
    }
    // The signal must go to a live process, otherwise the case would test nothing.
    ASSERT_TRUE(running()) << child.readAllStandardError().toStdString();
    ::kill(pid, c.sig);
    // A child that hangs is killed and waited for, so that the next case starts without it.
    if (!child.waitForFinished(20000)) {
      ADD_FAILURE() << "the console did not end";
      child.kill();
      child.waitForFinished();
    }
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
  }
}

// A signal that came before the window exists ends the console as Exit does, without a search:
// no search list shows and nothing is sent, nor does the search of a module named on the command
// line run.
TEST_F(ProcessTest, ASignalBeforeTheWindowExistsEndsTheConsoleWithoutASearch) {
  Add(KnownModule(8, testnet::InsideAddress(8)));  // a module that would answer
  const QString address = "-I" + DottedText(testnet::InsideAddress(8));
  struct Case {
    const char* name;
    QStringList args;
    int sig;
    const char* moment;
  };
  // Empty arguments stand for the start with the search list; the other two cases name the module,
  // once with -F1 and once with -F0.
  const Case cases[] = {{"search list", {}, SIGTERM, "application"},
                        {"search list", {}, SIGINT, "application-made"},
                        {"search list", {}, SIGHUP, "application-made"},
                        {"unicast", {address, "-P8000", "-F1"}, SIGINT, "application"},
                        {"broadcast", {address, "-P8000", "-F0"}, SIGHUP, "application-made"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.moment + " " + std::to_string(c.sig));
    // The simulator serves all the cases, so its record is emptied to make the count at the end
    // belong to this child alone.
    sim_->ClearRequests();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The signal is arranged through the child's environment, so this has to come before env is
    // handed to the process.
    testproc::SignalAt(env, c.sig, c.moment);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(logs_.path());
    child.start(TRACEDESK_BIN, c.args);
    ASSERT_TRUE(child.waitForStarted());
    if (!child.waitForFinished(20000)) {
      ADD_FAILURE() << "the console did not end";
      child.kill();
      child.waitForFinished();
    }
    if (child.exitStatus() != QProcess::NormalExit)
      ADD_FAILURE() << "ended by signal " << child.exitCode();
    else
      EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    // The simulator records what reaches it and has a module at this address, so an empty record
    // shows that no query got there.
    EXPECT_EQ(sim_->Requests().size(), 0u) << "a search was sent";
  }
}

}  // namespace
