/*
 * Checks that a SequenceRecogniser turns a byte stream into the same capability calls and text
 * however the stream is cut into blocks. Bytes pass from Feed through the recogniser to a
 * CapabilityTarget, often a ScreenTarget that logs calls and text and hands both on to a
 * CTermScreen. Some tests put a small target of their own there to see raw bytes, numbers or run
 * lengths. Text and undecided sequences are held back inside the recogniser, so tests that compare
 * text flush first.
 */
#include <random>

#include "term_fixture.h"

namespace {

// A description where literal digits stand where numbers may: the cases of sequences that a
// number-first recogniser would lose.
const char kMixed[] =
    "cursor_address = \\E[%i%d;%dH\n"
    "parm_up_cursor = \\E[%dA\n"
    "parm_down_cursor = \\E[%dB\n"
    "enter_reverse_mode = \\E[7m\n"
    "clear_screen = \\E[2J\n"
    "report_cursor_position = \\E[6n\n"
    "exit_attribute_mode = \\E[m\n"
    "cursor_home = \\E[H\n"
    "clr_eol = \\E[K\n"
    "bell = ^G\n"
    "set_attribute = \\E[%d;%d;%d;%d;%d;%dm\n";

// One table case. Row and column count from 0, and the cursor stands at row 1, column 2 when the
// input starts, so \E[12;5H must end at 11, 4 and an input that draws nothing stays at 1, 2.
struct Expect {
  const char* name;
  std::string input;
  std::string calls;    // capabilities dispatched
  std::string capture;  // text passed on
  int row, column;      // cursor afterwards
  std::string peer;
};

class RecogniserTable : public ::testing::TestWithParam<Expect> {};

// An input of n bytes is tried with n + 1 cuts; the cuts at 0 and n hand over an empty block,
// which must change nothing. Each cut has a fresh Terminal, so no pending bytes or attributes
// carry over.
TEST_P(RecogniserTable, SameResultWholeAndInEverySplit) {
  const Expect& e = GetParam();
  auto cap = CapFromText(kMixed);
  for (size_t split = 0; split <= e.input.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    Terminal t(*cap);
    t.Feed("xy\r\nab");  // something on the screen, cursor at row 1 column 2
    t.target.calls.clear();
    t.target.capture.clear();
    // Calls the recogniser itself, since Terminal::Feed ends with FlushText and a flush at the cut
    // could release a held match early. The candidate must survive from one call to the next.
    t.recogniser.Feed(reinterpret_cast<const uint8_t*>(e.input.data()), split);
    t.recogniser.Feed(reinterpret_cast<const uint8_t*>(e.input.data()) + split,
                      e.input.size() - split);
    t.recogniser.FlushText();
    EXPECT_EQ(t.target.calls, e.calls);
    EXPECT_EQ(t.target.capture, e.capture);
    EXPECT_EQ(t.screen.CursorRow(), e.row);
    EXPECT_EQ(t.screen.CursorColumn(), e.column);
    EXPECT_EQ(t.peer, e.peer);
    if (e.calls == "clear_screen;") {
      EXPECT_EQ(t.Row(0), std::string(80, ' '));
    }
    if (e.calls.rfind("enter_reverse_mode;", 0) == 0) {
      EXPECT_EQ(t.screen.CurrentAttribute() & kAttrReverse, kAttrReverse);
    }
  }
}

// Columns show what reached the screen. ESC takes no cell, so the four-digit case adds the 6
// characters of [1234A to column 2 and ends at 8; the six-number case adds 13 and ends at 15. Not
// every failure becomes text: \E[5z and \E[1;2;3H vanish with neither a call nor text. In "escape
// restarts" the second ESC sends the first candidate on as text and starts a new one.
INSTANTIATE_TEST_SUITE_P(
    LiteralDigits, RecogniserTable,
    ::testing::Values(
        Expect{"reverse", "\x1b[7mZ", "enter_reverse_mode;", "Z", 1, 3, ""},
        Expect{"clear", "\x1b[2J", "clear_screen;", "", 0, 0, ""},
        Expect{"report", "\x1b[6n", "report_cursor_position;", "", 1, 2, "\x1b[2;3R"},
        Expect{"unknown", "\x1b[5z", "", "", 1, 2, ""},
        Expect{"address", "\x1b[12;5H", "cursor_address;", "", 11, 4, ""},
        Expect{"address like literal", "\x1b[6;1H", "cursor_address;", "", 5, 0, ""},
        Expect{"number then literal", "\x1b[3A\x1b[7m", "parm_up_cursor;enter_reverse_mode;", "", 0,
               2, ""},
        Expect{"escape restarts", "\x1b[\x1b[2J", "clear_screen;", "\x1b[", 0, 0, ""},
        Expect{"number then escape", "\x1b[5\x1b[2J", "clear_screen;", "", 0, 0, ""},
        Expect{"escape then other", "\x1bQ", "", "\x1bQ", 1, 3, ""},
        Expect{"shorter match replays", "\x1b[HQ\x07", "cursor_home;bell;", "Q", 0, 1, ""},
        Expect{"four digits", "\x1b[1234A", "", "\x1b[1234A", 1, 8, ""},
        Expect{"fifth number", "\x1b[1;2;3;4;5;6m", "", "\x1b[1;2;3;4;5;6m", 1, 15, ""},
        Expect{"numbers then no match", "\x1b[1;2;3H", "", "", 1, 2, ""}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum(uint8_t(c))) c = '_';
      return n;
    });

