// The descriptions "ansi" and "vt100" against the system's terminfo: each holds every screen
// operation and key its entry defines, and the host's own output (tput, clear, a curses program)
// drives the screen.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "term_fixture.h"

namespace {

// Runs a command through the shell and returns its standard output, zero bytes included. status
// gets what pclose returns, a wait status rather than a plain exit code, so callers compare it
// with 0 only. If popen fails the result is empty and status keeps the caller's value.
std::string Command(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// args goes to the shell unquoted so that it can hold several words, such as "cup 4 9". Errors are
// discarded; a capability that the entry lacks shows as a nonzero status.
std::string Tput(const std::string& type, const std::string& args, int* status = nullptr) {
  return Command("tput -T " + type + " " + args + " 2>/dev/null", status);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FileText(const std::string& type) {
  return ReadFile(std::filesystem::path(VXTERM_TERMCAP_DIR) / type);
}

// The names the file defines.
std::set<std::string> DefinedNames(const std::string& text) {
  std::set<std::string> names;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Everything from '#' on is dropped. When there is none, find returns npos and substr keeps
    // the whole line.
    line = line.substr(0, line.find('#'));
    std::string name, value;
    if (!line.empty() && SplitTermcapLine(line, name, value)) names.insert(name);
  }
  return names;
}

// The entry's capabilities in terminfo's long names, with their values as infocmp writes them.
std::map<std::string, std::string> Terminfo(const std::string& type) {
  std::map<std::string, std::string> caps;
  std::istringstream in(Command("infocmp -1 -L " + type));
  for (std::string line; std::getline(in, line);) {
    // Capability lines start with a tab, and only string values have '='. That leaves out the
    // header line, the booleans and numbers such as cols#80.
    size_t eq = line.find('=');
    if (line.empty() || line[0] != '\t' || eq == std::string::npos) continue;
    // Drops the tab in front and the comma at the end. For a tab and "bell=^G," the size is 9 and
    // eq is 5: the name is 4 characters from 1, the value 9 - 5 - 2 = 2 characters from 6.
    caps[line.substr(1, eq - 1)] = line.substr(eq + 1, line.size() - eq - 2);
  }
  return caps;
}

// Two capabilities go by another name in terminfo; the others are looked up under their own.
std::string TerminfoName(const std::string& ours) {
  if (ours == "set_attribute") return "set_attributes";
  if (ours == "report_cursor_position") return "user7";
  return ours;
}

// Capabilities of an entry that a file leaves to another line, because a line of their own could
// never match: (type, name) -> (the entry's short name, what its sequence is recognised as).
const std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>&
Carried() {
  // A pair listed here must have no line in the file, and the host's output for the short name
  // must give exactly the calls on the right, with the closing semicolon. Adding a line to a file
  // for one of these means taking its entry out.
  static const std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>
      carried = {
          {{"ansi", "enter_standout_mode"}, {"smso", "enter_reverse_mode;"}},
          {{"ansi", "exit_attribute_mode"}, {"sgr0", "set_attribute;"}},
          {{"vt100", "enter_standout_mode"}, {"smso", "set_attribute;"}},
          {{"vt100", "enter_reverse_mode"}, {"rev", "set_attribute;"}},
          {{"vt100", "exit_standout_mode"}, {"rmso", "exit_attribute_mode;"}},
      };
  return carried;
}

class TermcapFile : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and keeps the test body from running, so no test sees a null
    // cap.
    if (Command("command -v tput infocmp").empty()) GTEST_SKIP() << "ncurses tools missing";
    cap = CapFromText(FileText(GetParam()));
  }
  // Any name other than "ansi" counts as vt100, so a third description needs a branch here.
  int Type() const { return GetParam() == "ansi" ? kTypeAnsi : kTypeVt100; }
  std::unique_ptr<CTermCap> cap;
};

