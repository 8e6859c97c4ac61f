// The Profile commands: Save with three ports, Profile Open of what was saved, corrupt files,
// a record whose port does not open, New after a smaller Save, shortcuts, and a close whose save
// fails.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include "option_file.h"
#include "term_gui_fixture.h"

using vxterm::OptionFileData;
using vxterm::PortRecord;

namespace {

PortRecord RecordFor(int port, int type) {
  PortRecord r;
  r.port.port = port;
  r.port.device.assign(vxterm::DeviceNameOf(port));
  r.term.type = type;
  r.path.capture_file.assign("/tmp/cap.txt");
  r.place = {{0, 0, 500, 300}, 0, {}};
  return r;
}

}  // namespace

class ProfileTest : public TermGuiTest {
 protected:
  QString File(const QString& name) const {
    return QString::fromStdString(home_.path()) + "/" + name;
  }
  void WriteProfile(const QString& path, std::vector<PortRecord> records) {
    OptionFileData data;
    data.records = std::move(records);
    data.placement.normal = {10, 10, 900, 700};
    ASSERT_EQ(vxterm::WriteOptionFile(path.toStdString(), data), vxterm::OptionFileStatus::kOk);
  }
  void ProfileOpen(const QString& path) {
    app_->SetOpenDialogAnswer([path] { return path; });
    app_->OnProfileOpen();
    // The posted reopen, then what the windows it made posted in turn (a zoom).
    ASSERT_TRUE(RunPosted());
    ASSERT_TRUE(RunPosted());
  }
  // Runs the event loop until what was posted before now has been handled.
  static bool RunPosted() {
    bool reached = false;
    QMetaObject::invokeMethod(qApp, [&reached] { reached = true; }, Qt::QueuedConnection);
    return Until([&reached] { return reached; }, 10000);
  }
};

TEST_F(ProfileTest, SaveThreePortsThenOpenThemAgain) {
  PtyPair a(home_, 30), b(home_, 31), c(home_, 32);
  ASSERT_NE(Open({.port = 30, .type = 2}), nullptr);
  ASSERT_NE(Open({.port = 31, .type = 0}), nullptr);
  ASSERT_NE(Open({.port = 32, .type = 1}), nullptr);
  app_->Documents()[1]->Frame()->setGeometry(40, 30, 520, 330);
  EXPECT_TRUE(app_->IsSetChanged());
  const QString path = File("three.vxt");
  app_->SetSaveDialogAnswer([path] { return path; });
  app_->OnProfileSave();
  EXPECT_EQ(QFileInfo(path).size(), 2803);
  ASSERT_EQ(messages_.Texts(), QStringList{"Option file save ok"});
  EXPECT_FALSE(app_->IsSetChanged());

  app_->OnCloseAll();
  ASSERT_TRUE(Until([&] { return app_->Documents().empty(); }));
  ProfileOpen(path);
  ASSERT_EQ(app_->Documents().size(), 3u);
  int types[3] = {2, 0, 1};
  for (int i = 0; i < 3; ++i) {
    CVxTermDoc* doc = app_->Documents()[i];
    EXPECT_EQ(doc->Port(), 30 + i);
    EXPECT_EQ(doc->term_param.type, types[i]);
    EXPECT_TRUE(doc->IsPortOpen());
    EXPECT_TRUE(doc->FromOptionFile());
  }
  EXPECT_EQ(app_->Documents()[1]->Frame()->geometry(), QRect(40, 30, 520, 330));
  EXPECT_FALSE(app_->IsSetChanged());
  EXPECT_EQ(app_->OptionFilePath(), path);
}

// Close All closes a window still busy at its first pass in a second pass half a second on; a
// window that a Profile Open made meanwhile is not one of them and stays.
TEST_F(ProfileTest, AProfileOpenRightAfterCloseAllKeepsItsWindows) {
  PtyPair a(home_, 46);
  ASSERT_NE(Open({.port = 46}), nullptr);
  const QString path = File("again.vxt");
  app_->SetSaveDialogAnswer([path] { return path; });
  app_->OnProfileSave();
  app_->OnCloseAll();
  // Due after the second pass: the same thread's timers fire in the order they fall due.
  bool second_pass_done = false;
  QTimer::singleShot(700, Qt::PreciseTimer, app_->MainFrame(), [&] { second_pass_done = true; });
  ASSERT_TRUE(Until([&] { return app_->Documents().empty(); }));
  ProfileOpen(path);
  ASSERT_EQ(app_->Documents().size(), 1u);
  ASSERT_TRUE(Until([&] { return second_pass_done; }, 10000));
  ASSERT_EQ(app_->Documents().size(), 1u);
  EXPECT_TRUE(app_->Documents()[0]->IsPortOpen());
}

