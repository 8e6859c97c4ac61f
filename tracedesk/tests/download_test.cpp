// AP download from the console: the file check, the transfer, the report and the endings.
#include <sys/stat.h>

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "ap_download.h"
#include "console_dialogs.h"
#include "console_fixture.h"
#include "shared/file_type.h"

namespace {

using namespace std::chrono_literals;

// The tests go through the menu command, as a user does. Modal dialogs hold up the code that opens
// them, so each handler is registered with WhenModal before the click that leads to its dialog.
class DownloadTest : public ConsoleFixture {
 protected:
  // An AP file made by the binder from a small program.
  QString BindAp(const QString& name) {
    const QString program = logs_.path() + "/" + name + ".com";
    QFile com(program);
    EXPECT_TRUE(com.open(QIODevice::WriteOnly));
    com.write(QByteArray(3000, '\x90'));
    com.close();
    const QString ap = logs_.path() + "/" + name + ".ap";
    QProcess binder;
    // The name and the version come back in the device tree after a download: "newap" bound with
    // -V1.5 shows as "AP Name: newap..." and "Version: 1.5".
    binder.start(APBINDER_BIN, {"-S" + program, "-D" + ap, "-V1.5"});
    EXPECT_TRUE(binder.waitForFinished(20000));
    EXPECT_EQ(binder.exitCode(), 0) << binder.readAllStandardError().toStdString();
    return ap;
  }
  // Runs Download AP with the file chosen in its dialog.
  void Download(const QString& path) {
    WhenModal<QFileDialog>([path](QFileDialog* d) {
      Choose(d, path);
      // QFileDialog makes accept() protected; it is public in QDialog, hence the cast.
      static_cast<QDialog*>(d)->accept();
    });
    form_->MDownloadAPClick();
  }
  // The module, with the password "secret".
  int AddWithPassword(modsim::ModuleConfig config) {
    config.settings.kernel_flags = 1;
    config.settings.password = "secret";
    return Add(config);
  }
  // Reads a row below the second top-level item; the tests use child 0 for the AP name and child 1
  // for its version. The tree must be filled already, since a missing item comes back as a null
  // pointer.
  QString ApNode(int child) const {
    return form_->DeviceTreeView->topLevelItem(1)->child(child)->text(0);
  }
};

TEST_F(DownloadTest, RefusedFilesLeaveTheRefreshRunning) {
  MessageLog messages;
  Add(KnownModule(1, testnet::InsideAddress(0)));
  ASSERT_TRUE(Open(testnet::InsideAddress(0)));
  const QString mixed = logs_.path() + "/mixed.ap";
  QFile f(mixed);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The mark is in mixed case: the file that reaches the password prompt in process_test.cpp
  // starts with "AP".
  f.write("Ap and more");
  f.close();
  const QString pipe = logs_.path() + "/pipe.ap";
  // Opening a pipe for reading blocks until somebody writes to it, and nobody does here. The check
  // has to refuse it without such a wait, or the test would hang.
  ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
  for (const QString& path : {mixed, pipe}) {
    messages.messages.clear();
    Download(path);
    EXPECT_EQ(messages.Texts(), QStringList{"File type error!"}) << path.toStdString();
    EXPECT_TRUE(form_->StatTime->isActive());
  }
  // A folder cannot be chosen in the dialog; the check refuses it all the same.
  EXPECT_FALSE(CheckFileType(1, logs_.path().toLocal8Bit().constData()));
  // Cancelling the file dialog leaves it running too.
  WhenModal<QFileDialog>([](QFileDialog* d) { static_cast<QDialog*>(d)->reject(); });
  form_->MDownloadAPClick();
  EXPECT_TRUE(form_->StatTime->isActive());
}

TEST_F(DownloadTest, ASuccessfulDownloadReportsOkAndShowsTheNewAp) {
  MessageLog messages;
  const int m = Add(KnownModule(2, testnet::InsideAddress(1)));
  ASSERT_TRUE(Open(testnet::InsideAddress(1)));
  const QString ap = BindAp("newap");
  Download(ap);
  ASSERT_TRUE(WaitFor([&] { return form_->UpgRepDlg->isVisible(); }, 20000));
  QTreeWidgetItem* row = form_->UpgRepDlg->RepListView->topLevelItem(0);
  EXPECT_EQ(row->text(0), "Module 2");
  // InsideAddress counts from 0 and the last number of the address from 1, so index 1 is
  // 10.77.1.2.
  EXPECT_EQ(row->text(1), "10.77.1.2");
  EXPECT_EQ(row->text(2), "Ok");
  EXPECT_EQ(form_->ProgressDlg->ProgressBar->value(), 20);
  // The same button reads "Stop" while the transfer runs.
  EXPECT_EQ(form_->ProgressDlg->CancelBtn->text(), "Close");
  form_->UpgRepDlg->OKBtn->click();
  // Waits for the old name to go, not for the new one to come, so a wrong name fails in the next
  // check with its text shown instead of running into the timeout.
  ASSERT_TRUE(WaitFor([&] { return ApNode(0) != "AP Name: blink.exe" && form_->Idle(); }));
  EXPECT_TRUE(ApNode(0).startsWith("AP Name: newap")) << ApNode(0).toStdString();
  EXPECT_EQ(ApNode(1), "Version: 1.5");
  QFile file(ap);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const modsim::Bytes uploaded = sim_->GetModule(m).config.settings.uploads[8];
  // The upload must equal the whole bound file, byte for byte.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(uploaded.data()), qsizetype(uploaded.size())),
            bytes);
  // KnownModule starts with a running AP, so a stopped one here is the work of the download.
  EXPECT_FALSE(ApRuns(m)) << "the download stops the AP";
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
  EXPECT_FALSE(ended_);
}

