/*
 * Tests the termcap loader, the byte-by-byte sequence matcher, the key lookup and the shared,
 * use-counted descriptions. Most tests turn a short description text into a CTermCap and push
 * bytes through Match, which hands the matcher's node, done and capability state from one byte to
 * the next. Bad texts go through LoadError, which also checks that a failed load leaves the use
 * count at zero. Sizes, node counts and line lengths are tried on both sides of their limits.
 */
#include <cstring>

#include "term_fixture.h"

namespace {

TermcapError LoadError(const std::string& text) {
  CTermCap cap;
  TempFile file(text);
  // The checks below do not stop the test, so the error is returned even after an unexpected
  // success and the caller's own checks still run.
  TermcapError error;
  EXPECT_EQ(LoadTermcap(cap, file.path(), error), 0);
  EXPECT_EQ(cap.useCount, 0);
  return error;
}

struct NodeView {
  int byte, flags, capability;
};

std::vector<NodeView> Chain(const CTermCap& cap) {  // along next from node 0
  std::vector<NodeView> out;
  // The walk doesn't look at nodeCount: node 0 is reported even for an empty table, so load at
  // least one sequence first.
  for (int n = 0; n != kNoNode; n = cap.nodes[n].next)
    out.push_back({cap.nodes[n].byte, cap.nodes[n].flags, cap.nodes[n].capability});
  return out;
}

// Runs the matcher over bytes ('#' stands for a number step); returns the capability at the end.
int Match(const CTermCap& cap, const std::string& bytes, int* flags = nullptr) {
  // The start value -2 means the bytes ran out before the matcher finished, which keeps an
  // incomplete sequence apart from the -1 expected for a mismatch.
  int node = 0, done = 0, capability = -2, f = 0;
  for (char c : bytes) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. A literal '#'
    // can't be tested through this helper, because it is always passed as a number step.
    f = MatchSequenceByte(cap, uint8_t(c), node, done, capability, c == '#');
    if (done) break;
  }
  if (flags) *flags = f;
  return done ? capability : -2;
}

// Five sequences of 20 bytes: a full match table.
std::string HundredNodes() {
  const char* names[] = {"bell", "tab", "back_tab", "cursor_up", "cursor_down"};
  std::string text;
  // Each sequence repeats its own letter, so no two share a prefix and none can share nodes: 5 *
  // 20 = 100.
  for (int i = 0; i < 5; ++i)
    text += std::string(names[i]) + " = " + std::string(20, char('a' + i)) + "\n";
  return text;
}

TEST(Termcap, CursorAddressBuildsOneChainWithItsModifiersOnTheLastNode) {
  auto cap = CapFromText("cursor_address = \\E[%i%d;%dH\n");
  // %i adds no node of its own, so the text gives ESC, [, number, ;, number and H, which is six
  // nodes.
  auto chain = Chain(*cap);
  ASSERT_EQ(chain.size(), 6u);
  EXPECT_EQ(chain[0].byte, 0x1B);
  EXPECT_EQ(chain[1].byte, '[');
  EXPECT_EQ(chain[2].byte, 0);
  EXPECT_EQ(chain[2].flags & kNodeNumber, kNodeNumber);
  EXPECT_EQ(chain[3].byte, ';');
  EXPECT_EQ(chain[4].flags & kNodeNumber, kNodeNumber);
  EXPECT_EQ(chain[5].byte, 'H');
  EXPECT_EQ(chain[5].capability, kCursorAddress);
  EXPECT_EQ(chain[5].flags, kModOneBased);
  // Only the last node names the capability; the five before it must not end a match.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(chain[i].capability, kNoCapability);
  int flags = 0;
  EXPECT_EQ(Match(*cap, "\x1b[#;#H", &flags), kCursorAddress);
  EXPECT_EQ(flags, kModOneBased);
  // Everything up to the final byte fits, so this fails on J alone, and as a finished mismatch
  // (-1), not as an incomplete one (-2).
  EXPECT_EQ(Match(*cap, "\x1b[#;#J"), -1);
}

