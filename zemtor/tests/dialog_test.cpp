// The monitor dialog driven as a user drives it, against snmpd on loopback.
#include "zemtor_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/unique_fd.h"
#include <cstring>
#include <limits>
#include <QElapsedTimer>

#include "address_history.h"
#include "captured_messages.h"
#include "snmpd_agent.h"
#include "testing/small_tmpfs.h"

namespace {

using zemtor::test::SnmpdAgent;

// Prefix of the unit's objects; the tests append group, item and the final 0, so "4.1.0" is polled
// object 20, U +32V.
const char kUnit[] = "1.3.6.1.4.1.47.2.";

// Lines end in bare line feeds because the text is read back from a QPlainTextEdit, which returns
// a line feed for the CR LF that VoltageText writes.
const char kHealthyVoltages[] =
    "Ureceiver\t\t\t= 11.9 V\nUtransmitter\t\t= 27.8 V\nVoltage AGC\t\t= 1.23 V\n"
    "Attenuation\t\t= 12.5 dB\n\nU +32V\t\t\t= 28.0 V\nU +12V\t\t\t= 12.1 V\n"
    "U +9V\t\t\t= 9.0 V\nU -12V\t\t\t= -12.0 V\nU +5V\t\t\t= 5.0 V\n"
    "U +3.3V\t\t\t= 3.3 V\nU +5VSB\t\t\t= 5.0 V\nTotal Consumtion\t\t= 123 mA";

// Gives each test its own folder, INI file and agent, so no history or setting carries over. The
// message capture lives in the fixture and the dialog in the test body, so the capture is in place
// before the dialog opens and until after it is gone.
class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent.Running()) << agent.Error();
    agent.PutUnitDefaults();
    ini_path = dir.filePath("zemtor.INI");
    // The settings are written to the file when this object goes out of scope, at the latest,
    // which is before a test opens the dialog on the same path.
    QSettings ini(ini_path, QSettings::IniFormat);
    ini.setValue("Main/ip0", "127.0.0.1");
    ini.setValue("Main/port", agent.Port());
    ini.setValue("Main/community", SnmpdAgent::kCommunity);
  }

  // The dialog takes its port, history and community from the INI file as it opens, so a test that
  // changes them there must do so before this call.
  std::unique_ptr<CZemtorDlg> Open() {
    auto dlg = std::make_unique<CZemtorDlg>(ini_path);
    dlg->show();
    return dlg;
  }

  static QString Text(const QPlainTextEdit* view) { return view->toPlainText(); }

  // The requests run on the dialog's worker: waits until their results have been applied.
  static void Settle(CZemtorDlg& dlg) {
    // qWait runs the event loop between checks, which the results need to reach the dialog. The
    // ten seconds bound the wait, so a stuck request fails the test instead of hanging it.
    QElapsedTimer waited;
    waited.start();
    while (dlg.Busy() && waited.elapsed() < 10000) QTest::qWait(5);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_FALSE(dlg.Busy()) << "a request is still in hand";
  }
  // One tick, and its result.
  static void Tick(CZemtorDlg& dlg) {
    // Calls the tick directly, so the tests do not depend on when the timer fires.
    dlg.UpdateReadings();
    Settle(dlg);
  }

  // Taking the accessor as a member pointer lets one loop read both rows of boxes, switches and
  // alarms, in index order.
  static std::vector<bool> Checked(CZemtorDlg& dlg, QCheckBox* (CZemtorDlg::*box)(int) const) {
    std::vector<bool> states;
    for (int i = 0; i < 6; ++i) states.push_back((dlg.*box)(i)->isChecked());
    return states;
  }

  QTemporaryDir dir;
  QString ini_path;
  zemtor::test::CapturedMessages messages;
  SnmpdAgent agent;
};