// Checks both directions: what the entry defines must be in the file, and what the entry lacks
// must not be. The two exceptions, a plain line feed and the pairs in Carried(), must be absent
// from the file.
TEST_P(TermcapFile, HoldsEveryOperationAndKeyOfItsEntry) {
  EXPECT_EQ(cap->columns, 80);
  EXPECT_EQ(cap->lines, 24);
  const auto names = DefinedNames(FileText(GetParam()));
  const auto entry = Terminfo(GetParam());
  ASSERT_FALSE(entry.empty());
  int held = 0;
  for (const char* name : kCapabilityNames) {
    auto it = entry.find(TerminfoName(name));
    if (it == entry.end()) {
      EXPECT_EQ(names.count(name), 0u) << name << " is not in the entry";
      continue;
    }
    const std::string& value = it->second;
    // A line feed is left to the text writer.
    if (value == "\\n") {
      EXPECT_EQ(names.count(name), 0u) << name;
      continue;
    }
    // Another line recognises the host's sequence, with the same effect.
    if (auto carried = Carried().find({GetParam(), name}); carried != Carried().end()) {
      EXPECT_EQ(names.count(name), 0u) << name;
      // The host's real bytes are fed to the full description. An empty capture shows that the
      // other line took the whole sequence, with no byte left over as text.
      Terminal t(*cap, Type());
      t.Feed(Tput(GetParam(), carried->second.first));
      EXPECT_EQ(t.target.calls, carried->second.second) << name;
      EXPECT_EQ(t.target.capture, "") << name;
      continue;
    }
    EXPECT_EQ(names.count(name), 1u) << name << " missing";
    ++held;
  }
  // Guards against a pass in which nearly every name took one of the exceptions above.
  EXPECT_GE(held, 20);

  // Paired by index with kKeyVirtualKeys and kKeyNames, so the order must be theirs. A shorter
  // list would compile and leave null pointers at its end.
  const char* keyCaps[kKeyCount] = {"kcuu1", "kcud1", "kcuf1", "kcub1", "kbs",  "kdch1", "kpp",
                                    "knp",   "khome", "kend",  "kich1", "kf1",  "kf2",   "kf3",
                                    "kf4",   "kf5",   "kf6",   "kf7",   "kf8",  "kf9",   "kf10"};
  for (int k = 0; k < kKeyCount; ++k) {
    int status = 0;
    std::string host = Tput(GetParam(), keyCaps[k], &status);
    std::string bytes;
    int defined = LookupKeySequence(cap.get(), kKeyVirtualKeys[k], bytes);
    // A failed tput means that the entry has no such key, and then the description must not define
    // one either.
    if (status != 0) {
      EXPECT_EQ(defined, 0) << kKeyNames[k];
    } else {
      EXPECT_EQ(defined, 1) << kKeyNames[k];
      EXPECT_EQ(bytes, host) << kKeyNames[k];
    }
  }
}