TEST(Termcap, FinalNumberStillMatchesANumberStep) {
  auto cap = CapFromText("parm_up_cursor = \\EY%r%d\n");
  int flags = 0;
  EXPECT_EQ(Match(*cap, "\x1bY#", &flags), kParmUpCursor);
  // Here the number step is itself the last node, so its flags carry the step kind and the %r
  // modifier together.
  EXPECT_EQ(flags, kNodeNumber | kModColumnFirst);
}

TEST(Termcap, TokensAndComments) {
  auto cap = CapFromText(
      "bell = ^G   # beep\n"
      "tab = \\377\n"
      "back_tab = \\200x\n"
      "cursor_left = x^_^h\\^\\\\\n"
      "cursor_up = a b\n"
      "scroll_reverse = \\E%.\n");
  EXPECT_EQ(Match(*cap, "\x07"), kBell);
  EXPECT_EQ(Match(*cap, "\x7f"), kTab);
  // The length is given explicitly because a string built from the bare literal would end at the
  // zero byte.
  EXPECT_EQ(Match(*cap, std::string("\0x", 2)), kBackTab);
  EXPECT_EQ(Match(*cap, "x\x7f\x08^\\"), kCursorLeft);
  EXPECT_EQ(Match(*cap, "a b"), kCursorUp);  // inner spaces are literal
  EXPECT_EQ(Match(*cap, "\x1bQ"), kScrollReverse);
}

TEST(Termcap, ALiteralZeroByteIsNotAnAnyByteNode) {
  // Both sequences have ESC in front and differ only in the second node. The zero byte must select
  // bell, while another byte such as z must still reach the any-byte node of tab.
  auto cap = CapFromText("bell = \\E\\200\ntab = \\E%.\n");
  EXPECT_EQ(Match(*cap, std::string("\x1b\0", 2)), kBell);
  EXPECT_EQ(Match(*cap, "\x1bz"), kTab);
}

TEST(Termcap, ShorterSequenceTakesAnInnerNodeButARepeatFails) {
  auto cap = CapFromText("clear_screen = \\E[H\\E[J\ncursor_home = \\E[H\n");
  int node = 0, done = 0, capability = 0;
  MatchSequenceByte(*cap, 0x1b, node, done, capability, false);
  MatchSequenceByte(*cap, '[', node, done, capability, false);
  MatchSequenceByte(*cap, 'H', node, done, capability, false);
  // After ESC [ H the longer clear_screen can still follow, so done stays 0 while the capability
  // already reports cursor_home. A caller can therefore see a usable match before the sequence is
  // finished.
  EXPECT_EQ(done, 0);
  EXPECT_EQ(capability, kCursorHome);
  EXPECT_EQ(Match(*cap, "\x1b[H\x1b[J"), kClearScreen);

  auto error = LoadError("clear_screen = \\E[H\\E[J\ncursor_home = \\E[H\ncursor_up = \\E[H\n");
  EXPECT_EQ(error.message, 57);
  EXPECT_EQ(error.argument, "3");
}

TEST(Termcap, LfAndCrLfLinesLoadAlike) {
  const std::string lines[] = {"# vt", "cursor_address = \\E[%i%d;%dH", "", "bell=^G",
                               "key_up = \\EOA", "lines = 24"};
  std::string lf, crlf;
  for (auto& l : lines) {
    lf += l + "\n";
    crlf += l + "\r\n";
  }
  auto a = CapFromText(lf);
  // The added comment has no line end, which also covers a last line that stops at the end of the
  // file.
  auto b = CapFromText(crlf + "# no line end at the end");
  EXPECT_EQ(a->nodeCount, b->nodeCount);
  // The whole arrays are compared, not just the used part, so unused entries must hold the same
  // bytes after both loads.
  EXPECT_EQ(std::memcmp(a->nodes, b->nodes, sizeof a->nodes), 0);
  EXPECT_EQ(std::memcmp(a->keyStore, b->keyStore, sizeof a->keyStore), 0);
  EXPECT_EQ(a->lines, 24);
  EXPECT_EQ(b->lines, 24);
  EXPECT_EQ(Match(*b, "\x07"), kBell);
}

