// Setup, the password rule of Start and Stop, and a module that stops answering.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "console_dialogs.h"
#include "console_fixture.h"

namespace {

using namespace std::chrono_literals;

class CommandsTest : public ConsoleFixture {};

// A module in Developing mode whose AP is stopped and whose password is `password`.
modsim::ModuleConfig StoppedWithPassword(int n, uint32_t address, const std::string& password) {
  modsim::ModuleConfig config = KnownModule(n, address);
  config.settings.environment_mode = 1;
  config.settings.ap_running = false;
  config.settings.kernel_flags = 1;
  config.settings.password = password;
  return config;
}

TEST_F(CommandsTest, SetupTakesTheNameAtOnceAndKeepsTheDialogOpenForPeriodZero) {
  MessageLog messages;
  Add(KnownModule(1, testnet::InsideAddress(0)));
  ASSERT_TRUE(Open(testnet::InsideAddress(0)));
  EXPECT_EQ(form_->StatusForm->windowTitle(), "Connect");
  WhenModal<TSetupCfgDlg>([&](TSetupCfgDlg* d) {
    EXPECT_EQ(d->logname->text(), "TVN");
    EXPECT_EQ(d->Flashtime->text(), "1");
    d->logname->setText("RUN");
    d->Flashtime->setText("0");
    d->OKBtnClick();
    EXPECT_TRUE(d->isVisible()) << "a period of 0 keeps the dialog open";
    EXPECT_EQ(form_->LogBaseName(), "RUN");
    d->Flashtime->setText("3");
    d->OKBtnClick();
  });
  form_->MSetupClick();
  EXPECT_EQ(messages.Texts(), QStringList{"Invalid status info refresh time!"});
  EXPECT_EQ(form_->RefreshPeriod(), 3);
  EXPECT_EQ(form_->StatTime->interval(), 3000);
  EXPECT_TRUE(form_->StatTime->isActive());
  form_->MStartLogClick();
  EXPECT_EQ(form_->LogPath(), logs_.path() + "/RUN1.log");
}

TEST_F(CommandsTest, ARefusedPeriodIsNeverKept) {
  MessageLog messages;
  Add(KnownModule(4, testnet::InsideAddress(3)));
  ASSERT_TRUE(Open(testnet::InsideAddress(3)));
  ASSERT_TRUE(Settle());
  WhenModal<TSetupCfgDlg>([&](TSetupCfgDlg* d) {
    d->Flashtime->setText("0");
    d->OKBtnClick();
    EXPECT_TRUE(d->isVisible());
    d->CancelBtnClick();
  });
  form_->MSetupClick();
  EXPECT_EQ(messages.Texts(), QStringList{"Invalid status info refresh time!"});
  EXPECT_EQ(form_->RefreshPeriod(), 1);
  // The next restart of the status timer (here: Download AP's file dialog cancelled).
  CancellingModal<QFileDialog>([&] { form_->MDownloadAPClick(); });
  EXPECT_TRUE(form_->StatTime->isActive());
  EXPECT_EQ(form_->StatTime->interval(), 1000);
}

TEST_F(CommandsTest, APasswordIsAskedOnceAndAgainAfterAFailedLogin) {
  MessageLog messages;
  modsim::ModuleConfig config = StoppedWithPassword(2, testnet::InsideAddress(1), "secret");
  config.settings.name = "<i>Pump</i>";
  const int m = Add(config);
  ASSERT_TRUE(Open(testnet::InsideAddress(1)));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(form_->windowTitle(), "TQSDK Debugger - <i>Pump</i>(10.77.1.2)");

  int prompts = 0;
  WhenModal<TPasswordDlg>([&](TPasswordDlg* d) {
    ++prompts;
    EXPECT_EQ(d->ServerStatic->text(), "<i>Pump</i>");
    EXPECT_EQ(d->ServerStatic->textFormat(), Qt::PlainText);
    d->Password->setText("wrong");
    d->accept();
  });
  form_->MManualStartClick();
  ASSERT_TRUE(WaitFor([&] { return !messages.messages.empty() && form_->Idle(); }));
  EXPECT_TRUE(messages.Texts().first().startsWith("IP: 10.77.1.2\nLogin fail! Error code: "));
  EXPECT_FALSE(form_->State() & Connected);
  EXPECT_FALSE(ApRuns(m));

  messages.messages.clear();
  WhenModal<TPasswordDlg>([&](TPasswordDlg* d) {
    ++prompts;
    d->Password->setText("secret");
    d->accept();
  });
  form_->MManualStartClick();
  ASSERT_TRUE(WaitFor([&] { return (form_->State() & ApRunning) != 0 && form_->Idle(); }));
  EXPECT_TRUE(ApRuns(m));
  // The cached password serves the Stop without asking.
  auto unexpected = WhenModal<TPasswordDlg>([&](TPasswordDlg* d) {
    ADD_FAILURE() << "asked again";
    d->reject();
  });
  form_->MManualStopClick();
  ASSERT_TRUE(WaitFor([&] { return (form_->State() & ApStopped) != 0 && form_->Idle(); }));
  *unexpected = false;
  EXPECT_FALSE(ApRuns(m));
  EXPECT_EQ(prompts, 2);
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
}

TEST_F(CommandsTest, ThePromptRefusesCharactersWithoutALatin1Byte) {
  // "\u20AC" has no Latin-1 byte and would go out as "?"; "\xE9" is one byte and logs in.
  MessageLog messages;
  const int m = Add(StoppedWithPassword(5, testnet::InsideAddress(4), "s\xE9" "cret"));
  ASSERT_TRUE(Open(testnet::InsideAddress(4)));
  ASSERT_TRUE(Settle());
  bool stayed_open = false;
  WhenModal<TPasswordDlg>([&](TPasswordDlg* d) {
    QPushButton* ok = nullptr;
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->text() == "OK") ok = b;
    ASSERT_NE(ok, nullptr);
    d->Password->setText(QString::fromUtf8("s\u20ACcret"));
    ok->click();
    stayed_open = d->isVisible();
    d->Password->setText(QString::fromLatin1("s\xE9" "cret"));
    ok->click();
  });
  form_->MManualStartClick();
  ASSERT_TRUE(WaitFor([&] { return (form_->State() & ApRunning) != 0 && form_->Idle(); }));
  EXPECT_TRUE(stayed_open);
  EXPECT_EQ(messages.Texts(), QStringList{"The password can hold Latin-1 characters only."});
  EXPECT_TRUE(ApRuns(m));
}

TEST_F(CommandsTest, ASilentModuleKeepsTheWindowTickingAndClosingLeavesNoThread) {
  MessageLog messages;
  const int m = Add(KnownModule(3, testnet::InsideAddress(2)));
  ASSERT_TRUE(Open(testnet::InsideAddress(2)));
  ASSERT_TRUE(Settle());
  modsim::Behaviour silent;
  silent.silent = true;
  sim_->SetBehaviour(m, silent);
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  tick.start(20);
  // Status runs and AP polls now wait for answers that never come, on their workers.
  ASSERT_TRUE(WaitFor([&] { return !form_->Idle(); }, 3000));
  WaitFor([] { return false; }, 1500);
  // A query of a silent module waits its five sends of a second; a UI thread that waited on one
  // would stop ticking for seconds, far past what a loaded machine delays a 20 ms tick.
  EXPECT_LT(longest, 1000);
  form_->close();
  ASSERT_TRUE(WaitFor([&] { return ended_; }, 30000));
  EXPECT_TRUE(form_->Idle());
}

}  // namespace
