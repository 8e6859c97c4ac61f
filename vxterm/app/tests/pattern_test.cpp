// Send Pattern: the dialog's modes, checks and values, the cells and edits, and the worker on a
// pty pair: exact counts, the pace, Stop and the write time-out afterwards.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QRadioButton>
#include <atomic>
#include <thread>

#include "command_ids.h"
#include "pattern_dlg.h"
#include "pattern_send.h"
#include "port_window_fixture.h"
#include "serline/serline.h"

namespace {

class PatternTest : public PortWindowTest {
 protected:
  void SetUp() override {
    PortWindowTest::SetUp();
    vxterm::PatternDefaults() = {};
  }
  // Runs the dialog with `fill`, then Start Send; the dialog's answer and the messages shown.
  int RunDialog(const std::function<void(CSendPatternDlg*)>& fill, QString* pattern = nullptr) {
    CSendPatternDlg dialog(nullptr);
    WhenModal<CSendPatternDlg>([&](CSendPatternDlg* d) {
      fill(d);
      d->accept();
      if (d->isVisible()) d->reject();  // a check refused it: Cancel keeps the values
    });
    int result = dialog.exec();
    if (pattern) *pattern = dialog.PatternText();
    return result;
  }
  static void Range(CSendPatternDlg* d, const char* from, const char* to) {
    d->mode_range->click();
    d->start->setText(from);
    d->end->setText(to);
  }
  // A port with XON/XOFF whose far side has sent XOFF, sending 00..FF until stopped; null when
  // that did not come about.
  CVxTermDoc* StartOnAHeldLine(int port) {
    CVxTermDoc* doc = Open(port, [](CSetup* sheet) { sheet->pset->xon_xoff->setChecked(true); });
    if (!doc || doc->port_param.flow != 0x0C) return nullptr;
    PeerSend(Pair(port), "\x13");  // XOFF
    RunFor(100);
    WhenModal<CSendPatternDlg>([](CSendPatternDlg* d) {
      Range(d, "00", "FF");
      d->until_break->click();
      d->accept();
    });
    doc->View()->OnCommand(vxterm::cmd::kSendPattern);
    return doc->View()->IsRunning() ? doc : nullptr;
  }
};

TEST_F(PatternTest, RangesAreCheckedAndGiveTheirBytes) {
  struct Case {
    const char* from;
    const char* to;
    bool ok;
    int bytes;
  };
  for (const Case& c : {Case{"41", "41", true, 1}, Case{"00", "FF", true, 256},
                        Case{"00", "00", false, 0}, Case{"30", "2F", false, 0},
                        Case{"", "5", true, 6}}) {
    messages_.messages.clear();
    QString text;
    int result = RunDialog([&](CSendPatternDlg* d) { Range(d, c.from, c.to); }, &text);
    EXPECT_EQ(result == QDialog::Accepted, c.ok) << c.from << ".." << c.to;
    if (!c.ok) {
      ASSERT_EQ(messages_.messages.size(), 1u);
      EXPECT_EQ(messages_.messages[0].text, "No pattern defined !");
      continue;
    }
    const vxterm::PatternValues& v = vxterm::PatternDefaults();
    PatternJob job;
    job.mode = 2;
    job.range_start = vxterm::HexFieldValue(v.start_text);
    job.range_end = vxterm::HexFieldValue(v.end_text);
    std::string bytes = PatternBytes(job);
    EXPECT_EQ(static_cast<int>(bytes.size()), c.bytes);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), job.range_start);
  }
  EXPECT_EQ(vxterm::HexFieldValue("4"), 4);
  EXPECT_EQ(vxterm::HexFieldValue("fF"), 255);
}

