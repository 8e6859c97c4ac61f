/*
 * Drives a CTermScreen without a recogniser and checks its cells, cursor, scroll region, history
 * and change record. The fixture sets parameters on the screen and then calls a handler from the
 * capability table, or hands text to the writer for the screen's type. Cells are read back by line
 * number in a ring that holds the history and, from TopLineNumber() on, the screen. TakeChanges
 * returns the record and empties it, so tests call it once before the step they measure. The last
 * test feeds random streams and rebuilds the picture from the change records alone.
 */
#include <random>

#include "term_fixture.h"

namespace {

// A screen driven directly: text and handlers with the parameters a sequence would bring.
class Screen : public ::testing::Test {
 protected:
  // The 25 is the number of history lines: with 24 rows the ring has 49. Tests call this again in
  // mid-test to start over with an empty screen of another type.
  void Init(int type = kTypeAnsi, int columns = 80, int rows = 24) {
    ASSERT_EQ(s.InitScreen(columns, rows, 25, type), 1);
    s.SetPeerWriter([this](const uint8_t* b, int n) {
      peer.append(reinterpret_cast<const char*>(b), size_t(n));
    });
  }
  void SetUp() override { Init(); }
  void Text(const std::string& t) {
    if (s.Type() == kTypeDumb)
      s.PutDumbText(reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
    else
      s.PutTerminalText(reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
  }
  // Handlers take no arguments and read their parameters from the screen, so these must be set
  // first. An empty list is a sequence without numbers, which is not the same as a 0.
  void Run(int capability, std::vector<int> params = {}, int flags = 0) {
    s.SetCapabilityParams(params.data(), int(params.size()), nullptr, 0, flags);
    (s.*kCapabilityHandlers[capability])();
  }
  // cursor_address takes the row first; kModColumnFirst swaps the pair, so At(5, 3) is column 5,
  // row 3. Without kModOneBased both count from 0.
  void At(int column, int row) { Run(kCursorAddress, {column, row}, kModColumnFirst); }
  std::string Row(int r, int from = 0, int count = -1) const {
    const uint8_t* c = s.LineChars(s.TopLineNumber() + r);
    if (count < 0) count = s.Columns() - from;
    return std::string(reinterpret_cast<const char*>(c) + from, size_t(count));
  }
  uint16_t Attr(int column, int row) const {
    return s.LineAttrs(s.TopLineNumber() + row)[column];
  }

  CTermScreen s;
  std::string peer;
};

TEST_F(Screen, AnsiRingIsFullFromTheStartAndDropsItsOldestLine) {
  EXPECT_EQ(s.RingSize(), 49);
  EXPECT_EQ(s.TopLineNumber(), 25);
  EXPECT_EQ(s.ShadedLines(), 25);
  Text("first");
  At(0, 23);
  s.TakeChanges();
  Text("last\n");
  EXPECT_EQ(s.TopLineNumber(), 25);
  EXPECT_EQ(s.CursorRow(), 23);
  EXPECT_EQ(s.CursorColumn(), 4);  // a line feed keeps the column
  EXPECT_EQ(Row(22, 0, 4), "last");
  EXPECT_EQ(Row(23), std::string(80, ' '));
  EXPECT_EQ(Attr(0, 23), kAttrPlain);
  // The first row went into the history, right above the screen.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.LineChars(24)), 5), "first");
  ScreenChanges c = s.TakeChanges();
  EXPECT_EQ(c.scrolledLines, 1);
  EXPECT_EQ(c.followedLines, 0);  // a line was dropped: the view's top stays
  EXPECT_TRUE(c.cells);
  EXPECT_EQ(c.firstLine, 25 + 22);  // "last", moved up with its line
  EXPECT_EQ(c.lastLine, 25 + 23);
}

TEST_F(Screen, DumbRingGrowsAndTheViewFollows) {
  Init(kTypeDumb);
  EXPECT_EQ(s.TopLineNumber(), 0);
  EXPECT_EQ(s.ShadedLines(), 0);
  for (int i = 0; i < 60; ++i) Text("x\n");
  // 23 line feeds reach the last row, 37 scroll; from the 26th scroll on, the ring is full.
  EXPECT_EQ(s.TopLineNumber(), 25);
  ScreenChanges c = s.TakeChanges();
  EXPECT_EQ(c.scrolledLines, 37);
  // The top follows for the first 25 scrolls, while the ring still grows from 24 to 49 lines. The
  // other 37 - 25 = 12 each drop the oldest line and leave the top alone.
  EXPECT_EQ(c.followedLines, 25);
  EXPECT_EQ(s.CursorDocPos().line, 25 + 23);
}

TEST_F(Screen, AnsiLineOverwritesTheLastColumnAndDumbWraps) {
  Text(std::string(80, 'a') + "Z");
  EXPECT_EQ(Row(0, 78), "aZ");
  EXPECT_EQ(s.CursorColumn(), 79);
  EXPECT_EQ(s.CursorRow(), 0);

  Init(kTypeDumb);
  Text(std::string(80, 'a') + "Z");
  EXPECT_EQ(Row(0, 79, 1), "a");
  EXPECT_EQ(Row(1, 0, 1), "Z");
  EXPECT_EQ(s.CursorColumn(), 1);
}

TEST_F(Screen, DumbTranslatesCrAndLfAndStoresControlBytes) {
  Init(kTypeDumb);
  s.SetTranslation(0, 3);  // CR becomes CR LF
  Text(std::string("ab\rc\x01", 5));
  EXPECT_EQ(Row(0, 0, 2), "ab");
  EXPECT_EQ(Row(1, 0, 2), "c\x01");
  s.SetTranslation(3, 1);  // LF becomes CR
  // The cursor stands at row 1, column 2. The line feed acts as a CR, so it goes to column 0 of
  // the same row and X replaces the c.
  Text("\nX");
  EXPECT_EQ(Row(1, 0, 2), "X\x01");
}

TEST_F(Screen, TerminalTextIgnoresControlBytesAndMapsTheAltCharset) {
  // The length is given because the text holds a NUL. Neither NUL, ESC nor ^G takes a cell, so a
  // and b end up side by side.
  Text(std::string("a\x00\x1b" "b\x07", 5));
  EXPECT_EQ(Row(0, 0, 3), "ab ");
  Run(kEnterAltCharsetMode);
  Text("qx");
  Run(kExitAltCharsetMode);
  Text("q");
  EXPECT_EQ(Row(0, 2, 3), "\xC4\xB3q");
}

TEST_F(Screen, SetAttributeAndModes) {
  Run(kSetAttribute, {0, 7});
  EXPECT_EQ(s.CurrentAttribute(), 0x01FF);
  // Without a 0 in front the numbers add to what is set: 0x01FF gains the bit 0x0200. An empty
  // list changes nothing, so a reset needs exit_attribute_mode or a 0.
  Run(kSetAttribute, {4, 5});
  EXPECT_EQ(s.CurrentAttribute(), 0x03FF);
  Run(kSetAttribute, {});
  EXPECT_EQ(s.CurrentAttribute(), 0x03FF);
  Run(kExitStandoutMode);
  EXPECT_EQ(s.CurrentAttribute(), kAttrPlain);
  Run(kEnterStandoutMode);
  Text("r");
  EXPECT_EQ(Attr(0, 0), kAttrPlain | kAttrReverse);
  Run(kExitAttributeMode);
  Run(kEnterReverseMode);
  EXPECT_EQ(s.CurrentAttribute(), kAttrPlain | kAttrReverse);
}

TEST_F(Screen, CursorAddressCountsFromOneWithPercentI) {
  Run(kCursorAddress, {1, 1}, kModOneBased);
  EXPECT_EQ(s.CursorRow(), 0);
  EXPECT_EQ(s.CursorColumn(), 0);
  Run(kCursorAddress, {0, 0}, kModOneBased);
  EXPECT_EQ(s.CursorRow(), 0);
  EXPECT_EQ(s.CursorColumn(), 0);
  Run(kCursorAddress, {5, 10}, kModOneBased);
  EXPECT_EQ(s.CursorRow(), 4);
  EXPECT_EQ(s.CursorColumn(), 9);
  Run(kCursorAddress, {5, 10}, kModOneBased | kModColumnFirst);
  EXPECT_EQ(s.CursorRow(), 9);
  EXPECT_EQ(s.CursorColumn(), 4);
}

TEST_F(Screen, ReportCursorPositionGoesToThePeer) {
  Run(kCursorAddress, {4, 9});
  Run(kReportCursorPosition);
  EXPECT_EQ(peer, "\x1b[5;10R");
}

TEST_F(Screen, LineFeedScrollsOnlyFromTheRegionBottom) {
  Run(kChangeScrollRegion, {6, 11}, kModOneBased);  // rows 5..10
  EXPECT_EQ(s.RegionTop(), 5);
  EXPECT_EQ(s.RegionBottom(), 10);
  At(0, 5);
  Text("top");
  At(0, 10);
  Text("bottom\n");
  EXPECT_EQ(Row(4, 0, 3), "   ");
  EXPECT_EQ(Row(9, 0, 6), "bottom");
  EXPECT_EQ(Row(10), std::string(80, ' '));
  // A row emptied by a line feed inside a region gets attribute 0, while a row opened by a scroll
  // of the whole screen, or by delete_line, gets kAttrPlain.
  EXPECT_EQ(Attr(0, 10), 0);
  EXPECT_EQ(s.CursorRow(), 10);
  s.TakeChanges();
  At(0, 23);  // below the region: the cursor stops on the last row, nothing scrolls
  // The line feeds move nothing on the last row and keep the column, so y lands beside x.
  Text("x\ny\n");
  EXPECT_EQ(s.CursorRow(), 23);
  EXPECT_EQ(Row(23, 0, 2), "xy");
  EXPECT_EQ(s.TakeChanges().scrolledLines, 0);
  At(0, 15);
  Text("\n");
  EXPECT_EQ(s.CursorRow(), 16);
}

TEST_F(Screen, InsertAndDeleteLinesStayInTheRegion) {
  for (int r = 0; r < 24; ++r) {
    At(0, r);
    Text(std::string(1, char('A' + r)));
  }
  Run(kChangeScrollRegion, {2, 5});
  At(0, 3);
  Run(kDeleteLine);
  // Row r holds the letter 'A' + r, so row 3 is D. Deleting it pulls E and F up and leaves row 5,
  // the region's bottom, blank; G on row 6 must not move.
  EXPECT_EQ(Row(3, 0, 1) + Row(4, 0, 1) + Row(5, 0, 1) + Row(6, 0, 1), "EF G");
  EXPECT_EQ(Attr(0, 5), kAttrPlain);
  Run(kInsertLine);
  EXPECT_EQ(Row(3, 0, 1) + Row(4, 0, 1) + Row(5, 0, 1), " EF");
  At(0, 8);  // below the region: nothing
  Run(kDeleteLine);
  Run(kInsertLine);
  EXPECT_EQ(Row(8, 0, 1), "I");
}

TEST_F(Screen, ScrollsKeepTheSavedCursor) {
  for (int r = 0; r < 3; ++r) {
    At(0, r);
    Text(std::string(1, char('A' + r)));
  }
  At(7, 12);
  Run(kSaveCursor);
  At(3, 4);
  Run(kScrollForward);
  EXPECT_EQ(Row(0, 0, 2), "B ");
  EXPECT_EQ(s.CursorColumn(), 3);
  EXPECT_EQ(s.CursorRow(), 4);
  Run(kScrollReverse);
  // A reverse scroll opens a blank row at the top and does not bring A back from the history.
  EXPECT_EQ(Row(0, 0, 1) + Row(1, 0, 1), " B");
  Run(kRestoreCursor);
  EXPECT_EQ(s.CursorColumn(), 7);
  EXPECT_EQ(s.CursorRow(), 12);
}

TEST_F(Screen, ClearsAndCharacterEdits) {
  Text("0123456789");
  At(4, 0);
  Run(kDeleteCharacter);
  EXPECT_EQ(Row(0, 0, 10), "012356789 ");
  EXPECT_EQ(Attr(79, 0), kAttrPlain);
  Run(kInsertCharacter);
  EXPECT_EQ(Row(0, 0, 10), "0123 56789");
  // With parameter 1 the erase runs from the start of the row through the cursor's own column:
  // columns 0 to 4, five blanks.
  Run(kClrEol, {1});
  EXPECT_EQ(Row(0, 0, 10), "     56789");
  Run(kClearLine);
  EXPECT_EQ(Row(0), std::string(80, ' '));
  At(79, 1);
  Text("ab");
  Run(kInsertCharacter);  // on the last column: nothing
  EXPECT_EQ(Row(1, 79, 1), "b");
  for (int r = 0; r < 24; ++r) {
    At(0, r);
    Text("row");
  }
  At(1, 10);
  Run(kClrEos, {});
  EXPECT_EQ(Row(10, 0, 3) + Row(11, 0, 3) + Row(9, 0, 3), "r  " "   " "row");
  // The other direction: rows 0 to 9 go, and row 10 through column 1, which takes the r that the
  // first erase had left there.
  Run(kClrEos, {1});
  EXPECT_EQ(Row(9, 0, 3) + Row(10, 0, 3), "      ");
  EXPECT_EQ(s.CursorRow(), 10);
  Run(kSetAttribute, {7});
  s.TakeChanges();
  Run(kClearScreen);
  EXPECT_EQ(Attr(5, 5), kAttrReverse);
  EXPECT_EQ(s.CursorRow(), 0);
  EXPECT_TRUE(s.TakeChanges().repaintAll);
}

TEST_F(Screen, TabsAndSteps) {
  At(5, 3);
  Run(kTab);
  EXPECT_EQ(s.CursorColumn(), 8);
  Run(kBackTab);
  EXPECT_EQ(s.CursorColumn(), 0);
  Run(kBackTab);
  EXPECT_EQ(s.CursorColumn(), 0);
  At(77, 3);
  // The next stop after 77 would be 80, off the screen, so the tab ends on the last column.
  Run(kTab);
  EXPECT_EQ(s.CursorColumn(), 79);
  Run(kParmLeftCursor, {5});
  EXPECT_EQ(s.CursorColumn(), 74);
  Run(kParmUpCursor, {5});
  EXPECT_EQ(s.CursorRow(), 0);  // stops at the edge
  Run(kCursorUp);
  EXPECT_EQ(s.CursorRow(), 0);
}

TEST_F(Screen, ChangeRecord) {
  s.TakeChanges();
  Run(kBell);
  Run(kBell);
  Run(kCursorInvisible);
  ScreenChanges c = s.TakeChanges();
  EXPECT_EQ(c.bells, 2);
  EXPECT_TRUE(c.caretShowChanged);
  EXPECT_FALSE(c.cursorVisible);
  EXPECT_FALSE(s.TakeChanges().Any());
  At(3, 2);
  Text("abc");
  c = s.TakeChanges();
  EXPECT_TRUE(c.caretMoved);
  // Lines in the record are ring line numbers: 25 + row 2 = 27. The columns are inclusive, so
  // "abc" written at column 3 gives 3 to 5.
  EXPECT_EQ(c.firstLine, 27);
  EXPECT_EQ(c.lastLine, 27);
  EXPECT_EQ(c.firstColumn, 3);
  EXPECT_EQ(c.lastColumn, 5);
  Run(kCursorNormal);
  c = s.TakeChanges();
  EXPECT_TRUE(c.cursorVisible);
  EXPECT_TRUE(c.repaintAll);
}

TEST_F(Screen, EveryCapabilityKeepsCursorAndRegionOnTheScreen) {
  const std::vector<std::vector<int>> params = {{}, {0}, {1}, {999}, {0, 0}, {1, 1},
                                                {999, 999}, {999, 0, 7, 4, 999}};
  const int places[][2] = {{0, 0}, {79, 23}, {0, 23}, {79, 0}, {40, 12}};
  for (int flags : {0, 1, 2, 3}) {  // no modifier, %i, %r, both
    for (int capability = 0; capability < kCapabilityCount; ++capability) {
      for (const auto& p : params) {
        for (const auto& place : places) {
          SCOPED_TRACE(std::string(kCapabilityNames[capability]) + " with " +
                       std::to_string(p.size()) + " parameters, flags " + std::to_string(flags));
          // A fresh screen for each combination, so that one capability's region, attribute or
          // cursor cannot hide or cause another's failure. The text after the handler checks that
          // writing and scrolling still work from the state it left.
          Init();
          Run(kChangeScrollRegion, {3, 20});
          At(place[0], place[1]);
          Run(capability, p, flags);
          Text("x\n");
          EXPECT_GE(s.CursorColumn(), 0);
          EXPECT_LT(s.CursorColumn(), 80);
          EXPECT_GE(s.CursorRow(), 0);
          EXPECT_LT(s.CursorRow(), 24);
          EXPECT_GE(s.RegionTop(), 0);
          EXPECT_LE(s.RegionTop(), s.RegionBottom());
          EXPECT_LT(s.RegionBottom(), 24);
        }
      }
    }
  }
}

TEST_F(Screen, SelectionAndCopyAreHeldToTheRing) {
  At(0, 0);
  Text("0123456789");
  At(0, 1);
  Text("abcdefghij");
  const int line = s.TopLineNumber();
  // The end column is exclusive and the lines are inclusive: columns 5 to 79 of the first line, 5
  // digits and 70 blanks, then columns 0 to 2 of the second.
  std::string copy = s.CopyText(5, line, 3, line + 1);
  EXPECT_EQ(copy, "56789" + std::string(70, ' ') + "\nabc");  // through the last column
  // Takes both columns first and then both lines, unlike CopyText, which takes column and line in
  // pairs.
  s.SetSelection(5, 3, line, line + 1, true);
  EXPECT_EQ(Attr(4, 0) & kAttrSelected, 0);
  EXPECT_EQ(Attr(5, 0) & kAttrSelected, kAttrSelected);
  EXPECT_EQ(Attr(79, 0) & kAttrSelected, kAttrSelected);
  EXPECT_EQ(Attr(2, 1) & kAttrSelected, kAttrSelected);
  EXPECT_EQ(Attr(3, 1) & kAttrSelected, 0);
  s.SetSelection(5, 3, line, line + 1, false);
  EXPECT_EQ(Attr(5, 0) & kAttrSelected, 0);
  // Far outside: nothing is written outside the buffer, the copy is of what lies inside.
  s.SetSelection(-50, 500, -10, 1000, true);
  EXPECT_EQ(Attr(0, 23) & kAttrSelected, kAttrSelected);
  EXPECT_EQ(s.CopyText(-5, 1000, 900, 2000), std::string(80, ' '));
  EXPECT_EQ(s.CopyText(0, -3, 2, -1), "  ");
}

TEST_F(Screen, ClearScreenBufferEmptiesTheRing) {
  Text("abc\n");
  s.ClearScreenBuffer();
  EXPECT_EQ(s.CursorRow(), 0);
  EXPECT_EQ(s.TopLineNumber(), 25);
  EXPECT_EQ(Attr(0, 0), 0);
  EXPECT_EQ(Row(0, 0, 3), "   ");
}

}  // namespace

namespace {

// A view that keeps only what the change record tells it: it moves its picture up by the scrolled
// lines, follows the screen's top, and copies the cells marked. After every block its picture must
// be the screen, and a moved cursor must have been reported.
class MirrorView {
 public:
  explicit MirrorView(const CTermScreen& s) : s_(s), top_(s.TopLineNumber()) { CopyAll(); }
  // The scroll must be applied before the marks, because the marked lines are numbered as they
  // stand after it.
  void Apply(const ScreenChanges& c) {
    if (c.scrolledLines) {
      const int n = std::min(c.scrolledLines, int(rows_.size()));
      rows_.erase(rows_.begin(), rows_.begin() + n);
      // Rows that scrolled in start as '?', so a new row that the record fails to mark shows up as
      // a difference.
      rows_.resize(size_t(s_.Rows()), std::string(size_t(s_.Columns()), '?'));
      top_ += c.followedLines;
    }
    if (c.repaintAll) return CopyAll();
    if (!c.cells) return;
    // Marks may lie on lines that have since scrolled into the history; starting at top_ keeps the
    // row index from going negative.
    for (int line = std::max(c.firstLine, top_); line <= c.lastLine; ++line) {
      if (line - top_ >= s_.Rows()) break;
      const uint8_t* chars = s_.LineChars(line);
      for (int col = c.firstColumn; col <= c.lastColumn; ++col)
        rows_[size_t(line - top_)][size_t(col)] = char(chars[col]);
    }
  }
  void ExpectSame(const std::string& where) const {
    EXPECT_EQ(top_, s_.TopLineNumber()) << where;
    for (int r = 0; r < s_.Rows(); ++r) {
      const char* chars = reinterpret_cast<const char*>(s_.LineChars(s_.TopLineNumber() + r));
      ASSERT_EQ(rows_[size_t(r)], std::string(chars, size_t(s_.Columns())))
          << where << ", row " << r;
    }
  }