TEST_P(TermcapFile, HostSequencesDriveTheScreen) {
  const std::string type = GetParam();
  struct Case {
    std::string args;
    std::function<void(Terminal&)> check;
    bool ansiOnly = false, vt100Only = false;
  };
  // Captures by value, since the lambda it returns is called after row and column have gone out of
  // scope.
  auto at = [](int row, int column) {
    return [=](Terminal& t) {
      EXPECT_EQ(t.screen.CursorRow(), row);
      EXPECT_EQ(t.screen.CursorColumn(), column);
    };
  };
  auto reverse = [](Terminal& t) {
    EXPECT_EQ(t.screen.CurrentAttribute() & kAttrReverse, kAttrReverse);
  };
  // Each case starts at row 10, column 20, on the w of "rowxx", which fills columns 18 to 22. So
  // "el" leaves "ro" and 60 blanks from column 18 on, "el1" blanks columns 0 to 20 and keeps "xx",
  // and "dch1" takes the w and leaves "roxx". Tab stops are 8 apart: "ht" goes to 24 and "cbt"
  // back to 16.
  const std::vector<Case> cases = {
      {"cup 4 9", at(4, 9)},
      {"home", at(0, 0)},
      {"cuf1", at(10, 21)},
      {"cub1", at(10, 19)},
      {"cuu1", at(9, 20)},
      {"cuf 5", at(10, 25)},
      {"cub 5", at(10, 15)},
      {"cuu 5", at(5, 20)},
      {"cud 5", at(15, 20)},
      {"cr", at(10, 0)},
      {"ht", at(10, 24)},
      {"cbt", at(10, 16), true},
      {"cud1", at(11, 20), true},
      {"clear",
       [&](Terminal& t) {
         EXPECT_EQ(t.Row(10), std::string(80, ' '));
         at(0, 0)(t);
       }},
      {"el", [](Terminal& t) { EXPECT_EQ(t.Row(10).substr(18), "ro" + std::string(60, ' ')); }},
      {"ed", [](Terminal& t) { EXPECT_EQ(t.Row(11), std::string(80, ' ')); }},
      {"el1",
       [](Terminal& t) { EXPECT_EQ(t.Row(10), std::string(21, ' ') + "xx" + std::string(57, ' ')); }},
      {"smso", reverse},
      {"rev", reverse},
      {"sgr 1 0 0 0 0 0 0 0 0",
       [](Terminal& t) { EXPECT_EQ(t.screen.CurrentAttribute(), kAttrPlain | kAttrReverse); }},
      {"sgr 0 1 0 0 0 0 0 0 0",
       [](Terminal& t) { EXPECT_EQ(t.screen.CurrentAttribute(), kAttrPlain | kAttrUnderline); }},
      {"sgr0", [](Terminal& t) { EXPECT_EQ(t.screen.CurrentAttribute(), kAttrPlain); }},
      {"rmso", [](Terminal& t) { EXPECT_EQ(t.screen.CurrentAttribute(), kAttrPlain); }},
      {"smacs", [](Terminal& t) { EXPECT_TRUE(t.screen.AltCharset()); }},
      {"rmacs", [](Terminal& t) { EXPECT_FALSE(t.screen.AltCharset()); }},
      {"u7", [](Terminal& t) { EXPECT_EQ(t.peer, "\x1b[11;21R"); }},
      {"bel", [](Terminal& t) { EXPECT_EQ(t.screen.TakeChanges().bells, 1); }},
      {"dch1", [](Terminal& t) { EXPECT_EQ(t.Row(10).substr(18, 4), "roxx"); }, true},
      {"dl1", [](Terminal& t) { EXPECT_EQ(t.Row(10).substr(0, 4), "line"); }, true},
      {"il1", [](Terminal& t) { EXPECT_EQ(t.Row(10), std::string(80, ' ')); }, true},
      {"csr 2 10",
       [](Terminal& t) {
         EXPECT_EQ(t.screen.RegionTop(), 2);
         EXPECT_EQ(t.screen.RegionBottom(), 10);
       },
       false, true},
      {"sc", [](Terminal& t) { t.Feed("\x1b[H\x1b" "8"); }, false, true},  // then rc: below
      {"ri", [](Terminal& t) { EXPECT_EQ(t.Row(0), std::string(80, ' ')); }, false, true},
      {"rs2", [](Terminal& t) { EXPECT_EQ(t.Row(10), std::string(80, ' ')); }, false, true},
  };
  for (const auto& c : cases) {
    if ((c.ansiOnly && type != "ansi") || (c.vt100Only && type != "vt100")) continue;
    SCOPED_TRACE(type + " " + c.args);
    int status = 0;
    std::string host = Tput(type, c.args, &status);
    ASSERT_EQ(status, 0) << "tput " << c.args;
    // Block 0 feeds the host's bytes whole; 1 and 2 cut them inside the sequence.
    for (size_t block : {size_t(0), size_t(1), size_t(2)}) {
      Terminal t(*cap, Type());
      // Something on every row; the cursor at row 10, column 20 ("wxx" follows it).
      for (int r = 0; r < 24; ++r)
        t.Feed("\x1b[" + std::to_string(r + 1) + ";1Hline" + std::to_string(r));
      t.Feed("\x1b[11;19Hrowxx\x1b[11;21H");
      // Empties the change record, so that the one bell in the "bel" case can only be the host's.
      t.screen.TakeChanges();
      t.target.calls.clear();
      t.Feed(host, block);
      // Some checks hold on an untouched screen: after "rmso" the attribute is plain, as it was
      // before. Asking for a call keeps such a case from passing when the sequence was not
      // recognised.
      EXPECT_NE(t.target.calls, "") << "nothing recognised";
      c.check(t);
      // The check for "sc" sends the cursor home and restores it, so being back at 10, 20 proves
      // that the position was saved.
      if (c.args == "sc") at(10, 20)(t);
    }
  }
}

