/*
 * Tests fwbinder at three levels: the parsing of its command line, the built program run as a
 * child process, and the dialog driven inside the test process. Parsing fills the paths in
 * CFwbinderApp and decides between merging at once and opening the dialog. The process tests check
 * exit status, standard error and the files left in the folder. The dialog test follows a user's
 * steps, from choosing files to the message after the merge.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "binder_fixtures.h"
#include "fwbinder_app.h"
#include "fwbinder_dlg.h"

namespace {

using namespace binders_test;
using Start = CFwbinderApp::Start;

// One row of the table: the words after the program name, then the decision and the three paths
// expected once they are parsed.
struct CommandLineCase {
  std::vector<std::string> args;
  Start start;
  std::string program, firmware, kernel;
};

class FwbinderCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(FwbinderCommandLine, FollowsTheRulesInOrder) {
  const CommandLineCase& c = GetParam();
  CFwbinderApp app;
  // Starts with a version in place, so that the empty text expected below shows that parsing
  // cleared it.
  app.versionText = "9.9";
  EXPECT_EQ(app.ParseCommandLine(c.args), c.start);
  EXPECT_EQ(app.programPath, c.program);
  EXPECT_EQ(app.firmwarePath, c.firmware);
  EXPECT_EQ(app.kernelPath, c.kernel);
  EXPECT_EQ(app.versionText, "");  // the marker always gives the version here
}

// Some rules the rows pin down: "-D/o/fw" gains the ending and becomes /o/fw.frm; without -D a
// merge of /w/a.com goes to /w/a.frm; the .COM ending counts in capitals too. One word too many
// turns a complete set of paths into Start::Dialog. With "-Q" the result is still Start::Merge,
// but /o/x stays without its ending and the kernel path is empty.
INSTANTIATE_TEST_SUITE_P(
    Table, FwbinderCommandLine,
    testing::Values(
        // 1-2: all three paths given
        CommandLineCase{{"-S/w/demo.exe", "-D/o/fw", "-f/k/kernel.rom"}, Start::Merge, "/w/demo.exe", "/o/fw.frm", "/k/kernel.rom"},
        CommandLineCase{{"-S/w/demo.exe", "-D/o/fw.frm", "-F/k/kernel.rom", "extra"}, Start::Dialog, "/w/demo.exe", "/o/fw.frm", "/k/kernel.rom"},
        // 3-8: at most two words
        CommandLineCase{{"-S/w/a.com"}, Start::Dialog, "/w/a.com", "", ""},
        CommandLineCase{{"-S/w/a.com", "-D/o/x"}, Start::Dialog, "/w/a.com", "/o/x.frm", ""},
        CommandLineCase{{"-S/w/a.com", "-F/k/k.rom"}, Start::Merge, "/w/a.com", "/w/a.frm", "/k/k.rom"},
        CommandLineCase{{"-D/o/x", "-F/k/k.rom"}, Start::Dialog, "", "/o/x.frm", "/k/k.rom"},
        CommandLineCase{{"/w/demo.COM", "-F/k/k.rom"}, Start::Merge, "/w/demo.COM", "/w/demo.frm", "/k/k.rom"},
        CommandLineCase{{"/w/demo.txt", "-F/k/k.rom"}, Start::Dialog, "", "", "/k/k.rom"},
        // 9-13: more words, no -S
        CommandLineCase{{"-D/o/x", "-F/k", "y"}, Start::Dialog, "", "/o/x.frm", "/k"},
        CommandLineCase{{"/w/a.txt", "-D/o/x", "-F/k"}, Start::Dialog, "/w/a.txt", "/o/x.frm", "/k"},
        CommandLineCase{{"/w/a.com", "-D/o/x", "-F/k", "y", "z"}, Start::Dialog, "/w/a.com", "/o/x.frm", "/k"},
        CommandLineCase{{"/w/a.com", "-D/o/x", "-F/k"}, Start::Merge, "/w/a.com", "/o/x.frm", "/k"},
        CommandLineCase{{"/w/a.com", "-F/k", "y"}, Start::Dialog, "/w/a.com", "", "/k"},
        // 14-15: -S given, the reading failed
        CommandLineCase{{"-S/w/a.com", "-D/o/x", "-Q"}, Start::Merge, "/w/a.com", "/o/x", ""},
        CommandLineCase{{"-S/w/a.com", "-D/o/x", "-F", "y"}, Start::Merge, "/w/a.com", "/o/x.frm", ""},
        CommandLineCase{{"-S/w/a.com", "-F/k", "y"}, Start::Dialog, "/w/a.com", "", "/k"}));

// Option and path form a single word, as the parser expects; an empty option gives the bare path.
QString Arg(const std::string& option, const std::string& path) {
  return QString::fromStdString(option + path);
}

TEST(FwbinderBatch, WritesAnOutputWhoseNameIsAsLongAsAFolderEntryMayBe) {
  TempDir dir;
  WriteFile(dir.Path("demo.com"), {0x90, 0xC3});
  WriteFile(dir.Path("kernel.rom"), {1, 2, 3, 4});
  // 255 bytes is the usual limit for one name in a folder. A temporary file named by adding to the
  // output's name would pass it, at 248 with 8 more characters and at 255 with any.
  for (size_t length : {248u, 255u}) {
    // The ending takes 4 characters: 251 letters + 4 = 255.
    const std::string name = std::string(length - 4, 'f') + ".frm";
    ProgramRun run = RunProgram(FWBINDER_PATH, {Arg("-S", dir.Path("demo.com")), Arg("-D", dir.Path(name)),
                                                Arg("-F", dir.Path("kernel.rom"))});
    EXPECT_EQ(run.status, 0) << length;
    EXPECT_EQ(run.err, "") << length;
    // 96 header bytes + 258 for the AP (256 + the 2-byte program) + 4 for the kernel.
    EXPECT_EQ(ReadFile(dir.Path(name)).size(), 96u + 258 + 4) << length;
  }
  // Two inputs and the two outputs.
  EXPECT_EQ(dir.Names().size(), 4u);  // no temporary file left behind
}

TEST(FwbinderBatch, MergesWithoutAWindowAndReportsFailuresOnStandardError) {
  TempDir dir;
  WriteFile(dir.Path("demo.com"), {0x90, 0xC3});
  WriteFile(dir.Path("kernel.rom"), {1, 2, 3, 4});

  // No output is named here, so it is derived from the program: demo.com gives demo.frm.
  ProgramRun next = RunProgram(FWBINDER_PATH, {Arg("", dir.Path("demo.com")), Arg("-F", dir.Path("kernel.rom"))});
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(ReadFile(dir.Path("demo.frm")).size(), 96u + 258 + 4);

  ProgramRun named = RunProgram(FWBINDER_PATH, {Arg("-S", dir.Path("demo.com")), Arg("-D", dir.Path("fw")),
                           Arg("-F", dir.Path("kernel.rom"))});
  EXPECT_EQ(named.status, 0);
  const Bytes fw = ReadFile(dir.Path("fw.frm"));
  // Has to hold before the name is read from inside the buffer below.
  ASSERT_EQ(fw.size(), 96u + 258 + 4);
  // 96 skips the firmware header and 52 is where the name stands within the AP; the comparison
  // runs up to the terminating zero.
  EXPECT_STREQ(reinterpret_cast<const char*>(&fw[96 + 52]), "fw.frm");  // the AP is named after it

  // This run would write demo.frm again; the file from the first run is still in the list below
  // after the failure.
  ProgramRun missing = RunProgram(FWBINDER_PATH, {Arg("", dir.Path("demo.com")), Arg("-F", dir.Path("none.rom"))});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "fwbinder: Can not create \"" + dir.Path("none.rom") + "\" file.\n");
  // No AP file is ever left beside the program.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"demo.com", "demo.frm", "fw.frm", "kernel.rom"}));
}

TEST(FwbinderDialog, MergesAndDerivesTheFirmwarePath) {
  TempDir dir;
  WriteFile(dir.Path("demo.com"), {0x90, 0xC3});
  WriteFile(dir.Path("kernel.rom"), {1, 2, 3, 4});
  CFwbinderApp app;
  CFwbinderDlg dlg(app);
  // Takes the success message, which would otherwise reach the sink in main and fail the test.
  MessageCapture messages;

  EXPECT_EQ(dlg.windowTitle(), "fwbinder");
  EXPECT_FALSE(dlg.mergeButton()->isEnabled());
  dlg.ChooseProgram(QString::fromStdString(dir.Path("demo.com")));
  EXPECT_EQ(dlg.firmwareEdit()->text().toStdString(), dir.Path("demo.frm"));
  // The button's state is brought up to date by calling OnTimer directly, so the test need not
  // wait for a timer to fire.
  dlg.OnTimer();
  EXPECT_FALSE(dlg.mergeButton()->isEnabled());  // no kernel yet
  dlg.ChooseKernel(QString::fromStdString(dir.Path("kernel.rom")));
  // Replaces the derived demo.frm; the ending is added here as well, since the result is read from
  // out.frm.
  dlg.ChooseFirmware(QString::fromStdString(dir.Path("out")));
  QTest::keyClicks(dlg.versionEdit(), "3.4");
  dlg.OnTimer();
  // A click on a disabled button does nothing, so going on would only give misleading failures.
  ASSERT_TRUE(dlg.mergeButton()->isEnabled());

  QTest::mouseClick(dlg.mergeButton(), Qt::LeftButton);
  const Bytes fw = ReadFile(dir.Path("out.frm"));
  ASSERT_EQ(fw.size(), 96u + 258 + 4);
  // The program has no version marker, so the typed 3.4 is used: 3 in the high byte and 4 in the
  // low one.
  EXPECT_EQ(GetU32(fw, 64 + 12), 0x0304u);
  // Exactly one message, checked before element 0 is used.
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].icon, ui::Icon::Information);
  EXPECT_EQ(messages.Texts()[0],
            "The EXE file has been merged with Vrax OS kernel successfully !\n\n"
            "                  EXE file : " + dir.Path("demo.com") +
                "\nSystem Firmware file : " + dir.Path("out.frm"));
}

}  // namespace