TEST(Termcap, SizesAreCapped) {
  // A size above the limit is lowered, not refused: 132 columns become 80, while 24 lines are kept
  // as they are.
  auto cap = CapFromText("columns = 132\nlines = 24\n");
  EXPECT_EQ(cap->columns, 80);
  EXPECT_EQ(cap->lines, 24);
  // This number is too large for a 64-bit integer, yet it must end at the cap of 25 without
  // wrapping or failing the load.
  auto big = CapFromText("lines = 99999999999999999999\n");
  EXPECT_EQ(big->lines, 25);
}

TEST(Termcap, OnlyCommentsLoadsAnEmptyTable) {
  auto cap = CapFromText("# nothing\n\n# here\n");
  EXPECT_EQ(cap->nodeCount, 0);
  EXPECT_EQ(cap->useCount, 1);
  // With no nodes loaded, even a zero byte must be refused and not compared with whatever node 0
  // holds.
  EXPECT_EQ(Match(*cap, std::string("\0", 1)), -1);
}

TEST(Termcap, NamesUpTo39CharactersAreLookedUp) {
  // An unknown name is no error and its value is ignored; the length limit still applies to it, as
  // the 40-character name below shows.
  auto cap = CapFromText(std::string(39, 'x') + " = 1\nb e l l = ^G\n");  // unknown: skipped
  EXPECT_EQ(Match(*cap, "\x07"), kBell);  // spaces in a name are removed
  EXPECT_EQ(LoadError(std::string(40, 'x') + " = 1\n").argument, "1");
}

TEST(Termcap, SyntaxErrorsNameTheirLine) {
  const std::string longKey = "key_f1 = " + std::string(130, 'k') + "\n";
  struct Case {
    std::string text;
    int line;
  } cases[] = {
      {"bell\n", 1},                                   // no "="
      {"\nbell =\n", 2},                               // "=" last
      {"bell =    \n", 1},                             // empty value
      {" = ^G\n", 1},                                  // empty name
      {"bell = \\q\n", 1},                             // unknown escape
      {"bell = \\12\n", 1},                            // two octal digits
      {"bell = ^1\n", 1},                              // no letter after "^"
      {"bell = %x\n", 1},                              // unknown "%"
      {"bell = x\\\n", 1},                             // "\" at the end
      {"bell = x^\n", 1},                              // "^" at the end
      {"bell = x%\n", 1},                              // "%" at the end
      {"bell = %i\n", 1},                              // no byte at all
      {"key_up = \\E%d\n", 1},                         // key with a parameter
      {"columns = 8a\n", 1},                           // size not a number
      {"lines = %d\n", 1},                             // size with a parameter
      {"# x\ncolumns = 0\n", 2},                       // a screen needs a column
      {"bell = ^G\ntab = ^G\n", 2},                    // the same sequence twice
      {HundredNodes() + "cursor_left = f\n", 6},      // the 101st node
      {longKey + longKey + longKey + longKey, 4},      // the key store is full
      {"# ok\nbell = " + std::string(142, 'b') + "\n", 2},  // 149 characters kept
  };
  // Each text has one defect, and blank and comment lines count towards the line number. The trace
  // shows the first 40 characters, enough to tell which case failed without printing the long
  // ones.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    TermcapError error = LoadError(c.text);
    EXPECT_EQ(error.message, 57);
    EXPECT_EQ(error.argument, std::to_string(c.line));
    EXPECT_EQ(TermcapMessageText(error),
              "Termcap file syntax error : line " + std::to_string(c.line));
  }
}

TEST(Termcap, ALineOf148CharactersAndAHundredNodesLoad) {
  // "key_f1 = " is 9 characters, so the line has 9 + 139 = 148, one fewer than the 149 refused
  // above. The key loads although the node table is full, because key sequences use the key store
  // and not the nodes.
  auto cap = CapFromText(HundredNodes() + "key_f1 = " + std::string(139, 'u') + "\n");
  EXPECT_EQ(cap->nodeCount, 100);
  EXPECT_EQ(cap->keys[11].length, 139);
}