TEST_F(DialogTest, StartShowsTheScaledReadingsAndSwitches) {
  auto dlg = Open();
  EXPECT_EQ(dlg->windowTitle(), "Zemtor v2008U");
  // The community acts as a password in SNMP, so the field must not show it.
  EXPECT_EQ(dlg->CommunityEdit()->echoMode(), QLineEdit::Password);
  QTest::mouseClick(dlg->Button("Start"), Qt::LeftButton);
  Settle(*dlg);
  EXPECT_TRUE(dlg->IsRunning());
  EXPECT_EQ(Text(dlg->TemperatureView()),
            "Temperature Sensor 1\t= 23.5 deg\nTemperature Sensor 2\t= -5.2 deg\n"
            "Temperature Sensor 3\t= 41.0 deg");
  EXPECT_EQ(Text(dlg->VoltageView()), kHealthyVoltages);
  EXPECT_EQ(Checked(*dlg, &CZemtorDlg::SwitchBox),
            (std::vector<bool>{true, false, false, true, false, false}));
  EXPECT_EQ(Checked(*dlg, &CZemtorDlg::AlarmBox), std::vector<bool>(6, false));
  // The log choice is locked while polling runs and is free again after Stop.
  EXPECT_FALSE(dlg->LogCheck()->isEnabled());
  QTest::mouseClick(dlg->Button("Stop"), Qt::LeftButton);
  EXPECT_FALSE(dlg->IsRunning());
  EXPECT_TRUE(dlg->LogCheck()->isEnabled());
  EXPECT_TRUE(messages.texts.empty());
}

