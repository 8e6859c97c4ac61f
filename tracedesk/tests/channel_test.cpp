// The debug channel and the log, with the console against simulated modules.
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <thread>

#include "console_fixture.h"

namespace {

using namespace std::chrono_literals;

// Adds nothing to the fixture but a suite name. The tests drive both ends: form_ is the console
// under test, debug_ plays the module's side of the channel, and WaitFor bridges the time until
// the one has reacted to the other.
class ChannelTest : public ConsoleFixture {};

TEST_F(ChannelTest, RunningModuleTextArrivesAsLinesAndTheMemoClearsAtItsLimit) {
  MessageLog messages;
  const int m = Add(KnownModule(1, testnet::InsideAddress(0)));
  ASSERT_TRUE(Open(testnet::InsideAddress(0)));
  EXPECT_TRUE(form_->State() & ApRunning);
  EXPECT_TRUE(form_->State() & Connected);
  EXPECT_EQ(form_->ChannelState(), "Open");
  EXPECT_EQ(form_->windowTitle(), "TQSDK Debugger - Module 1(10.77.1.1)");

  debug_->Send(m, "abc\ndef");
  ASSERT_TRUE(WaitFor([&] { return form_->MemoText() == "abc\ndef"; }));
  // The length is given because the text holds a NUL, which would end a plain literal. The memo
  // drops the CR and the NUL, shows "<b>" as it is, and joins "gh" to the unfinished line "def".
  debug_->Send(m, std::string("gh\r\n<b>\0z\n", 10));
  ASSERT_TRUE(WaitFor([&] { return form_->MemoText() == "abc\ndefgh\n<b>z\n"; }))
      << form_->MemoText().toStdString();

  // 34,900 characters, then 200 more: the memo is cleared before they are added.
  std::string filler(99, 'x');
  filler += '\n';
  for (int i = 0; i < 349; ++i) debug_->Send(m, filler);
  // The memo holds 15 characters before the filler, so 349 lines of 100 bring it to 34,915; the
  // 200 that follow would make 35,115, past the 35,000 checked below.
  ASSERT_TRUE(WaitFor([&] { return form_->MemoText().size() >= 34900 - 14; }));
  debug_->Send(m, std::string(200, 'y'));
  ASSERT_TRUE(WaitFor([&] { return form_->MemoText().endsWith(QString(200, 'y')); }));
  EXPECT_LT(form_->MemoText().size(), 35000);
  EXPECT_EQ(debug_->Log(m).bytes_received, 0u) << "nothing is ever sent on the channel";
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
}

TEST_F(ChannelTest, DevelopingStartAndStopRunTheApAndTheChannel) {
  MessageLog messages;
  modsim::ModuleConfig config = KnownModule(2, testnet::InsideAddress(1));
  // With this mode and a stopped AP the console opens without starting anything, so the Start and
  // Stop commands can be tested from rest.
  config.settings.environment_mode = 1;
  config.settings.ap_running = false;
  const int m = Add(config);
  ASSERT_TRUE(Open(testnet::InsideAddress(1)));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(form_->State() & (ApRunning | Connected), 0);
  EXPECT_TRUE(form_->MManualStart->isEnabled());
  EXPECT_FALSE(form_->MManualStop->isEnabled());

  form_->MManualStartClick();
  ASSERT_TRUE(WaitFor([&] { return (form_->State() & ApRunning) != 0; }));
  EXPECT_TRUE(ApRuns(m));
  debug_->Send(m, "started\n");
  ASSERT_TRUE(WaitFor([&] { return form_->MemoText() == "started\n"; }));
  ASSERT_TRUE(WaitFor([&] { return form_->MManualStop->isEnabled(); }));

  form_->MManualStopClick();
  // Waits for Idle as well, since the checks below look at the channel after the whole stop has
  // run, not just at the first state change.
  ASSERT_TRUE(WaitFor([&] { return (form_->State() & ApStopped) != 0 && form_->Idle(); }));
  EXPECT_FALSE(ApRuns(m));
  EXPECT_FALSE(form_->State() & Connected);
  EXPECT_EQ(debug_->Log(m).open, 0);
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();

  // Closing after a Start stops the AP again (Developing mode).
  form_->MManualStartClick();
  ASSERT_TRUE(WaitFor([&] { return (form_->State() & ApRunning) != 0; }));
  form_->close();
  ASSERT_TRUE(WaitFor([&] { return ended_; }));
  EXPECT_FALSE(ApRuns(m));
}

TEST_F(ChannelTest, AnApThatStopsByItselfClosesTheChannel) {
  const int m = Add(KnownModule(3, testnet::InsideAddress(2)));
  ASSERT_TRUE(Open(testnet::InsideAddress(2)));
  // Changes the module behind the console's back: no Stop is clicked, so the console has to notice
  // the stopped AP itself.
  Change(m, [](modsim::Settings& s) { s.ap_running = false; });
  ASSERT_TRUE(WaitFor([&] { return (form_->State() & ApStopped) != 0; }));
  // The channel closes some time after the state has changed, hence a wait of its own.
  ASSERT_TRUE(WaitFor([&] { return !(form_->State() & Connected); }, 3000));
  EXPECT_TRUE(form_->MManualStart->isEnabled());
  EXPECT_FALSE(form_->MManualStop->isEnabled());
}

TEST_F(ChannelTest, ADropWhileRunningMakesANewConnectionAndTheTextGoesOn) {
  MessageLog messages;
  const int m = Add(KnownModule(4, testnet::InsideAddress(3)));
  ASSERT_TRUE(Open(testnet::InsideAddress(3)));
  debug_->Send(m, "one\n");
  ASSERT_TRUE(WaitFor([&] { return form_->MemoText() == "one\n"; }));
  debug_->Close(m);
  // The second connection is awaited first, because ChannelState may still read "Open" for the
  // dropped one.
  ASSERT_TRUE(WaitFor([&] { return debug_->Log(m).connections >= 2; }));
  ASSERT_TRUE(WaitFor([&] { return form_->ChannelState() == "Open"; }));
  debug_->Send(m, "two\n");
  ASSERT_TRUE(WaitFor([&] { return form_->MemoText() == "one\ntwo\n"; }));
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();

  // While nothing arrives the reader waits in poll: its CPU time stays near zero.
  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  // A condition that never holds turns WaitFor into a plain pause.
  WaitFor([] { return false; }, 500);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  // The nanosecond difference may be negative and the sum still holds: from 3.9 s to 4.1 s it is 1
  // - 0.8 = 0.2. The clock counts all threads of the process, so a reader spinning through the
  // pause would show up here.
  const double used = double(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_LT(used, 0.4);
}

TEST_F(ChannelTest, ARefusedModuleOutsideTheSubnetLeavesNoEntries) {
  MessageLog messages;
  modsim::ModuleConfig config = KnownModule(5, testnet::OutsideAddress(0));
  config.settings.environment_mode = 1;
  config.settings.ap_running = false;
  config.settings.interfaces[1].netmask = testnet::Ipv4(255, 255, 255, 0);
  const int m = Add(config);
  ASSERT_TRUE(Open(testnet::OutsideAddress(0), 0));
  ASSERT_TRUE(Settle());
  // Refusal starts only after the module is attached, so the channel's connect is what fails, not
  // the opening.
  debug_->Refuse(m, true);
  form_->MManualStartClick();
  ASSERT_TRUE(WaitFor([&] { return form_->StatusForm->isVisible(); }, 2000));
  // The long limit leaves room for the console to give up connecting by itself.
  ASSERT_TRUE(WaitFor([&] { return !messages.messages.empty(); }, 30000));
  EXPECT_EQ(messages.Texts(), QStringList{"Connect to device fail!"});
  EXPECT_FALSE(form_->StatusForm->isVisible());
  // A start whose channel could not be opened must not leave the AP running.
  EXPECT_FALSE(ApRuns(m));
  // Both listings are filtered by protocol 166 and have to be empty, so no route or neighbour
  // entry under that number outlives the failed connect.
  EXPECT_EQ(net_.Ip(testnet::Side::kPc, "-4 route show proto 166").output, "");
  EXPECT_EQ(net_.Ip(testnet::Side::kPc, "-4 neigh show proto 166").output, "");
}

TEST_F(ChannelTest, ClosingMidConnectLeavesNoThread) {
  modsim::ModuleConfig config = KnownModule(6, testnet::InsideAddress(4));
  config.settings.environment_mode = 1;
  config.settings.ap_running = false;
  const int m = Add(config);
  ASSERT_TRUE(Open(testnet::InsideAddress(4)));
  ASSERT_TRUE(Settle());
  // The module starts to listen only after 60 seconds, so the connect is still under way when the
  // window closes.
  debug_->ListenAfter(m, 60s);
  form_->MManualStartClick();
  ASSERT_TRUE(WaitFor([&] { return form_->StatusForm->isVisible(); }, 2000));
  WaitFor([] { return false; }, 300);
  const auto start = std::chrono::steady_clock::now();
  form_->close();
  ASSERT_TRUE(WaitFor([&] { return ended_; }));
  EXPECT_TRUE(form_->Idle());
  // Well under the 60 seconds: closing has to break off the connect rather than wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(ChannelTest, LogKeepsEveryByteAndIsSavedWhereTheUserChooses) {
  MessageLog messages;
  const int m = Add(KnownModule(7, testnet::InsideAddress(5)));
  ASSERT_TRUE(Open(testnet::InsideAddress(5)));
  {
    // Takes the name TVN1.log, so the console has to propose the next free one, TVN2.log.
    QFile f(logs_.path() + "/TVN1.log");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(form_->MStartLog->isEnabled());
  // Otherwise accepting a name that exists would raise a second question, which nothing here
  // answers.
  form_->SaveDialog->setOption(QFileDialog::DontConfirmOverwrite);
  form_->MStartLogClick();
  EXPECT_EQ(form_->LogPath(), logs_.path() + "/TVN2.log");
  EXPECT_TRUE(form_->Logbut->isVisible());
  EXPECT_FALSE(form_->MStartLog->isEnabled());
  debug_->Send(m, "a\r\nb\nc");
  ASSERT_TRUE(WaitFor([&] { return form_->MemoText() == "a\nb\nc"; }));
  ASSERT_TRUE(WaitFor([&] { return form_->PanelText() == "Logging now...."; }, 2000));

  // Saved elsewhere: the copy holds the bytes, the log goes, the panel returns to "Status".
  const QString saved = logs_.path() + "/saved.log";
  // Set up before the click, because MStopLogClick is what brings up the dialog.
  WhenModal<QFileDialog>([&](QFileDialog* d) {
    Choose(d, saved);
    // accept is protected in QFileDialog but public in QDialog; the call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(d)->accept();
  });
  form_->MStopLogClick();
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
  QFile copy(saved);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  // The log turns each LF into CR LF and keeps the CR that the memo drops, so "a\r\n" becomes
  // "a\r\r\n".
  EXPECT_EQ(copy.readAll(), "a\r\r\nb\r\nc");
  EXPECT_FALSE(QFile::exists(logs_.path() + "/TVN2.log"));
  EXPECT_EQ(form_->PanelText(), "Status");
  EXPECT_TRUE(form_->MStartLog->isEnabled());

  // Saved under the proposed name: it stays. Cancelled: it goes.
  form_->MStartLogClick();
  const QString proposed = form_->LogPath();
  // Accepted without choosing a name, so source and target are the same file, which must not be
  // deleted as the copied log was.
  WhenModal<QFileDialog>([&](QFileDialog* d) { static_cast<QDialog*>(d)->accept(); });
  form_->MStopLogClick();
  EXPECT_TRUE(QFile::exists(proposed));
  form_->MStartLogClick();
  const QString cancelled = form_->LogPath();
  WhenModal<QFileDialog>([&](QFileDialog* d) { static_cast<QDialog*>(d)->reject(); });
  form_->MStopLogClick();
  EXPECT_FALSE(QFile::exists(cancelled));

  // Unwritable target: the message, and the log stays.
  form_->MStartLogClick();
  const QString kept = form_->LogPath();
  WhenModal<QFileDialog>([&](QFileDialog* d) {
    // No file can be created directly in /proc, not even by root, so the copy fails whoever runs
    // the test.
    Choose(d, "/proc/x.log");
    static_cast<QDialog*>(d)->accept();
  });
  form_->MStopLogClick();
  EXPECT_TRUE(QFile::exists(kept));
  // The list was still empty after the first save, so this also shows that the later saves and the
  // cancel raised no message.
  EXPECT_EQ(messages.Texts(), QStringList{"Can't open file : /proc/x.log"});

  // Closing while logging writes all that the reader handed over.
  form_->MStartLogClick();
  const QString last = form_->LogPath();
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i) + "\n";
  debug_->Send(m, big);
  // Nothing pending means that the simulated module has passed on all its text; the pause after it
  // gives the reader time to take it in before the close.
  ASSERT_TRUE(WaitFor([&] { return debug_->Pending(m) == 0; }));
  WaitFor([] { return false; }, 200);
  form_->close();
  ASSERT_TRUE(WaitFor([&] { return ended_; }));
  QFile closed(last);
  ASSERT_TRUE(closed.open(QIODevice::ReadOnly));
  // The last of the 2000 lines proves that the tail of the text was written before the console
  // ended.
  EXPECT_TRUE(closed.readAll().endsWith("line 1999\r\n"));
}

TEST_F(ChannelTest, AFloodKeepsTheUiTickingAndItsMemoryBounded) {
  const int m = Add(KnownModule(8, testnet::InsideAddress(6)));
  ASSERT_TRUE(Open(testnet::InsideAddress(6)));
  debug_->Flood(m, true);
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    // Measures the longest gap between two ticks: a UI thread held up by incoming text delivers
    // its next tick late.
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  tick.start(20);
  WaitFor([] { return false; }, 1500);
  debug_->Flood(m, false);
  // Shows that the flood was real: over a million bytes is more than 28 times the memo's limit, so
  // the small memo below means something.
  EXPECT_GT(debug_->Log(m).bytes_sent, 1000000u);
  EXPECT_LT(longest, 500) << "the UI timer kept ticking";
  EXPECT_LT(form_->MemoText().size(), 35000);
}

}  // namespace