// \E[H is all of cursor_home and the first half of clear_screen, so it cannot be dispatched on
// arrival. More bytes settle it as clear_screen, a flush as cursor_home. A flush does not settle
// \E[, which is no whole sequence yet, so a later H still completes it.
TEST(Recogniser, ASequenceThatBeginsALongerOneWaitsUntilTheLineIsQuiet) {
  auto cap = CapFromText("clear_screen = \\E[H\\E[J\ncursor_home = \\E[H\n");
  Terminal t(*cap);
  t.recogniser.Feed(reinterpret_cast<const uint8_t*>("ab\x1b[H"), 5);
  EXPECT_EQ(t.target.calls, "");
  t.recogniser.Feed(reinterpret_cast<const uint8_t*>("\x1b[J"), 3);
  EXPECT_EQ(t.target.calls, "clear_screen;");
  t.recogniser.Feed(reinterpret_cast<const uint8_t*>("\x1b[H"), 3);
  t.recogniser.FlushText();
  EXPECT_EQ(t.target.calls, "clear_screen;cursor_home;");
  t.recogniser.Feed(reinterpret_cast<const uint8_t*>("\x1b["), 2);
  t.recogniser.FlushText();  // unfinished: it stays
  t.recogniser.Feed(reinterpret_cast<const uint8_t*>("H"), 1);
  t.recogniser.FlushText();
  EXPECT_EQ(t.target.calls, "clear_screen;cursor_home;cursor_home;");
  EXPECT_EQ(t.target.capture, "ab");
}

// No literal follows the number in \EY%d, so the first byte that is not a digit ends it. That
// byte, ^G, is not swallowed but read as the bell. The cursor moves 12 columns and x takes one
// more: 13.
TEST(Recogniser, FinalNumberEndsTheSequenceAndTheNextByteIsRead) {
  auto cap = CapFromText("parm_right_cursor = \\EY%d\nbell = ^G\n");
  Terminal t(*cap);
  t.Feed("\x1bY12\x07x");
  EXPECT_EQ(t.target.calls, "parm_right_cursor;bell;");
  EXPECT_EQ(t.target.capture, "x");
  EXPECT_EQ(t.screen.CursorColumn(), 13);
}

TEST(Recogniser, AnyByteParametersAreKeptRaw) {
  auto cap = CapFromText("cursor_address = \\E=%.%.\n");
  Terminal t(*cap);
  struct Probe : CapabilityTarget {
    std::string raw;
    void DispatchCapability(const CapabilityCall& c) override {
      // A negative index marks plain text. The match has no longer rival, so it is dispatched at
      // its last byte, without FlushText.
      if (c.index >= 0) raw.assign(reinterpret_cast<const char*>(c.raw), size_t(c.rawCount));
    }
  } probe;
  SequenceRecogniser r(*cap, probe);
  r.Feed(reinterpret_cast<const uint8_t*>("\x1b=ab"), 4);
  EXPECT_EQ(probe.raw, "ab");
}