TEST_F(PatternTest, HexTextAndCellsShowTheSamePattern) {
  CSendPatternDlg d(nullptr);
  d.mode_hex->click();
  d.hex->setText("414");
  uint8_t cells[40];
  ASSERT_EQ(d.cells->GetPattern(cells), 4);
  EXPECT_EQ(cells[1], 0x41);
  EXPECT_EQ(cells[3], 0x04);
  EXPECT_EQ(cells[0], ' ');

  d.show();
  if (QString dir = qEnvironmentVariable("VXTERM_GRAB_DIR"); !dir.isEmpty())
    d.grab().save(dir + "/send_pattern.png");
  // Typed into the cells: the HEX text follows.
  d.mode_ascii->click();
  d.cells->setFocus();
  QTest::keyClick(d.cells, Qt::Key_End);
  QTest::keyClicks(d.cells, "z");
  EXPECT_EQ(d.hex->text(), "41047A");
}

TEST_F(PatternTest, CellsHoldTwentyCharactersAndTheLastIsReplacedAtCell38) {
  CPatternCells cells(nullptr);
  cells.show();
  cells.setFocus();
  QTest::keyClicks(&cells, "abcdefghijklmnopqrst");  // 20 characters
  QTest::keyClicks(&cells, "u");                      // a 21st: ignored
  uint8_t buf[40];
  ASSERT_EQ(cells.GetPattern(buf), 40);
  EXPECT_EQ(buf[39], 't');
  QTest::keyClick(&cells, Qt::Key_Left);  // cell 38
  EXPECT_EQ(cells.Caret(), 38);
  QTest::keyClicks(&cells, "X");
  cells.GetPattern(buf);
  EXPECT_EQ(buf[39], 'X');
  EXPECT_EQ(buf[37], 's');
  // Home, insert: the last character falls off.
  QTest::keyClick(&cells, Qt::Key_Home);
  QTest::keyClicks(&cells, "0");
  cells.GetPattern(buf);
  EXPECT_EQ(buf[1], '0');
  EXPECT_EQ(buf[3], 'a');
  EXPECT_EQ(buf[39], 's');
  // Backspace and Delete take a character each.
  QTest::keyClick(&cells, Qt::Key_Backspace);
  QTest::keyClick(&cells, Qt::Key_Delete);
  EXPECT_EQ(cells.GetPattern(buf), 36);
  EXPECT_EQ(buf[1], 'b');
}

TEST_F(PatternTest, EditsTakeOnlyTheirDigitsTypedOrPasted) {
  CSendPatternDlg d(nullptr);
  d.mode_hex->click();
  d.hex->setFocus();
  QTest::keyClicks(d.hex, "4g1 Z");
  EXPECT_EQ(d.hex->text(), "41");
  QApplication::clipboard()->setText("zz41");
  d.hex->paste();
  EXPECT_EQ(d.hex->text(), "41");
  QApplication::clipboard()->setText("aB");
  d.hex->paste();
  EXPECT_EQ(d.hex->text(), "41aB");
  d.repeat->click();
  d.repeat_count->setFocus();
  d.repeat_count->selectAll();
  QTest::keyClicks(d.repeat_count, "1x2.3");
  EXPECT_EQ(d.repeat_count->text(), "123");
}

TEST_F(PatternTest, EmptyPatternAndRepeatCountZeroAreRefusedCancelKeepsTheValues) {
  EXPECT_EQ(RunDialog([](CSendPatternDlg* d) { d->mode_hex->click(); }), QDialog::Rejected);
  ASSERT_EQ(messages_.messages.size(), 1u);
  EXPECT_EQ(messages_.messages[0].text, "No pattern defined !");
  messages_.messages.clear();
  EXPECT_EQ(RunDialog([](CSendPatternDlg* d) {
              Range(d, "41", "43");
              d->repeat->click();
              d->repeat_count->setText("0");
            }),
            QDialog::Rejected);
  ASSERT_EQ(messages_.messages.size(), 1u);
  EXPECT_EQ(messages_.messages[0].text, "Repeat count error");
  // The next dialog shows what the refused one held.
  CSendPatternDlg again(nullptr);
  EXPECT_TRUE(again.mode_range->isChecked());
  EXPECT_EQ(again.start->text(), "41");
  EXPECT_EQ(again.repeat_count->text(), "0");
  EXPECT_TRUE(again.repeat_count->isEnabled());
  // "Send until user break" ignores the repeat count.
  QString text;
  EXPECT_EQ(RunDialog([](CSendPatternDlg* d) { d->until_break->click(); }, &text),
            QDialog::Accepted);
  EXPECT_EQ(text, "41..43");
}