TEST(Termcap, OpenAndReadFailures) {
  CTermCap cap;
  TermcapError error;
  TempFile file("");
  // The empty file only provides an existing folder; vt100 is not in it, so the open fails. The
  // message shows the bare file name, while error.path keeps the full path.
  EXPECT_EQ(LoadTermcap(cap, file.dir() / "vt100", error), 0);
  EXPECT_EQ(error.message, 55);
  EXPECT_EQ(TermcapMessageText(error), "Termcap file vt100 open fail");
  EXPECT_EQ(error.path, (file.dir() / "vt100").string());

  EXPECT_EQ(LoadTermcap(cap, file.dir(), error), 0);  // reading a folder fails
  EXPECT_EQ(error.message, 56);
  EXPECT_EQ(cap.useCount, 0);
}

TEST(Termcap, KeysLookUpTheirSequenceOrGiveTheKeyCode) {
  auto cap = CapFromText("key_up = \\EOA\nkey_f10 = x\nkey_f10 = \\EOx\n");
  std::string bytes;
  EXPECT_EQ(LookupKeySequence(cap.get(), 0x26, bytes), 1);
  EXPECT_EQ(bytes, "\x1bOA");
  EXPECT_EQ(LookupKeySequence(cap.get(), 0x79, bytes), 1);
  EXPECT_EQ(bytes, "\x1bOx");  // the last definition counts
  // Three bytes for key_up, one for the first key_f10 and three for the second: replacing a
  // definition leaves the old bytes in place.
  EXPECT_EQ(cap->keyStoreUsed, 3 + 1 + 3);  // the store keeps both
  // A key without a definition returns 0 and gives its own code as a single byte; a null
  // description takes the same way out.
  EXPECT_EQ(LookupKeySequence(cap.get(), 0x28, bytes), 0);
  EXPECT_EQ(bytes, "\x28");
  EXPECT_EQ(LookupKeySequence(nullptr, 0x08, bytes), 0);
  EXPECT_EQ(bytes, "\x08");
  EXPECT_EQ(IsCharKey(0x08), 1);
  EXPECT_EQ(IsCharKey(0x26), 0);
}

// Descriptions are shared by the whole process; only this test acquires ansi, from its own folder.
TEST(Termcap, AcquireLoadsOnceAndReleaseKeepsTheDescription) {
  TempFile file("lines = 20\nbell = ^G\n", "ansi");
  TermcapError error;
  TermCapRef dumb;
  // The dumb type needs no file, so a folder that doesn't exist is no obstacle; the reference gets
  // the default size and no description.
  EXPECT_EQ(AcquireTermcap(dumb, kTypeDumb, "/nonexistent", error), 1);
  EXPECT_EQ(dumb.cap, nullptr);
  EXPECT_EQ(dumb.lines, 25);

  TermCapRef a, b;
  ASSERT_EQ(AcquireTermcap(a, kTypeAnsi, file.dir(), error), 1);
  // The count is read here and not assumed, so the later checks depend only on how it changes.
  const int count = a.cap->useCount;
  // The wrong folder shows that a loaded description is reused without reading a file again.
  ASSERT_EQ(AcquireTermcap(b, kTypeAnsi, "/nonexistent", error), 1);  // already loaded
  EXPECT_EQ(a.cap, b.cap);
  EXPECT_EQ(b.lines, 20);
  EXPECT_EQ(b.columns, 80);
  EXPECT_EQ(a.cap->useCount, count + 1);
  // The pointer is kept separately so that the last check doesn't depend on what releasing leaves
  // in the references.
  const CTermCap* cap = a.cap;
  ReleaseTermcap(a);
  ReleaseTermcap(b);
  // Two releases after count + 1 would give count - 1, but the count never falls below the 1 that
  // a load sets. With count at 1 or 2 the result is 1.
  EXPECT_EQ(cap->useCount, std::max(1, count - 1));  // stays loaded
}

}  // namespace