TEST(Recogniser, ACandidateOf128BytesBecomesText) {
  auto cap = CapFromText("bell = \\E%.%.%.%.%.%.%.%.%.%.%.\n");  // 11 raw bytes overflow
  Terminal t(*cap);
  // The literal is cut after \x1b because a, b and c are hex digits and would join the escape. All
  // 12 bytes of the candidate, ESC included, come back as text.
  t.Feed("\x1b" "abcdefghijk");
  EXPECT_EQ(t.target.calls, "");
  EXPECT_EQ(t.target.capture, "\x1b" "abcdefghijk");
}

TEST(Recogniser, AStreamGivesTheSameCellsAndCaptureInEveryBlockSize) {
  std::ifstream in(std::string(VXTERM_TERMCAP_DIR) + "/vt100");
  ASSERT_TRUE(in);
  auto cap = CapFromText(std::string(std::istreambuf_iterator<char>(in), {}));
  // A host's output: text, moves, attributes, region, erases, and some broken sequences.
  std::string stream;
  // The moves built from i stay on the screen: rows 1 to 24, columns 1 to 80. The region step puts
  // the cursor on row 20, the last of rows 3 to 20, so that two line feeds scroll the region.
  for (int i = 0; i < 40; ++i) {
    stream += "line " + std::to_string(i) + "\r\n";
    stream += "\x1b[" + std::to_string(i % 24 + 1) + ";" + std::to_string(i * 7 % 80 + 1) + "H";
    stream += "\x1b[7mrev\x1b[m\x1b[0;4;7mboth\x1b[m\x0fplain\x1b[K";
    if (i % 5 == 0) stream += "\x1b[3;20r\x1b[20;1H\n\n\x1bM\x1b[r";
    if (i % 7 == 0) stream += "\x1b[5z\x1b[\x1b[2A\x1bQ\x1b[99;99H*\x1b[J";
    if (i % 11 == 0) stream += "\x1b" "7\x1b[H\x0eqqq\x0f\x1b" "8";
  }
  Terminal whole(*cap, kTypeVt100);
  whole.Feed(stream);
  for (size_t block = 1; block <= 64; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    Terminal t(*cap, kTypeVt100);
    t.Feed(stream, block);
    EXPECT_EQ(t.Cells(), whole.Cells());
    EXPECT_EQ(t.target.capture, whole.target.capture);
    EXPECT_EQ(t.target.calls, whole.target.calls);
  }
}

TEST(Recogniser, WorkPerByteIsBounded) {
  auto cap = CapFromText(kMixed);
  // 1 MB of sequences, each broken at its last byte.
  const std::string broken[] = {"\x1b[12;34x", "\x1b[7\x1b", "\x1b[999;1\x07", "\x1b[6;",
                                "\x1b[2K", "\x1b[H\x1b"};
  std::string stream;
  // The pieces repeat in turn, and some end in an ESC that the next piece follows with its own.
  // Steps() counts work rather than time, so the limit does not depend on the machine's speed.
  for (size_t i = 0; stream.size() < (1u << 20); ++i) stream += broken[i % 6];
  CTermScreen screen;
  ASSERT_EQ(screen.InitScreen(80, 24, 25, kTypeAnsi), 1);
  ScreenTarget target(screen);
  SequenceRecogniser r(*cap, target);
  r.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  // Each byte goes through a number pass and a literal pass at most a few times.
  EXPECT_LE(r.Steps(), 4 * stream.size());
  RecordProperty("steps_per_byte", std::to_string(double(r.Steps()) / double(stream.size())));
}

}  // namespace

namespace {

// Random streams made of the pieces sequences are made of: any split gives the same screen, and
// nothing reads or writes outside its buffers (the sanitizer build runs this too).
TEST(Recogniser, RandomStreamsAreSplitInvariant) {
  // The added line accepts any byte after ESC, so \E[ begins both the bracket sequences and this
  // one, and an x after it completes a match.
  auto cap = CapFromText(std::string(kMixed) + "scroll_reverse = \\E%.x\n");
  const std::string pieces[] = {"\x1b", "[", ";", "0", "1", "7", "2", "6", "9", "H", "m", "J",
                                "n", "A", "x", "\r\n", "abc", "\x07", "\x1b[", "999"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::string stream;
    while (stream.size() < 4000) stream += pieces[rng() % std::size(pieces)];
    Terminal whole(*cap);
    whole.Feed(stream);
    Terminal split(*cap);
    for (size_t i = 0; i < stream.size();) {
      size_t n = std::min(stream.size() - i, size_t(1 + rng() % 17));
      split.recogniser.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + i, n);
      i += n;
    }
    split.recogniser.FlushText();
    EXPECT_EQ(split.Cells(), whole.Cells());
    EXPECT_EQ(split.target.capture, whole.target.capture);
    EXPECT_EQ(split.target.calls, whole.target.calls);
    EXPECT_EQ(split.peer, whole.peer);
  }
}

}  // namespace