// The erases in their numbered forms, and cursor_address ending in "f", as vttest and curses
// programs send them.
TEST_P(TermcapFile, NumberedErasesAndTheFFormOfCursorAddress) {
  const std::string blank(80, ' '), row9 = "line9" + std::string(75, ' ');
  // The cursor's own cell, the w in column 20, goes in both directions: an erase to the end keeps
  // 18 and 19, an erase from the start blanks 21 cells and keeps the "xx".
  const std::string toEnd = "ro" + std::string(60, ' ');          // row 10 from column 18
  const std::string fromStart = std::string(21, ' ') + "xx" + std::string(57, ' ');
  struct Case {
    std::string bytes;
    std::function<void(Terminal&)> check;
  };
  const std::vector<Case> cases = {
      {"\x1b[0K",
       [&](Terminal& t) {
         EXPECT_EQ(t.Row(10).substr(18), toEnd);
         EXPECT_EQ(t.Row(11).substr(0, 6), "line11");
       }},
      {"\x1b[1K", [&](Terminal& t) { EXPECT_EQ(t.Row(10), fromStart); }},
      {"\x1b[2K",
       [&](Terminal& t) {
         EXPECT_EQ(t.Row(10), blank);
         EXPECT_EQ(t.Row(9), row9);
       }},
      {"\x1b[0J",
       [&](Terminal& t) {
         EXPECT_EQ(t.Row(9), row9);
         EXPECT_EQ(t.Row(10).substr(18), toEnd);
         EXPECT_EQ(t.Row(23), blank);
       }},
      {"\x1b[1J",
       [&](Terminal& t) {
         EXPECT_EQ(t.Row(0), blank);
         EXPECT_EQ(t.Row(9), blank);
         EXPECT_EQ(t.Row(10), fromStart);
         EXPECT_EQ(t.Row(11).substr(0, 6), "line11");
       }},
      {"\x1b[2J",
       [&](Terminal& t) {
         for (int r = 0; r < 24; ++r) EXPECT_EQ(t.Row(r), blank) << r;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(1));
    Terminal t(*cap, Type());
    for (int r = 0; r < 24; ++r)
      t.Feed("\x1b[" + std::to_string(r + 1) + ";1Hline" + std::to_string(r));
    t.Feed("\x1b[11;19Hrowxx\x1b[11;21H");
    // The rows drawn above were captured too. Cleared here, an empty capture afterwards means that
    // no byte of the erase leaked out as text.
    t.target.capture.clear();
    t.Feed(c.bytes);
    EXPECT_EQ(t.target.capture, "");
    c.check(t);
    EXPECT_EQ(t.screen.CursorRow(), 10);  // an erase leaves the cursor
    EXPECT_EQ(t.screen.CursorColumn(), 20);
  }
  Terminal t(*cap, Type());
  // Counted from one, so 5;7 puts the star at row 4, column 6, and 24;80 is the last cell.
  t.Feed("\x1b[5;7f*\x1b[24;80f");
  EXPECT_EQ(t.Row(4).substr(6, 1), "*");
  EXPECT_EQ(t.screen.CursorRow(), 23);
  EXPECT_EQ(t.screen.CursorColumn(), 79);
  EXPECT_EQ(t.target.capture, "*");
}

// Each line of the file is what its bytes are recognised as: no line is shadowed by another's
// number form or lost to the recogniser's limits (a fifth number that does not end a sequence).
TEST_P(TermcapFile, EveryLineIsRecognisedAsItsCapability) {
  std::istringstream in(FileText(GetParam()));
  int checked = 0;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    std::string name, value;
    if (line.empty() || !SplitTermcapLine(line, name, value)) continue;
    const auto capability = std::find(std::begin(kCapabilityNames), std::end(kCapabilityNames), name);
    // Lines whose name is not a screen capability are left out of this test.
    if (capability == std::end(kCapabilityNames)) continue;
    // The line alone gives one chain: its bytes, with numbers and any bytes filled in.
    auto alone = CapFromText(name + " = " + value + "\n");
    // One digit and three, the shortest number and the longest that the recogniser takes; a fourth
    // digit makes it give up.
    for (const std::string number : {"1", "123"}) {
      std::string bytes;
      // With a single line loaded the nodes form one chain from node 0, so following next until
      // kNoNode visits the whole sequence. Number nodes become the digits, any-byte nodes an x,
      // the others their own byte.
      for (int n = 0; n != kNoNode; n = alone->nodes[n].next) {
        const MatchNode& node = alone->nodes[n];
        bytes += (node.flags & kNodeNumber) ? number
                 : (node.flags & kNodeAnyByte) ? std::string("x")
                                              : std::string(1, char(node.byte));
      }
      SCOPED_TRACE(line + " as " + bytes);
      // Uses the full description, not the single line, because only there can another line take
      // these bytes first.
      Terminal t(*cap, Type());
      t.Feed(bytes);
      EXPECT_EQ(t.target.calls, name + ";");
      EXPECT_EQ(t.target.capture, "");
    }
    ++checked;
  }
  // Fails if lines stop being parsed or matched to names, which would otherwise leave the loop
  // with nothing to check.
  EXPECT_GE(checked, 25);
}