TEST_F(PatternTest, CountFiveSendsExactlyFivePatternsAtMostOneEachTenMilliseconds) {
  CVxTermDoc* doc = Open(31);
  ASSERT_NE(doc, nullptr);
  WhenModal<CSendPatternDlg>([](CSendPatternDlg* d) {
    Range(d, "00", "FF");
    d->repeat->click();
    d->repeat_count->setText("5");
    d->accept();
  });
  QElapsedTimer timer;
  timer.start();
  doc->View()->OnCommand(vxterm::cmd::kSendPattern);
  ASSERT_TRUE(doc->View()->IsRunning());
  bool enabled = true, checked = false;
  doc->View()->UpdateCmdUI(vxterm::cmd::kSendPattern, enabled, checked);
  EXPECT_FALSE(enabled);
  std::string got = PeerRead(Pair(31), 5 * 256, 5000);
  ASSERT_TRUE(Until([&] { return !doc->View()->IsRunning(); }));
  EXPECT_GE(timer.elapsed(), 40);
  ASSERT_EQ(got.size(), 5u * 256);
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(got[i]), i % 256) << i;
  EXPECT_EQ(PeerDrain(Pair(31), 200), "");
  int timeout = 0;
  serline_get_write_timeout(doc->Port(), &timeout);
  EXPECT_EQ(timeout, 100);
  EXPECT_EQ(doc->View()->Pattern(), nullptr);
}

TEST_F(PatternTest, StopWhileThePeerHoldsXoffEndsWithinASecondAndSendsNothingMore) {
  CVxTermDoc* doc = StartOnAHeldLine(32);
  ASSERT_NE(doc, nullptr);
  RunFor(800);
  CPatternProgressDlg* progress = ChildOf<CPatternProgressDlg>(doc->View());
  if (!progress) progress = ChildOf<CPatternProgressDlg>(doc->Frame());
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible());
  QElapsedTimer timer;
  timer.start();
  progress->Stop();
  ASSERT_TRUE(Until([&] { return !doc->View()->IsRunning(); }, 3000));
  EXPECT_LT(timer.elapsed(), 1000);
  PeerSend(Pair(32), "\x11");  // XON: what was held was discarded
  std::string after = PeerDrain(Pair(32), 300);
  EXPECT_LT(after.size(), 256u * 64);  // at most what the pty passed on before XOFF took hold
  EXPECT_EQ(PeerDrain(Pair(32), 200), "");
  int timeout = 0;
  serline_get_write_timeout(doc->Port(), &timeout);
  EXPECT_EQ(timeout, 100);
}

// The pattern's writes wait on the held line without a limit; a key typed meanwhile must not hold
// the window with them, so that Stop can still be pressed.
TEST_F(PatternTest, AKeyTypedWhileTheLineHoldsThePatternLeavesTheWindowLive) {
  CVxTermDoc* doc = StartOnAHeldLine(33);
  ASSERT_NE(doc, nullptr);
  RunFor(300);
  // A window that waits on the line is freed by the watchdog (and the test fails).
  std::atomic<bool> typed{false};
  bool held = false;
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !typed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (typed) return;
    held = true;
    while (!typed) {
      serline_abort_write(doc->Port());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  QTest::keyClick(doc->View(), Qt::Key_A);
  typed = true;
  watchdog.join();
  EXPECT_FALSE(held);
  CPatternProgressDlg* progress = ChildOf<CPatternProgressDlg>(doc->Frame());
  ASSERT_NE(progress, nullptr);
  progress->Stop();
  EXPECT_TRUE(Until([&] { return !doc->View()->IsRunning(); }, 3000));
  PeerSend(Pair(33), "\x11");  // XON
}

}  // namespace