// The dialog adds ".vxt" itself, so that its overwrite question is about the file then written.
TEST_F(ProfileTest, SaveAsAsksBeforeItReplacesTheFileWithTheExtensionAdded) {
  PtyPair a(home_, 44);
  ASSERT_NE(Open({.port = 44}), nullptr);
  const QString path = File("name.vxt");
  for (ui::Answer answer : {ui::Answer::No, ui::Answer::Yes}) {
    SCOPED_TRACE(answer == ui::Answer::No ? "No" : "Yes");
    {
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("old");
    }
    int asked = 0;
    std::shared_ptr<bool> box_armed;
    WhenModal<QFileDialog>([&](QFileDialog* f) {
      f->setDirectory(QString::fromStdString(home_.path()));
      f->selectFile("name");
      box_armed = WhenModal<QMessageBox>([&](QMessageBox* box) {
        SaveGrab(box->parentWidget() ? box->parentWidget() : box, "save_option_file");
        SaveGrab(box, "save_option_file_question");
        ++asked;
        box->button(answer == ui::Answer::No ? QMessageBox::No : QMessageBox::Yes)->click();
      });
      static_cast<QDialog*>(f)->accept();
      if (f->isVisible()) f->reject();
    });
    app_->OnProfileSaveAs();
    if (box_armed) *box_armed = false;
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(QFile::exists(File("name")));
    EXPECT_EQ(QFileInfo(path).size(),
              static_cast<qint64>(answer == ui::Answer::No ? 3 : vxterm::OptionFileSize(1)));
  }
}

// A zoomed window keeps its zoom and its place through Save and Profile Open.
TEST_F(ProfileTest, AZoomedWindowReopensZoomed) {
  PtyPair a(home_, 45);
  app_->MainFrame()->show();
  app_->MainFrame()->resize(1000, 800);
  ASSERT_NE(Open({.port = 45}), nullptr);
  CChildFrame* frame = app_->Documents()[0]->Frame();
  frame->setGeometry(30, 20, 400, 300);
  frame->ToggleZoom();
  ASSERT_TRUE(frame->Zoomed());
  const QRect zoomed = frame->geometry();
  ASSERT_NE(zoomed, QRect(30, 20, 400, 300));
  const QString path = File("zoom.vxt");
  app_->SetSaveDialogAnswer([path] { return path; });
  app_->OnProfileSave();
  app_->OnCloseAll();
  ASSERT_TRUE(Until([&] { return app_->Documents().empty(); }));
  ProfileOpen(path);
  ASSERT_EQ(app_->Documents().size(), 1u);
  frame = app_->Documents()[0]->Frame();
  EXPECT_TRUE(frame->Zoomed());
  EXPECT_EQ(frame->geometry(), zoomed);
  // Maximize again: back where it was before the zoom.
  frame->ToggleZoom();
  EXPECT_FALSE(frame->Zoomed());
  EXPECT_EQ(frame->geometry(), QRect(30, 20, 400, 300));
}

TEST_F(ProfileTest, CorruptFilesOpenNothing) {
  PtyPair a(home_, 33);
  const QString path = File("bad.vxt");
  WriteProfile(path, {RecordFor(33, 2), RecordFor(33, 3)});  // a record of type 3
  // WriteOptionFile writes what it is given; the load refuses it.
  ProfileOpen(path);
  EXPECT_TRUE(app_->Documents().empty());
  EXPECT_EQ(messages_.Texts(), QStringList{"Profile " + path + " data corrupted !"});
  messages_.messages.clear();
  ProfileOpen(File("missing.vxt"));
  EXPECT_EQ(messages_.Texts(), QStringList{"Profile " + File("missing.vxt") + " open fail"});
}

TEST_F(ProfileTest, ARecordWhosePortDoesNotOpenIsLeftOut) {
  PtyPair a(home_, 34), b(home_, 35);
  const QString path = File("gap.vxt");
  WriteProfile(path, {RecordFor(34, 2), RecordFor(199, 2), RecordFor(35, 0)});
  ProfileOpen(path);
  ASSERT_EQ(app_->Documents().size(), 2u);
  EXPECT_EQ(app_->Documents()[0]->Port(), 34);
  EXPECT_EQ(app_->Documents()[1]->Port(), 35);
  // Each window takes the place its record gives.
  EXPECT_EQ(app_->Documents()[0]->Frame()->geometry(), QRect(0, 0, 500, 300));
  ASSERT_EQ(messages_.messages.size(), 1u);
  EXPECT_EQ(messages_.messages[0].caption, "\\\\.\\COM199");
  // The set differs from the file: the close asks.
  EXPECT_TRUE(app_->IsSetChanged());
}