// A serial line's own echo of an erase, and tabs in plain output.
TEST_P(TermcapFile, BackspaceAndTabMove) {
  Terminal t(*cap, Type());
  // After abc the cursor is at 3. Backspace, blank, backspace wipes the c and returns to 2; one
  // more goes to 1, the tab to 8, and x lands there behind a, b and six blanks.
  t.Feed("abc\b \b\b\tx");
  EXPECT_EQ(t.Row(0).substr(0, 10), "ab      x ");
}

// set_attribute takes four numbers at most: a longer form is not carried out, its first four
// numbers leave no trace and the rest shows as text. The host's own every-attribute form among
// them (with ^O after it on vt100).
TEST_P(TermcapFile, AnAttributeSequenceOfMoreThanFourNumbersShowsItsTail) {
  if (Command("command -v tput").empty()) GTEST_SKIP() << "ncurses tools missing";
  struct Case {
    std::string bytes, shown;
  };
  // In \E[1;2;3;4;5;6m the numbers 1 to 4 and their semicolons are dropped and "5;6m" is shown.
  // The host's form has seven numbers on ansi and five on vt100, so three are left on one and a
  // single one on the other.
  const std::vector<Case> cases = {
      {"\x1b[0;1;4;7;5m", "5m"},
      {"\x1b[1;2;3;4;5;6m", "5;6m"},
      {Tput(GetParam(), "sgr 1 1 1 1 1 1 0 0 0"), GetParam() == "ansi" ? "7;5;1m" : "5m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(1));
    Terminal t(*cap, Type());
    const uint16_t before = t.screen.CurrentAttribute();
    t.Feed("a" + c.bytes + "b");
    EXPECT_EQ(t.target.capture, "a" + c.shown + "b");
    EXPECT_EQ(t.target.calls.find("set_attribute"), std::string::npos) << t.target.calls;
    // No part of the list may be applied: the attribute is the same as before, although the first
    // four numbers had been read.
    EXPECT_EQ(t.screen.CurrentAttribute(), before);
    EXPECT_EQ(t.Row(0).substr(0, c.shown.size() + 2), "a" + c.shown + "b");
  }
}

// The host's reset ends the line-drawing set too: vt100's sgr0 is "\E[m" and then "^O".
TEST(TermcapFiles, Vt100ResetLeavesTheLineDrawingSet) {
  if (Command("command -v tput").empty()) GTEST_SKIP() << "ncurses tools missing";
  auto cap = CapFromText(FileText("vt100"));
  Terminal t(*cap, kTypeVt100);
  // If the reset left the line-drawing set on, the letters of "hello" would be mapped as well: its
  // l would become the same corner as the l of "lqk".
  t.Feed(Tput("vt100", "smacs") + "lqk" + Tput("vt100", "sgr0") + "hello");
  EXPECT_EQ(t.Row(0).substr(0, 8), "\xda\xc4\xbf" "hello");
  EXPECT_FALSE(t.screen.AltCharset());
  EXPECT_EQ(t.screen.CurrentAttribute(), kAttrPlain);
}

// A curses program under TERM=vt100 draws, erases and scrolls with ncurses' own choice of
// sequences; before it ends it writes where its stream stands and the screen that curses
// believes the terminal shows (line-drawing characters as code page 437, "r" reverse,
// "u" underline, "b" both).
const char kCursesProgram[] = R"(import curses, os, sys
ACS = {'l': 0xDA, 'k': 0xBF, 'm': 0xC0, 'j': 0xD9, 'q': 0xC4, 'x': 0xB3}
scr = curses.initscr()
scr.idlok(True)
scr.scrollok(True)
scr.addstr(0, 0, "Title", curses.A_REVERSE)
scr.addstr(2, 4, "line two, more words")
scr.addstr(5, 10, "underlined", curses.A_UNDERLINE)
scr.addstr(6, 10, "both", curses.A_UNDERLINE | curses.A_REVERSE)
box = scr.subwin(6, 20, 8, 30)
box.box()
box.addstr(2, 2, "in the box")
scr.addstr(12, 0, "X" * 40 + " tail")
for y in range(16, 23):
    scr.addstr(y, 0, "row %d " % y * 6)
scr.refresh()
scr.addstr(12, 0, " " * 40)
scr.move(2, 9)
scr.clrtoeol()
scr.refresh()
scr.setscrreg(16, 22)
scr.scroll(2)
scr.refresh()
scr.scroll(-1)
scr.refresh()
scr.move(21, 0)
scr.clrtobot()
scr.addstr(23, 70, "corner")
scr.refresh()
y, x = scr.getyx()
sys.stdout.flush()
with open(sys.argv[1], "wb") as out:
    out.write(b"%d %d %d\n" % (y, x, os.lseek(1, 0, os.SEEK_CUR)))
    for y in range(24):
        row = bytearray()
        attrs = ""
        for x in range(80):
            c = scr.inch(y, x)
            ch = chr(c & curses.A_CHARTEXT)
            a = c & curses.A_ATTRIBUTES
            row.append(ACS[ch] if a & curses.A_ALTCHARSET else ord(ch))
            attrs += "b" if a & curses.A_REVERSE and a & curses.A_UNDERLINE else "r" if a & curses.A_REVERSE else "u" if a & curses.A_UNDERLINE else "."
        out.write(bytes(row) + b"\n" + attrs.encode() + b"\n")
try:
    curses.endwin()
except curses.error:
    pass
)";