 private:
  void CopyAll() {
    rows_.clear();
    for (int r = 0; r < s_.Rows(); ++r)
      rows_.emplace_back(reinterpret_cast<const char*>(s_.LineChars(top_ + r)),
                         size_t(s_.Columns()));
  }
  const CTermScreen& s_;
  int top_;
  std::vector<std::string> rows_;
};

TEST(ScreenChangeRecord, AViewThatFollowsTheRecordShowsTheScreen) {
  std::ifstream in(std::string(VXTERM_TERMCAP_DIR) + "/ansi");
  auto cap = CapFromText(std::string(std::istreambuf_iterator<char>(in), {}) +
                         "change_scroll_region = \\E[%i%d;%dr\nsave_cursor = \\E7\n"
                         "restore_cursor = \\E8\nscroll_reverse = \\EM\n"
                         "insert_character = \\E[@\n");
  const std::string pieces[] = {
      "text ", "\r\n", "\n", "\x1b[5;10H", "\x1b[20;3H", "\x1b[K", "\x1b[1K", "\x1b[2K",
      "\x1b[J", "\x1b[1J", "\x1b[2J", "\x1b[H\x1b[J", "\x1b[L", "\x1b[M", "\x1b[P", "\x1b[@",
      "\x1b[4;15r", "\x1b[1;24r", "\x1b" "7", "\x1b" "8", "\x1bM", "\x1b[7mrev\x1b[0;10m",
      "\x1b[3B", "\x1b[9C", "\x1b[24;80Hxy", "\x1b[Z", "\t", "\b", "0123456789"};
  std::mt19937 rng(11);
  for (int type : {kTypeAnsi, kTypeDumb}) {
    Terminal t(*cap, type);
    // The view copies the screen as it is now, so changes recorded before that must not be applied
    // to it.
    t.screen.TakeChanges();
    MirrorView view(t.screen);
    CTermScreen::DocPos caret = t.screen.CursorDocPos();
    // Blocks of a few pieces, so that one block's marks seldom cover another's omissions.
    for (int block = 0; block < 3000; ++block) {
      std::string bytes;
      const int n = 1 + int(rng() % 3);
      for (int i = 0; i < n; ++i) bytes += pieces[rng() % std::size(pieces)];
      if (type == kTypeDumb) {
        t.screen.PutDumbText(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
      } else {
        t.Feed(bytes);
      }
      const ScreenChanges c = t.screen.TakeChanges();
      view.Apply(c);
      view.ExpectSame("type " + std::to_string(type) + ", block " + std::to_string(block));
      const CTermScreen::DocPos now = t.screen.CursorDocPos();
      // Only one direction is checked: a block may report a moved caret that ended where it began.
      // The line is a ring line, so a scroll of a full ring does not count as a move by itself.
      if (now.column != caret.column || now.line != caret.line) {
        EXPECT_TRUE(c.caretMoved);
      }
      caret = now;
    }
  }
}

}  // namespace
