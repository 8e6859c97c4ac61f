/*
 * Tests apbinder from three sides: the command-line rules as a table, the built program run as a
 * process, and the dialog driven inside the test. The table compares the start chosen and the
 * fields left behind. The batch tests look at exit status, standard error and the files in the
 * folder; 258 bytes is a two-byte program after its 256-byte header. The dialog test calls the
 * handlers directly and clicks Convert, so it waits neither for the timer nor for a file dialog.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "apbinder_app.h"
#include "apbinder_dlg.h"
#include "binder_fixtures.h"
#include "testing/other_user.h"

namespace {

using namespace binders_test;
using Start = CApbinderApp::Start;

// Arguments without the program's name, and the state expected after parsing. The paths matter for
// a Dialog start too, because the dialog begins with what the fields hold.
struct CommandLineCase {
  std::vector<std::string> args;
  Start start;
  std::string program, ap, version;
};

class ApbinderCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(ApbinderCommandLine, FollowsTheRulesInOrder) {
  const CommandLineCase& c = GetParam();
  // A fresh app for each case, so no field carries over from another.
  CApbinderApp app;
  EXPECT_EQ(app.ParseCommandLine(c.args), c.start);
  EXPECT_EQ(app.programPath, c.program);
  EXPECT_EQ(app.apPath, c.ap);
  EXPECT_EQ(app.versionText, c.version);
}

// With "-Q" in the line "/o/b" is kept as given, while a line read to its end gives "/o/b.ap". The
// extension test minds case, so /o/DEMO.AP becomes /o/DEMO.AP.ap. A bare "-S" counts as given
// although its path is empty, which is why that line still converts.
INSTANTIATE_TEST_SUITE_P(
    Table, ApbinderCommandLine,
    testing::Values(
        // 1-3: -S and -D both given
        CommandLineCase{{"-S/w/demo.com", "-d/o/demo", "-V1.2"}, Start::Convert, "/w/demo.com", "/o/demo.ap", "1.2"},
        CommandLineCase{{"-S/w/demo.com", "-D/o/demo"}, Start::Convert, "/w/demo.com", "/o/demo.ap", ""},
        CommandLineCase{{"-S/w/demo.com", "-D/o/DEMO.AP"}, Start::Convert, "/w/demo.com", "/o/DEMO.AP.ap", ""},
        CommandLineCase{{"-S/w/demo.com", "-D/o/x.ap", "extra"}, Start::Dialog, "/w/demo.com", "/o/x.ap", ""},
        // 4-7: one word
        CommandLineCase{{"-s/w/demo.com"}, Start::Convert, "/w/demo.com", "/w/demo.ap", ""},
        CommandLineCase{{"-Q"}, Start::Dialog, "", "", ""},
        CommandLineCase{{"/w/DEMO.EXE"}, Start::Convert, "/w/DEMO.EXE", "/w/DEMO.ap", ""},
        CommandLineCase{{"demo.txt"}, Start::Dialog, "", "", ""},
        // 8-11: -S given, the reading failed
        CommandLineCase{{"-S", "-D/o/b.ap"}, Start::Convert, "", "/o/b.ap", ""},
        CommandLineCase{{"-S/w/a.com", "-D/o/b", "-Q"}, Start::Convert, "/w/a.com", "/o/b", ""},
        CommandLineCase{{"-S/w/a.com", "-D", "-V3.4"}, Start::Convert, "/w/a.com", "", "3.4"},
        CommandLineCase{{"-S/w/a.com", "-V1.2"}, Start::Convert, "/w/a.com", "/w/a.ap", "1.2"},
        CommandLineCase{{"-S/w/v1.2/demo", "-V1"}, Start::Convert, "/w/v1.2/demo", "/w/v1.2/demo.ap", "1"},
        CommandLineCase{{"-S/w/a.com", "x", "y"}, Start::Dialog, "/w/a.com", "", ""},
        // 12-17: no -S
        CommandLineCase{{"-D/o/b", "x"}, Start::Dialog, "", "/o/b.ap", ""},
        CommandLineCase{{"/w/a.txt", "-D/o/b"}, Start::Dialog, "/w/a.txt", "/o/b.ap", ""},
        CommandLineCase{{"/w/a.com", "-D/o/b", "-V1", "x"}, Start::Dialog, "/w/a.com", "/o/b.ap", "1"},
        CommandLineCase{{"/w/a.com", "-D/o/b", "-V1"}, Start::Convert, "/w/a.com", "/o/b.ap", "1"},
        CommandLineCase{{"/w/a.com", "-D/o/b"}, Start::Convert, "/w/a.com", "/o/b.ap", ""},
        CommandLineCase{{"/w/a.exe", "-V2.0"}, Start::Convert, "/w/a.exe", "/w/a.ap", "2.0"},
        CommandLineCase{{"/w/a.exe", "x"}, Start::Dialog, "/w/a.exe", "", ""}));

TEST(ApbinderBatch, WritesAnOutputWhoseNameIsAsLongAsAFolderEntryMayBe) {
  TempDir dir;
  WriteFile(dir.Path("demo.com"), {0x90, 0xC3});
  // 255 bytes is the usual Linux limit for a file name, so a temporary name made by lengthening
  // the output's name would fail here. Length 248 leaves seven bytes of room.
  for (size_t length : {248u, 255u}) {
    const std::string name = std::string(length - 3, 'a') + ".ap";
    ProgramRun run = RunProgram(APBINDER_PATH, {QString::fromStdString("-S" + dir.Path("demo.com")),
                                                QString::fromStdString("-D" + dir.Path(name))});
    EXPECT_EQ(run.status, 0) << length;
    EXPECT_EQ(run.err, "") << length;
    EXPECT_EQ(ReadFile(dir.Path(name)).size(), 258u) << length;
  }
  EXPECT_EQ(dir.Names().size(), 3u);  // no temporary file left behind
}

TEST(ApbinderBatch, ConvertsWithoutAWindowAndReportsFailuresOnStandardError) {
  TempDir dir;
  WriteFile(dir.Path("DEMO.COM"), {0x90, 0xC3});

  ProgramRun ok = RunProgram(APBINDER_PATH, {QString::fromStdString(dir.Path("DEMO.COM"))});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ReadFile(dir.Path("DEMO.ap")).size(), 258u);

  ProgramRun missing = RunProgram(APBINDER_PATH, {QString::fromStdString("-S" + dir.Path("none.com")),
                             QString::fromStdString("-D" + dir.Path("none"))});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "apbinder: AP file not exist.\n");

  // Case 8 keeps the AP path as given, which here names the program itself.
  ProgramRun same = RunProgram(APBINDER_PATH, {QString::fromStdString("-S" + dir.Path("DEMO.COM")),
                          QString::fromStdString("-D" + dir.Path("DEMO.COM")), "-Q"});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "apbinder: \"" + dir.Path("DEMO.COM") + "\" is an input file and can not be overwritten.\n");
  // The refused run must leave the program's two bytes as they were.
  EXPECT_EQ(ReadFile(dir.Path("DEMO.COM")), (Bytes{0x90, 0xC3}));
  // Neither failed run left a file: no none.ap and no temporary.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"DEMO.COM", "DEMO.ap"}));
}

// A link that another user planted in a folder anyone may write to (/tmp) is not followed onto the
// user's own file: the output cannot be created there, as the kernel would not follow the link.
TEST(ApbinderBatch, DoesNotFollowAnotherUsersLinkInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user is made with lchown, as root";
  TempDir dir;
  WriteFile(dir.Path("demo.com"), {0x90, 0xC3});
  WriteFile(dir.Path("notes.txt"), {'n', 'o', 't', 'e', 's'});
  const std::string shared = dir.Path("shared");
  const std::string capture = shared + "/capture.ap";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chown(shared.c_str(), testuser::kOther - 1, testuser::kOther - 1), 0);
  // Set apart from mkdir, whose mode the umask would cut. The sticky bit and write access for all
  // make the folder like /tmp.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(dir.Path("notes.txt").c_str(), capture.c_str()), 0);
  // lchown changes the link itself; chown would follow it and give notes.txt away.
  ASSERT_EQ(::lchown(capture.c_str(), testuser::kOther, testuser::kOther), 0);

  ProgramRun run = RunProgram(APBINDER_PATH, {QString::fromStdString("-S" + dir.Path("demo.com")),
                                              QString::fromStdString("-D" + capture), "-V1.0"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "apbinder: Can not create \"" + capture + "\" file.\n");
  EXPECT_EQ(ReadFile(dir.Path("notes.txt")), (Bytes{'n', 'o', 't', 'e', 's'}));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"demo.com", "notes.txt", "shared"}));
  // The link is still there, neither replaced by an output file nor removed.
  EXPECT_EQ(std::filesystem::read_symlink(capture), dir.Path("notes.txt"));
}

TEST(ApbinderDialog, ConvertsAndKeepsTheButtonStateAfterwards) {
  TempDir dir;
  WriteFile(dir.Path("demo.com"), {0x90, 0xC3});
  CApbinderApp app;
  app.programPath = dir.Path("demo.com");
  CApbinderDlg dlg(app);
  MessageCapture messages;

  EXPECT_EQ(dlg.windowTitle(), "apbinder");
  EXPECT_EQ(dlg.programEdit()->text().toStdString(), dir.Path("demo.com"));
  // The AP path is still empty, so a program path alone does not enable Convert.
  EXPECT_FALSE(dlg.convertButton()->isEnabled());
  EXPECT_EQ(dlg.versionEdit()->maxLength(), 15);

  dlg.ChooseProgram(QString::fromStdString(dir.Path("demo.com")));
  EXPECT_EQ(dlg.apEdit()->text().toStdString(), dir.Path("demo.ap"));
  dlg.apEdit()->setText(QString::fromStdString(dir.Path("out")));
  QTest::keyClicks(dlg.versionEdit(), "1.2.3.4");
  // Stands for one tick: it takes in the changed fields and enables Convert before the click.
  dlg.OnTimer();
  ASSERT_TRUE(dlg.convertButton()->isEnabled());

  QTest::mouseClick(dlg.convertButton(), Qt::LeftButton);
  // The typed "out" has no extension, so the file is found as out.ap.
  const Bytes ap = ReadFile(dir.Path("out.ap"));
  ASSERT_EQ(ap.size(), 258u);
  EXPECT_EQ(GetU16(ap, 2), 0x0102);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].icon, ui::Icon::Information);
  EXPECT_EQ(messages.Texts()[0], "The EXE file has been converted successfully !\n\n     EXE file : " +
                                     dir.Path("demo.com") + "\n        AP File : " + dir.Path("out.ap"));
  EXPECT_FALSE(dlg.timer().isActive());

  // The timer stays stopped, so Convert stays enabled with an empty EXE field.
  dlg.programEdit()->clear();
  EXPECT_TRUE(dlg.convertButton()->isEnabled());
  QTest::mouseClick(dlg.convertButton(), Qt::LeftButton);
  ASSERT_EQ(messages.Messages().size(), 2u);
  // The two spaces surround an empty path: the click read the cleared field instead of reusing
  // demo.com.
  EXPECT_EQ(messages.Texts()[1], "The  is a invalid file.");
}

}  // namespace