// Writes the letters that the curses program writes for its own screen, so rows can be compared as
// strings. Attribute bits other than reverse and underline are ignored.
std::string AttributeLetters(const CTermScreen& screen, int row) {
  const uint16_t* a = screen.LineAttrs(screen.TopLineNumber() + row);
  std::string letters;
  for (int c = 0; c < screen.Columns(); ++c) {
    const bool reverse = a[c] & kAttrReverse, underline = a[c] & kAttrUnderline;
    letters += reverse && underline ? 'b' : reverse ? 'r' : underline ? 'u' : '.';
  }
  return letters;
}

TEST(TermcapFiles, ACursesProgramsScreenUnderVt100) {
  // The y is printed only if both commands before it succeed, so either one missing skips the
  // test.
  if (Command("python3 -c 'import curses' 2>/dev/null && infocmp vt100 >/dev/null 2>&1 && echo y") !=
      "y\n")
    GTEST_SKIP() << "python3 with curses, or the vt100 terminfo entry, missing";
  // The stream, picture and error files are written to this object's folder and go with it, so it
  // must live until they have been read.
  TempFile program(kCursesProgram, "program.py");
  const auto dir = program.dir().string();
  int status = 0;
  // Standard output goes to a file because the program asks for its position with lseek, which
  // does not work on a pipe. Unsetting the TERMINFO variables makes curses use the system's own
  // entry, and a fixed size and locale keep its output the same from one machine to the next.
  Command("cd '" + dir + "' && env -u TERMINFO -u TERMINFO_DIRS TERM=vt100 LINES=24 COLUMNS=80 " +
              "LC_ALL=C python3 program.py picture </dev/null >stream 2>errors",
          &status);
  ASSERT_EQ(status, 0) << ReadFile(program.dir() / "errors");
  const std::string stream = ReadFile(program.dir() / "stream");
  std::istringstream picture(ReadFile(program.dir() / "picture"));
  int row = 0, column = 0;
  size_t offset = 0;
  picture >> row >> column >> offset;
  // Skips the newline after the three numbers; without it the first getline would return an empty
  // row and shift all the others.
  picture.ignore();
  ASSERT_LE(offset, stream.size());
  std::vector<std::string> chars(24), attrs(24);
  // Two lines for each row: the 80 characters, then their attribute letters.
  for (int r = 0; r < 24; ++r) {
    std::getline(picture, chars[r]);
    std::getline(picture, attrs[r]);
  }
  ASSERT_TRUE(picture) << "the program's picture is short";

  auto cap = CapFromText(FileText("vt100"));
  for (size_t block : {size_t(0), size_t(1), size_t(3), size_t(40)}) {
    SCOPED_TRACE("block " + std::to_string(block));
    Terminal t(*cap, kTypeVt100);
    // Stops where the program noted its position. What curses writes after that, as it ends, would
    // change the screen that the picture describes.
    t.Feed(stream.substr(0, offset), block);
    for (int r = 0; r < 24; ++r) {
      EXPECT_EQ(t.Row(r), chars[r]) << "row " << r;
      EXPECT_EQ(AttributeLetters(t.screen, r), attrs[r]) << "row " << r;
    }
    EXPECT_EQ(t.screen.CursorRow(), row);
    EXPECT_EQ(t.screen.CursorColumn(), column);
  }
}