TEST_F(ProfileTest, NewAfterASmallerSaveAsksForItsSettings) {
  PtyPair a(home_, 36), b(home_, 37), c(home_, 38);
  const QString path = File("shrink.vxt");
  WriteProfile(path, {RecordFor(36, 2), RecordFor(37, 2), RecordFor(38, 2)});
  ProfileOpen(path);
  ASSERT_EQ(app_->Documents().size(), 3u);
  app_->Documents()[2]->Frame()->close();
  ASSERT_TRUE(Until([&] { return app_->Documents().size() == 2; }));
  app_->OnProfileSave();  // the active file: no dialog
  EXPECT_EQ(QFileInfo(path).size(), static_cast<qint64>(vxterm::OptionFileSize(2)));
  // New reads no stale record of the file: it asks.
  bool asked = false;
  WhenModal<CSetup>([&](CSetup* d) {
    asked = true;
    d->reject();
  });
  app_->OnFileNew();
  EXPECT_TRUE(asked);
  EXPECT_EQ(app_->Documents().size(), 2u);
}

TEST_F(ProfileTest, SaveAsMakesALauncherInTheShortcutFolder) {
  PtyPair a(home_, 39);
  ASSERT_NE(Open({.port = 39}), nullptr);
  QDir(QString::fromStdString(home_.path())).mkdir("links");
  app_->SetLinkPath(File("links"));
  const QString path = File("my set.vxt");
  app_->SetSaveDialogAnswer([path] { return path; });
  app_->OnProfileSaveAs();
  QFile launcher(File("links/my set.desktop"));
  ASSERT_TRUE(launcher.open(QIODevice::ReadOnly));
  QString text = QString::fromUtf8(launcher.readAll());
  EXPECT_TRUE(text.contains("Type=Application\n"));
  EXPECT_TRUE(text.contains("Name=my set\n"));
  EXPECT_TRUE(text.contains("\"" + path + "\"")) << text.toStdString();
  // A save to the active file asks nothing and makes no launcher.
  QFile::remove(File("links/my set.desktop"));
  app_->OnProfileSave();
  EXPECT_FALSE(QFile::exists(File("links/my set.desktop")));
}

TEST_F(ProfileTest, ACloseWhoseSaveFailsKeepsTheProgramOpen) {
  PtyPair a(home_, 40);
  ASSERT_NE(Open({.port = 40}), nullptr);
  MessageLog yes(ui::Answer::Yes);
  app_->SetSaveDialogAnswer([this] { return File("no/such/folder/x.vxt"); });
  app_->MainFrame()->close();
  // The save comes once the window's receive has stopped, which a loaded machine may delay.
  EXPECT_TRUE(Until([&] { return yes.messages.size() >= 2; }, 10000));
  EXPECT_EQ(app_->Documents().size(), 1u);
  ASSERT_EQ(yes.messages.size(), 2u);
  EXPECT_EQ(yes.messages[0].text, "Do you want to save setting to file?");
  EXPECT_TRUE(yes.messages[1].text.endsWith("open fail"));
  // Asked again on the next close; No closes.
  MessageLog no(ui::Answer::No);
  app_->MainFrame()->close();
  EXPECT_TRUE(Until([&] { return app_->Documents().empty(); }));
  EXPECT_EQ(no.messages.size(), 1u);
}

TEST_F(ProfileTest, ALauncherKeepsAnOddFileNameInsideItsExecArgument) {
  PtyPair a(home_, 41);
  ASSERT_NE(Open({.port = 41}), nullptr);
  QDir(QString::fromStdString(home_.path())).mkdir("links");
  app_->SetLinkPath(File("links"));
  const QString title = "odd\nExec=touch $HOME owned \"`x`\\";
  app_->SetSaveDialogAnswer([this, title] { return File(title + ".vxt"); });
  app_->OnProfileSaveAs();
  QFile launcher(File("links/" + title + ".desktop"));
  ASSERT_TRUE(launcher.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(launcher.readAll()).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(lines.filter(QRegularExpression("^Exec=")).size(), 1) << lines.join('|').toStdString();
  const QString exec = lines.filter(QRegularExpression("^Exec=")).first();
  // Per the format: \n for the line break, \\ before each of $ " ` and \\\\ for a backslash.
  EXPECT_TRUE(exec.contains("odd\\nExec=touch \\\\$HOME owned \\\\\"\\\\`x\\\\`\\\\\\\\.vxt\""))
      << exec.toStdString();
}

TEST_F(ProfileTest, TheCommandLineOpensAnOptionFile) {
  PtyPair a(home_, 42), b(home_, 43);
  const QString path = File("start.vxt");
  WriteProfile(path, {RecordFor(42, 0), RecordFor(43, 2)});
  app_.reset();
  app_ = std::make_unique<CVxTermApp>();
  ASSERT_TRUE(app_->InitInstance({"vxterm", path}));
  ASSERT_EQ(app_->Documents().size(), 2u);
  EXPECT_TRUE(app_->Documents()[0]->IsPortOpen());
  EXPECT_EQ(app_->Documents()[1]->term_param.type, 2);
  // The main window's place comes from the file.
  EXPECT_EQ(app_->MainFrame()->normalGeometry().size(), QSize(890, 690));
  EXPECT_FALSE(app_->IsSetChanged());
  EXPECT_TRUE(messages_.messages.empty());
}