// An alarm is set by a reading out of limits and stays when the reading returns to normal. The
// test then clears the alarms in both possible ways, with the R button and with a tick that fails.
TEST_F(DialogTest, AlarmsLatchUntilResetOrAFailedTick) {
  auto dlg = Open();
  dlg->IntervalEdit()->setText("3600000");  // the test ticks by hand
  dlg->OnStart();
  Settle(*dlg);
  agent.Put(std::string(kUnit) + "4.1.0", "integer", "35001");  // U +32V 1 mV above its maximum
  agent.Put(std::string(kUnit) + "4.4.0", "integer", "7999");   // U -12V below its minimum
  Tick(*dlg);
  EXPECT_EQ(Checked(*dlg, &CZemtorDlg::AlarmBox),
            (std::vector<bool>{true, false, false, true, false, false}));

  agent.Put(std::string(kUnit) + "4.1.0", "integer", "30000");
  agent.Put(std::string(kUnit) + "4.4.0", "integer", "12000");
  // Both voltages are back within their limits, yet the boxes must stay checked, so a short
  // excursion is not missed.
  Tick(*dlg);
  EXPECT_EQ(Checked(*dlg, &CZemtorDlg::AlarmBox),
            (std::vector<bool>{true, false, false, true, false, false}));
  QTest::mouseClick(dlg->Button("R"), Qt::LeftButton);
  EXPECT_EQ(Checked(*dlg, &CZemtorDlg::AlarmBox), std::vector<bool>(6, false));

  // One below the 2500 minimum of U +3.3V. Item 6 of group 4 is reading 25, which is alarm 5.
  agent.Put(std::string(kUnit) + "4.6.0", "integer", "2499");
  Tick(*dlg);
  EXPECT_TRUE(dlg->AlarmBox(5)->isChecked());
  // One object the agent does not know fails the whole tick.
  agent.Remove(std::string(kUnit) + "3.5.0");
  // The removed object is reading 19, in a different request group from the temperatures, yet the
  // temperature view must lose its values too.
  Tick(*dlg);
  EXPECT_EQ(Text(dlg->TemperatureView()), "NO CONNECTION");
  EXPECT_EQ(Text(dlg->VoltageView()), "NO CONNECTION");
  EXPECT_EQ(Checked(*dlg, &CZemtorDlg::AlarmBox), std::vector<bool>(6, false));
  EXPECT_EQ(Checked(*dlg, &CZemtorDlg::SwitchBox), std::vector<bool>(6, false));
  EXPECT_TRUE(dlg->IsRunning()) << "polling goes on";
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(DialogTest, LogGetsTheHeaderAtStartAndALinePerTick) {
  auto dlg = Open();
  // Get loads the eight ID texts that the log header prints, so it comes before Start here.
  QTest::mouseClick(dlg->Button("Get"), Qt::LeftButton);
  Settle(*dlg);
  EXPECT_EQ(Text(dlg->IdentificationView()),
            "Unit ID 1\nUnit ID 2\nUnit ID 3\nUnit ID 4\nUnit ID 5\nUnit ID 6\nUnit ID 7\n"
            "Unit ID 8");
  const QString log = dir.filePath("unit.log");
  dlg->LogCheck()->setChecked(true);
  dlg->LogFileEdit()->setText(log);
  // An hour between ticks keeps the timer out of the way, so the log holds exactly the line from
  // Start and the one from the tick by hand.
  dlg->IntervalEdit()->setText("3600000");
  dlg->OnStart();
  Settle(*dlg);
  // Removes the first temperature, reading 12, so that the second tick fails and logs no values.
  agent.Remove(std::string(kUnit) + "2.2.0");
  Tick(*dlg);
  dlg->OnStop();

  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromLatin1(file.readAll());
  // LogHeader writes bare line feeds, but the file must hold CR LF, as the expected text does.
  const QString header =
      "ID1=Unit ID 1\r\nID2=Unit ID 2\r\nID3=Unit ID 3\r\nID4=Unit ID 4\r\nID5=Unit ID 5\r\n"
      "ID6=Unit ID 6\r\nID7=Unit ID 7\r\nID8=Unit ID 8\r\n\r\n\r\n"
      "Time             \tTS1\tTS2\tTS3\tURE\tUTR\tUAG\tATT\tHUM\tU32V\tU+12V\tU+9V\tU-12V\t"
      "U+5V\tU+3.3V\tU+5VSB\tCurr\tONP\tFAN\tON1\tHI1\tSW1\tSW2\r\n";
  ASSERT_TRUE(text.startsWith(header)) << text.toStdString();
  const QStringList lines = text.mid(header.size()).split("\r\n");
  // Two lines that each end in CR LF split into three parts, the last one empty.
  ASSERT_EQ(lines.size(), 3) << text.toStdString();
  const QRegularExpression stamp(R"(^\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\t)");
  EXPECT_TRUE(stamp.match(lines[0]).hasMatch());
  // The stamp is 17 characters and a tab, so the readings begin at position 18. U -12V stands here
  // as 12.0, without the sign it has in the voltage view.
  EXPECT_EQ(lines[0].mid(18),
            "23.5\t-5.2\t41.0\t11.9\t27.8\t1.23\t12.5\t45\t28.0\t12.1\t9.0\t12.0\t5.0\t3.3\t"
            "5.0\t123\t1\t0\t0\t1\t0\t0");
  EXPECT_TRUE(stamp.match(lines[1]).hasMatch());
  EXPECT_EQ(lines[1].mid(18), "NO CONNECTION");
  EXPECT_EQ(lines[2], "");
}

// The texts the window shows that hold `part`.
int Shown(const QWidget& window, const QString& part) {
  int n = 0;
  // Each label that contains the text adds one, so a result of 1 means that one label shows it.
  for (const QLabel* label : window.findChildren<QLabel*>()) n += label->text().contains(part);
  return n;
}

// Lines that a full disk refuses are lost with a word in the window, once, and polling goes on.
TEST_F(DialogTest, ALogOnAFullDiskSaysSoOnceAndPollingGoesOn) {
  testfs::SmallTmpfs disk;
  ASSERT_FALSE(disk.path().empty()) << disk.error();
  // The disk is filled before the dialog opens, so the very first log write already meets a full
  // disk.
  ASSERT_TRUE(disk.Fill());
  auto dlg = Open();
  dlg->LogCheck()->setChecked(true);
  dlg->LogFileEdit()->setText(QString::fromStdString(disk.path() + "/unit.log"));
  dlg->IntervalEdit()->setText("3600000");
  // Takes the reason from the system, as the window does, so the comparison does not depend on a
  // fixed wording.
  const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
  // The zero before Start shows that the count of 1 after it comes from the failed write.
  EXPECT_EQ(Shown(*dlg, full), 0);
  dlg->OnStart();
  Settle(*dlg);
  EXPECT_EQ(Shown(*dlg, full), 1);
  // Changed after the disk filled up, so the alarm below proves that a new reading arrived and not
  // just that an old one stayed.
  agent.Put(std::string(kUnit) + "4.1.0", "integer", "35001");
  Tick(*dlg);
  Tick(*dlg);
  EXPECT_TRUE(dlg->IsRunning());
  EXPECT_TRUE(dlg->AlarmBox(0)->isChecked()) << "the readings still arrive";
  // Two more ticks have lost their lines by now, and the notice must not have been repeated.
  EXPECT_EQ(Shown(*dlg, full), 1);
  EXPECT_TRUE(messages.texts.empty()) << "no box stops the polling";
  dlg->OnStop();
}

// A log file that cannot be opened is said so as a full disk is: the reason, once, polling going
// on. (A read-only folder gives its reason in MonitorLog.AFileThatCannotBeOpenedSaysWhy: as root
// that needs another user, and the dialog's worker does not live in a forked child.)
TEST_F(DialogTest, ALogThatCannotBeOpenedSaysWhyOnceAndPollingGoesOn) {
  // Creates an empty regular file. Using it as a folder gives ENOTDIR, while the folder that does
  // not exist gives ENOENT.
  QFile(dir.filePath("plain")).open(QIODevice::WriteOnly);
  struct Case {
    const char* path;
    int error;
  };
  for (const Case& c : {Case{"missing/unit.log", ENOENT}, Case{"plain/unit.log", ENOTDIR}}) {
    SCOPED_TRACE(c.path);
    // A new dialog for each path, so the notice of the first case cannot be counted in the second.
    auto dlg = Open();
    dlg->LogCheck()->setChecked(true);
    dlg->LogFileEdit()->setText(dir.filePath(c.path));
    dlg->IntervalEdit()->setText("3600000");
    const QString reason = QString::fromLocal8Bit(std::strerror(c.error));
    dlg->OnStart();
    Settle(*dlg);
    EXPECT_EQ(Shown(*dlg, "Log not written: " + reason), 1);
    Tick(*dlg);
    Tick(*dlg);
    EXPECT_TRUE(dlg->IsRunning());
    EXPECT_TRUE(Text(dlg->TemperatureView()).contains("23.5")) << "the readings still arrive";
    EXPECT_EQ(Shown(*dlg, reason), 1);
    EXPECT_TRUE(messages.texts.empty()) << "no box stops the polling";
    dlg->OnStop();
  }
}

TEST_F(DialogTest, SetSwitchesTheOutputsAndReportsFailure) {
  auto dlg = Open();
  // Five of the six states differ from the agent's defaults, true, false, false, true, false,
  // false, so a Set that sends nothing cannot pass.
  const bool states[6] = {false, true, true, false, true, false};
  for (int i = 0; i < 6; ++i) dlg->SwitchBox(i)->setChecked(states[i]);
  QTest::mouseClick(dlg->Button("Set"), Qt::LeftButton);
  Settle(*dlg);
  for (int i = 0; i < 6; ++i) {
    // Asks the agent itself instead of the boxes. Items count from 1, so box 0 is object 5.1.0.
    EXPECT_EQ(agent.Get(std::string(kUnit) + "5." + std::to_string(i + 1) + ".0"),
              states[i] ? "1" : "0");
  }
  EXPECT_TRUE(messages.texts.empty());

  // Here the agent answers but refuses the write, which must read differently from no answer at
  // all.
  agent.SetReadOnly(true);
  dlg->SwitchBox(0)->setChecked(true);
  dlg->OnSet();
  Settle(*dlg);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_NE(messages.texts[0].find("Set failed"), std::string::npos) << messages.texts[0];
  // The first output still has the 0 from the Set before, so the refused request changed nothing.
  EXPECT_EQ(agent.Get(std::string(kUnit) + "5.1.0"), "0");

  messages.texts.clear();
  // An SNMP agent drops messages with a wrong community instead of answering them, so the dialog
  // can report only silence.
  dlg->CommunityEdit()->setText("not-the-community");
  dlg->OnSet();
  Settle(*dlg);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_NE(messages.texts[0].find("no answer"), std::string::npos) << messages.texts[0];
}

TEST_F(DialogTest, AnAddressThatDoesNotResolveAsksNoOne) {
  auto dlg = Open();
  // A successful Get comes first, so that there is an earlier agent to ask by mistake and old text
  // that must disappear.
  dlg->OnGet();
  Settle(*dlg);
  ASSERT_EQ(Text(dlg->IdentificationView()).split('\n').value(0), "Unit ID 1");

  dlg->AddressBox()->setEditText("");
  // A second command from inside the message box must not start another request.
  messages.texts.clear();
  // SetMessageSink returns the sink it replaces; installing an empty one first is how the test
  // gets hold of the capturing sink, to which the new one passes its messages on.
  ui::MessageSink capture = ui::SetMessageSink(nullptr);
  ui::SetMessageSink([&](const ui::Message& m) {
    dlg->OnGet();
    dlg->OnStart();
    return capture(m);
  });
  dlg->OnGet();
  Settle(*dlg);
  // The temporary sink refers to locals of this test, so it must be taken out before they go.
  ui::SetMessageSink(capture);
  // Exactly one message: had either nested command run, it would have failed on the same address
  // and added its own.
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Can't resolve hostname"});
  // Eight empty ID texts joined by seven line breaks.
  EXPECT_EQ(Text(dlg->IdentificationView()), "\n\n\n\n\n\n\n") << "the old agent was not asked";

  // Start with a name that does not resolve ends as Stop leaves the dialog, also when polling
  // was running before.
  dlg->AddressBox()->setEditText("127.0.0.1");
  // Polling has to be running before the address is emptied, so that the failed Start has
  // something to end.
  dlg->OnStart();
  Settle(*dlg);
  ASSERT_TRUE(dlg->IsRunning());
  dlg->AddressBox()->setEditText("");
  messages.texts.clear();
  dlg->OnStart();
  Settle(*dlg);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"Can't resolve hostname"});
  EXPECT_FALSE(dlg->IsRunning());
  EXPECT_TRUE(dlg->LogCheck()->isEnabled());
  const QString shown = Text(dlg->VoltageView());
  QTest::qWait(300);
  EXPECT_EQ(Text(dlg->VoltageView()), shown) << "no timer ticks on";
}