namespace {

// 100 bytes go out as 41 + 41 + 18. A failed candidate is not cut: its 12 bytes join the 2 of "ab"
// waiting before it and leave as one run of 14.
TEST(Recogniser, TextGoesOnInRunsOfAtMost41BytesOrAWholeFailedCandidate) {
  auto cap = CapFromText("bell = \\E%.%.%.%.%.%.%.%.%.%.x\n");
  struct Runs : CapabilityTarget {
    std::vector<int> lengths;
    void DispatchCapability(const CapabilityCall& c) override {
      if (c.index < 0) lengths.push_back(c.length);
    }
  } runs;
  SequenceRecogniser r(*cap, runs);
  const std::string text(100, 't');
  r.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  r.FlushText();
  EXPECT_EQ(runs.lengths, (std::vector<int>{41, 41, 18}));
  runs.lengths.clear();
  const std::string failed = "ab\x1b" "0123456789y";  // fails at its last byte: 12 bytes
  r.Feed(reinterpret_cast<const uint8_t*>(failed.data()), failed.size());
  EXPECT_EQ(runs.lengths, std::vector<int>{});  // still pending
  r.FlushText();
  EXPECT_EQ(runs.lengths, (std::vector<int>{2 + 12}));
}

}  // namespace

namespace {

// A user's description may give a sequence longer than a text run: when it fails, the whole
// candidate goes on as one run, and the text after it starts a run of its own.
TEST(Recogniser, AFailedCandidateLongerThanATextRunIsFollowedByText) {
  const std::string body(60, 'z');
  auto cap = CapFromText("bell = \\E[" + body + "Q\n");
  struct Runs : CapabilityTarget {
    std::vector<std::string> text;
    void DispatchCapability(const CapabilityCall& c) override {
      if (c.index < 0) text.emplace_back(reinterpret_cast<const char*>(c.text), size_t(c.length));
    }
  } runs;
  SequenceRecogniser r(*cap, runs);
  const std::string failed = "\x1b[" + body + "x";
  // The failed candidate has 2 + 60 + 1 = 63 bytes, over the 41 of a text run. After it come 12
  // bytes of text, a good sequence that leaves no text, and 50 bytes that need at least two runs.
  const std::string stream = failed + "hello, world\x1b[" + body + "Q" + std::string(50, 't');
  r.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  r.FlushText();
  std::string all;
  for (const auto& run : runs.text) {
    EXPECT_TRUE(run.size() <= 41 || run == failed) << run.size();
    all += run;
  }
  EXPECT_EQ(all, failed + "hello, world" + std::string(50, 't'));
  EXPECT_EQ(runs.text.front(), failed);
}

}  // namespace

namespace {

// The longest candidate a description can ask for: a hundred nodes, five numbers of three digits,
// and the byte that ends the last number.
TEST(Recogniser, AHundredNodeSequenceWithFiveNumbersIsRecognised) {
  // ESC, 90 letters, five numbers and four semicolons make 1 + 90 + 5 + 4 = 100 nodes, which is
  // the node limit.
  const std::string body(90, 'n');
  auto cap = CapFromText("parm_right_cursor = \\E" + body + "%d;%d;%d;%d;%d\n");
  EXPECT_EQ(cap->nodeCount, kMatchNodeCount);
  struct Probe : CapabilityTarget {
    std::vector<int> params;
    std::string text;
    void DispatchCapability(const CapabilityCall& c) override {
      if (c.index < 0) text.append(reinterpret_cast<const char*>(c.text), size_t(c.length));
      else params.assign(c.params, c.params + c.paramCount);
    }
  } probe;
  SequenceRecogniser r(*cap, probe);
  // The fifth number is accepted here because it ends the sequence; in kMixed, where a sixth must
  // follow, it is not. The x ends the number and goes on as text.
  const std::string stream = "\x1b" + body + "101;102;103;104;105x";
  r.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  r.FlushText();
  EXPECT_EQ(probe.params, (std::vector<int>{101, 102, 103, 104, 105}));
  EXPECT_EQ(probe.text, "x");
}

}  // namespace