// A menu drawn over an old screen with the shell's clear and tput, as a script does it.
TEST(TermcapFiles, AScriptOfClearAndTputUnderVt100) {
  if (Command("command -v tput clear").empty()) GTEST_SKIP() << "ncurses tools missing";
  // One shell runs the whole script, so the output of printf, tput and clear arrives as a single
  // stream in order. The doubled backslashes leave \r\n for printf to turn into bytes.
  const std::string stream = Command(
      "export TERM=vt100; printf 'old menu\\r\\nstale'; tput cup 9 0; printf 'old row'; clear; "
      "tput cup 2 4; printf Menu; tput cup 4 4; tput smacs; printf lqk; tput sgr0; printf ' ok'; "
      "tput cup 6 0; printf abcdefghij; tput cup 6 4; tput el1; tput cup 7 0; tput rev; "
      "printf keep; tput sgr0; tput cup 7 8; tput el; printf '\\r\\n'");
  auto cap = CapFromText(FileText("vt100"));
  Terminal t(*cap, kTypeVt100);
  t.Feed(stream);
  // The text must not be longer than 80, or the unsigned count of blanks would wrap round.
  auto padded = [](const std::string& text) { return text + std::string(80 - text.size(), ' '); };
  // Rows 0, 1 and 9 had old text that clear must remove. On row 6 el1 at column 4 blanks a to e
  // and leaves "fghij". Rows from 9 on are expected blank.
  const std::string expected[] = {"", "", "    Menu", "", "    \xda\xc4\xbf ok", "",
                                  "     fghij", "keep", ""};
  for (int r = 0; r < 24; ++r)
    EXPECT_EQ(t.Row(r), padded(r < 9 ? expected[r] : "")) << "row " << r;
  // "keep" is reverse; the dot after it shows that sgr0 ended the attribute and that the next cell
  // was left plain.
  EXPECT_EQ(AttributeLetters(t.screen, 7).substr(0, 5), "rrrr.");
  EXPECT_EQ(t.screen.CursorRow(), 8);
  EXPECT_EQ(t.screen.CursorColumn(), 0);
}

TEST(TermcapFiles, APortOfTypeVt100TakesItsFileFromTheFolder) {
  TermCapRef ref;
  TermcapError error;
  ASSERT_EQ(AcquireTermcap(ref, kTypeVt100, VXTERM_TERMCAP_DIR, error), 1)
      << TermcapMessageText(error);
  EXPECT_EQ(ref.columns, 80);
  EXPECT_EQ(ref.lines, 24);
  std::string bytes;
  // The lookup goes through ref.cap, so it has to come before ReleaseTermcap.
  EXPECT_EQ(LookupKeySequence(ref.cap, 0x70, bytes), 1);
  EXPECT_EQ(bytes, "\x1bOP");
  ReleaseTermcap(ref);
}

// The same string names the description file and the terminfo entry, so the two must be called
// alike.
INSTANTIATE_TEST_SUITE_P(Types, TermcapFile, ::testing::Values("ansi", "vt100"));

}  // namespace