TEST_F(DownloadTest, EveryWayOfClosingTheReportReattachesAndRestartsTheRefresh) {
  MessageLog messages;
  Add(KnownModule(6, testnet::InsideAddress(5)));
  ASSERT_TRUE(Open(testnet::InsideAddress(5)));
  ASSERT_TRUE(Settle());
  // Each name is also the name of the AP file bound for that pass. The tree must therefore show
  // "escape" and then "closebox", and the second pass cannot succeed on what the first one left
  // behind.
  const std::vector<std::pair<QString, std::function<void(TUpgRepDlg*)>>> ways = {
      {"escape", [](TUpgRepDlg* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"closebox", [](TUpgRepDlg* d) { d->close(); }},
  };
  for (const auto& [name, close_report] : ways) {
    Download(BindAp(name));
    ASSERT_TRUE(WaitFor([&] { return form_->UpgRepDlg->isVisible(); }, 20000)) << name.toStdString();
    // The refresh rests while the report is open; closing the report is what starts it again.
    EXPECT_FALSE(form_->StatTime->isActive());
    close_report(form_->UpgRepDlg);
    EXPECT_FALSE(form_->UpgRepDlg->isVisible());
    ASSERT_TRUE(WaitFor([&] { return ApNode(0).startsWith("AP Name: " + name) && form_->Idle(); }))
        << name.toStdString() << ": " << ApNode(0).toStdString();
    EXPECT_FALSE(form_->ProgressDlg->isVisible());
    EXPECT_TRUE(form_->StatTime->isActive()) << name.toStdString();
    EXPECT_TRUE(form_->MDownloadAP->isEnabled()) << name.toStdString();
  }
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
  EXPECT_FALSE(ended_);
}

TEST_F(DownloadTest, ACancelledPromptEndsTheConsole) {
  MessageLog messages;
  AddWithPassword(KnownModule(3, testnet::InsideAddress(2)));
  ASSERT_TRUE(Open(testnet::InsideAddress(2)));
  // Two handlers wait at the same time, this one and the one for the file dialog inside Download;
  // the dialog type tells them apart.
  WhenModal<TPasswordDlg>([](TPasswordDlg* d) { d->reject(); });
  Download(BindAp("cancelled"));
  ASSERT_TRUE(WaitFor([&] { return ended_; }, 20000));
  EXPECT_TRUE(form_->Idle());
}

TEST_F(DownloadTest, AWindowClosedFromInsideThePromptClosesOnceThePromptHasReturned) {
  MessageLog messages;
  AddWithPassword(KnownModule(7, testnet::InsideAddress(6)));
  ASSERT_TRUE(Open(testnet::InsideAddress(6)));
  // The handler runs inside the prompt, with the prompt's caller still to return. So the console
  // may not have ended at the check after close(), only after the reject below.
  WhenModal<TPasswordDlg>([&](TPasswordDlg* d) {
    form_->close();  // the worker waits in the prompt: the close is put off
    EXPECT_FALSE(ended_);
    EXPECT_TRUE(d->isVisible());
    d->reject();
  });
  Download(BindAp("closed"));
  ASSERT_TRUE(WaitFor([&] { return ended_; }, 20000));
  EXPECT_TRUE(form_->Idle());
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(DownloadTest, AWrongPasswordIsReportedAndEndsTheConsole) {
  MessageLog messages;
  AddWithPassword(KnownModule(4, testnet::InsideAddress(3)));
  ASSERT_TRUE(Open(testnet::InsideAddress(3)));
  WhenModal<TPasswordDlg>([](TPasswordDlg* d) {
    d->Password->setText("wrong");
    d->accept();
  });
  Download(BindAp("wrong"));
  ASSERT_TRUE(WaitFor([&] { return ended_; }, 20000));
  // first() needs a non-empty list, so this check has to stop the test.
  ASSERT_FALSE(messages.Texts().isEmpty());
  EXPECT_TRUE(messages.Texts().first().startsWith("IP: 10.77.1.4\nLogin fail! Error code: "));
}

TEST_F(DownloadTest, StopMidTransferEndsTheConsoleWithNoThreadLeft) {
  MessageLog messages;
  const int m = Add(KnownModule(5, testnet::InsideAddress(4)));
  modsim::Behaviour slow;
  // Stop is clicked about 0.7 s after the progress dialog shows, well within these 4 s, so it
  // meets a transfer that is still under way.
  slow.write_time = 4s;  // the module takes its time to write the AP
  sim_->SetBehaviour(m, slow);
  ASSERT_TRUE(Open(testnet::InsideAddress(4)));
  Download(BindAp("stopped"));
  ASSERT_TRUE(WaitFor([&] { return form_->ProgressDlg->isVisible(); }, 5000));
  EXPECT_EQ(form_->ProgressDlg->CancelBtn->text(), "Stop");
  // A predicate that is never true makes this a pause of 700 ms that still processes events; its
  // false result is expected. A plain sleep would freeze the console, which lives in this thread.
  WaitFor([] { return false; }, 700);
  form_->ProgressDlg->CancelBtn->click();
  // The dialog goes within the click itself, while the worker may need longer; the wait for ended_
  // covers that.
  EXPECT_FALSE(form_->ProgressDlg->isVisible());
  ASSERT_TRUE(WaitFor([&] { return ended_; }, 20000));
  EXPECT_TRUE(form_->Idle());
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
}

}  // namespace