TEST_F(DialogTest, ASilentAgentNeitherFreezesTheWindowNorDelaysStop) {
  // A UDP socket on loopback that takes the requests and never answers.
  kit::UniqueFd silent(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(silent.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // Bound with port 0, the socket gets its port from the system; this reads it back for the INI
  // file.
  ASSERT_EQ(::getsockname(silent.get(), reinterpret_cast<sockaddr*>(&at), &size), 0);
  // The temporary object writes the new port out at the end of the statement, before the dialog
  // reads it.
  QSettings(ini_path, QSettings::IniFormat).setValue("Main/port", ntohs(at.sin_port));

  auto dlg = Open();
  int ticks = 0;
  QTimer ui_timer;
  QObject::connect(&ui_timer, &QTimer::timeout, [&ticks] { ++ticks; });
  // In one second a 20 ms timer can fire about 50 times. Asking for 25 leaves room for a slow
  // machine, while a blocked window would stay far below it.
  ui_timer.start(20);
  dlg->OnStart();
  QTest::qWait(1000);
  EXPECT_GE(ticks, 25) << "the window kept its events flowing while the agent was silent";
  EXPECT_TRUE(dlg->IsRunning());
  // The first request must still be waiting, or the Stop below would have nothing to cut short.
  EXPECT_TRUE(dlg->Busy());

  // Taken before Stop, so that a late result, or a late report of no connection, would show as a
  // change.
  const QString shown = Text(dlg->VoltageView());
  QElapsedTimer stop;
  stop.start();
  dlg->OnStop();
  EXPECT_FALSE(dlg->IsRunning());
  while (dlg->Busy() && stop.elapsed() < 2000) QTest::qWait(5);
  // The loop above allows two seconds, so a slow Stop is reported with its measured time instead
  // of hanging the test.
  EXPECT_LT(stop.elapsed(), 100) << "the request in hand ended with Stop";
  // Keeps the event loop running well after Stop, to give a late result the chance to arrive.
  QTest::qWait(2500);
  EXPECT_EQ(Text(dlg->VoltageView()), shown) << "nothing arrived after Stop";
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(DialogTest, TheAddressAskedIsTheTextTyped) {
  // A history entry that the typed text is a prefix of must not complete it.
  QSettings(ini_path, QSettings::IniFormat).setValue("Main/ip0", "127.0.0.15");
  auto dlg = Open();
  dlg->activateWindow();
  // The line edit gets the keyboard focus only in an active window, and the test needs it there to
  // type as a user would.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
  // The box opens with the first history entry as its text, which would otherwise stand in front
  // of the typed characters.
  dlg->AddressBox()->lineEdit()->clear();
  dlg->AddressBox()->lineEdit()->setFocus();
  QTest::keyClicks(dlg->AddressBox()->lineEdit(), "127.0.0.1");
  // Completion from the history would have turned this into 127.0.0.15.
  EXPECT_EQ(dlg->AddressBox()->currentText(), "127.0.0.1");
  dlg->OnGet();
  Settle(*dlg);
  EXPECT_EQ(Text(dlg->IdentificationView()).split('\n').value(0), "Unit ID 1");
}

// Text that is not a number counts like 0 and is raised to 10, as are negative and small values.
// Spaces around a number do not matter. Numbers beyond the int range end at its maximum, including
// the one too long for 64 bits.
TEST_F(DialogTest, IntervalIsRaisedToTenMillisecondsAndKeptWithinTheTimersRange) {
  auto dlg = Open();
  EXPECT_EQ(dlg->IntervalEdit()->text(), "1000");
  const int slowest = std::numeric_limits<int>::max();
  const std::pair<QString, int> cases[] = {
      {"500", 500},   {"0", 10},   {"abc", 10},  {"", 10}, {"5", 10}, {"-20", 10}, {" 250 ", 250},
      {"99999999999", slowest}, {"99999999999999999999999", slowest}, {"2147483647", slowest}};
  for (const auto& [text, ms] : cases) {
    dlg->IntervalEdit()->setText(text);
    EXPECT_EQ(dlg->PollInterval(), ms) << text.toStdString();
  }
}

TEST_F(DialogTest, HistoryAndCommunityComeFromTheIniAndTheHistoryGoesBack) {
  {
    // The block ends the life of this object, so its changes are in the file before the dialog
    // opens.
    QSettings ini(ini_path, QSettings::IniFormat);
    // An empty entry in the middle is skipped and does not end the list: ip2 and ip3 must still be
    // read.
    ini.setValue("Main/ip1", "");
    ini.setValue("Main/ip2", "unit.lan");
    ini.setValue("Main/ip3", "old.lan");
    // Without a stored community the dialog falls back to "public".
    ini.remove("Main/community");
  }
  auto dlg = Open();
  EXPECT_EQ(dlg->CommunityEdit()->text(), "public");
  EXPECT_EQ(zemtor::HistoryItems(*dlg->AddressBox()),
            (QStringList{"127.0.0.1", "unit.lan", "old.lan"}));
  EXPECT_EQ(dlg->AddressBox()->currentText(), "127.0.0.1");

  // Drops old.lan, so that after one new address the list has three entries and ip3 lies past its
  // end.
  dlg->AddressBox()->removeItem(2);
  dlg->AddressBox()->setEditText("10.1.1.1");
  zemtor::RememberAddress(*dlg->AddressBox());
  QTest::keyClick(dlg->AddressBox(), Qt::Key_Return);  // Enter ends the dialog like Exit
  EXPECT_FALSE(dlg->isVisible());

  // Read only after the dialog has closed, since closing is what writes the history back.
  QSettings ini(ini_path, QSettings::IniFormat);
  EXPECT_EQ(ini.value("Main/ip0").toString(), "10.1.1.1");
  EXPECT_EQ(ini.value("Main/ip1").toString(), "127.0.0.1");
  EXPECT_EQ(ini.value("Main/ip2").toString(), "unit.lan");
  EXPECT_EQ(ini.value("Main/ip3").toString(), "old.lan") << "keys past the list stay";
}

TEST_F(DialogTest, MinimisingWithoutATrayKeepsTheWindow) {
  // The macro returns from the test, because with a tray the window may behave differently when
  // minimised.
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a tray exists here";
  auto dlg = Open();
  dlg->showMinimized();
  // Lets the dialog handle the change of window state before its visibility is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(dlg->isVisible());
}

}  // namespace
