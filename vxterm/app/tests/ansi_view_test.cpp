// ANSI and VT100 ports: keys by the description, sequences on the screen and in the capture,
// replies to the host, a type change through Properties, drawing of attributes, history and
// selection, and copying a selection.
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QScrollBar>

#include "command_ids.h"
#include "term_gui_fixture.h"

using namespace vxterm::cmd;

TEST_F(TermGuiTest, KeysSendTheDescriptionsSequences) {
  PtyPair pair(home_, 20);
  CVxTermDoc* doc = Open({.port = 20, .type = 1});  // VT100
  ASSERT_NE(doc, nullptr);
  CVxTermView* view = doc->View();
  struct Case {
    Qt::Key key;
    const char* bytes;
  };
  const Case cases[] = {
      {Qt::Key_Up, "\x1bOA"}, {Qt::Key_Left, "\x1bOD"}, {Qt::Key_F1, "\x1bOP"},
      {Qt::Key_F10, "\x1bOx"}, {Qt::Key_Backspace, "\x08"}, {Qt::Key_Tab, "\t"},
      {Qt::Key_Return, "\r"},  {Qt::Key_B, "b"},
  };
  for (const Case& c : cases) {
    QTest::keyClick(view, c.key);
    EXPECT_EQ(PeerSent(pair, c.bytes), c.bytes) << QKeySequence(c.key).toString().toStdString();
  }
  // Held keys: one write per repeated press.
  for (int i = 0; i < 3; ++i) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), i > 0);
    QApplication::sendEvent(view, &press);
  }
  EXPECT_EQ(PeerSent(pair, "\x1bOA\x1bOA\x1bOA"), "\x1bOA\x1bOA\x1bOA");
  EXPECT_EQ(PeerDrain(pair), "");
  // A key without a sequence in the description sends nothing (ANSI has no key_f10 in its file).
  EXPECT_TRUE(messages_.messages.empty());
}

TEST_F(TermGuiTest, AnsiSequencesActOnTheScreenAndOnlyTextIsCaptured) {
  PtyPair pair(home_, 21);
  CVxTermDoc* doc = Open({.port = 21, .type = 0});
  ASSERT_NE(doc, nullptr);
  doc->View()->OnCommand(kCapture);
  PeerSend(pair, "abc\r\n\x1b[H\x1b[Jxy");
  ASSERT_TRUE(Until([&] { return RowStarts(doc, 0, "xy "); })) << Row(doc, 0);
  EXPECT_TRUE(RowStarts(doc, 1, "   "));
  // Where the screen is asked for the cursor, it answers the host.
  PeerSend(pair, "\x1b[5;10H\x1b[6n");
  EXPECT_EQ(PeerRead(pair, 7), "\x1b[5;10R");
  doc->View()->OnCommand(kCapture);
  QFile capture(QString::fromStdString(doc->path_param.capture_file.str()));
  ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
  // carriage_return is a capability of this description: only the text runs are kept.
  EXPECT_EQ(capture.readAll(), QByteArray("abc\nxy"));
}

TEST_F(TermGuiTest, PropertiesChangeTheTypeAndReopenThePort) {
  PtyPair pair(home_, 22);
  CVxTermDoc* doc = Open({.port = 22, .type = 2});
  ASSERT_NE(doc, nullptr);
  WhenModal<CSetup>([](CSetup* d) {
    EXPECT_FALSE(d->pset->port->isEnabled());
    d->Tabs()->setCurrentIndex(1);
    d->option->type->setCurrentIndex(0);
    d->accept();
  });
  doc->View()->OnCommand(kProperties);
  ASSERT_TRUE(Until([&] { return doc->IsPortOpen() && doc->View()->ReceiveThreadRunning(); }));
  EXPECT_TRUE(doc->Frame()->windowTitle().endsWith(",ANSI"));
  EXPECT_TRUE(app_->IsSetChanged() || !app_->IsLoadingProfile());
  QTest::keyClick(doc->View(), Qt::Key_Up);
  EXPECT_EQ(PeerSent(pair, "\x1b[A"), "\x1b[A");
  PeerSend(pair, "\x1b[2;3Hq");
  ASSERT_TRUE(Until([&] { return Row(doc, 1).substr(0, 3) == "  q"; })) << Row(doc, 1);
}

namespace {

// The colour of a screen cell's top pixel row, where the view shows that row now.
QColor CellTop(const QImage& img, CVxTermView* v, int column, int row) {
  CTermScreen& s = v->Document()->Screen();
  int line;
  {
    std::lock_guard lock(s.Mutex());
    line = s.TopLineNumber() + row;
  }
  return img.pixelColor(column * v->CharWidth() + 1, (line - v->TopLine()) * v->LineHeight());
}

// A drag with the left button from one point of the view to another.
void Drag(CVxTermView* v, QPoint from, QPoint to) {
  QTest::mousePress(v->viewport(), Qt::LeftButton, {}, from);
  QTest::mouseMove(v->viewport(), to);
  QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, to);
}

}  // namespace

TEST_F(TermGuiTest, DrawingOfReverseUnderlineSelectionAndHistory) {
  PtyPair pair(home_, 23);
  CVxTermDoc* doc = Open({.port = 23, .type = 0});
  ASSERT_NE(doc, nullptr);
  CVxTermView* v = doc->View();
  PeerSend(pair, "\x1b[0;7mR\x1b[0;4mU\x1b[0;10mN");
  ASSERT_TRUE(Until([&] { return RowStarts(doc, 0, "RUN"); }));
  QCoreApplication::processEvents();
  QImage img = v->viewport()->grab().toImage();
  EXPECT_EQ(CellTop(img, v, 0, 0), QColor(255, 255, 255)) << "reverse";
  EXPECT_EQ(CellTop(img, v, 1, 0), QColor(0, 0, 0));
  EXPECT_EQ(CellTop(img, v, 2, 0), QColor(0, 0, 0));
  // The underline: a line of text colour across the cell near its bottom.
  bool underlined = false;
  const int row0 = (doc->Screen().TopLineNumber() - v->TopLine()) * v->LineHeight();
  for (int y = row0 + v->LineHeight() / 2; y < row0 + v->LineHeight(); ++y)
    if (img.pixelColor(v->CharWidth() + 1, y) == QColor(255, 255, 255) &&
        img.pixelColor(v->CharWidth() * 2 - 2, y) == QColor(255, 255, 255))
      underlined = true;
  EXPECT_TRUE(underlined);

  // A selection of the second and third cells shows them reversed; the reversed first cell is
  // outside it and stays white.
  Drag(v, QPoint(v->CharWidth() + 1, row0 + 2), QPoint(3 * v->CharWidth() + 1, row0 + 2));
  img = v->viewport()->grab().toImage();
  EXPECT_EQ(CellTop(img, v, 1, 0), QColor(255, 255, 255)) << "selected";
  EXPECT_EQ(CellTop(img, v, 2, 0), QColor(255, 255, 255)) << "selected";
  EXPECT_EQ(CellTop(img, v, 3, 0), QColor(0, 0, 0));
  SaveGrab(doc->Frame(), "ansi");

  // History lines above the screen are drawn on grey.
  v->verticalScrollBar()->setValue(0);
  img = v->viewport()->grab().toImage();
  EXPECT_EQ(img.pixelColor(1, 0), QColor(125, 125, 125));
  SaveGrab(doc->Frame(), "history");
}

TEST_F(TermGuiTest, ADragReleasedOutsideStaysInTheBufferAndCopiesItsText) {
  PtyPair pair(home_, 24);
  CVxTermDoc* doc = Open({.port = 24, .type = 0});
  ASSERT_NE(doc, nullptr);
  CVxTermView* v = doc->View();
  PeerSend(pair, "0123456789\r\nabcdef");
  ASSERT_TRUE(Until([&] { return RowStarts(doc, 1, "abcdef"); }));
  const int line = doc->Screen().TopLineNumber();
  const int y = (line - v->TopLine()) * v->LineHeight() + 1;
  QPoint press(5 * v->CharWidth() + 1, y);
  Drag(v, press, QPoint(3 * v->CharWidth() + 1, y + v->LineHeight()));
  EXPECT_EQ(v->SelectionAnchor(), QPoint(5, line));
  EXPECT_EQ(v->SelectionEnd(), QPoint(3, line + 1));
  v->OnCommand(kCopy);
  // The first line through its last column, LF, then the start of the next.
  EXPECT_EQ(QApplication::clipboard()->text(), "56789" + QString(70, ' ') + "\nabc");

  // Released far outside the window: the end is held to the ring and the columns.
  Drag(v, press, QPoint(100000, 100000));
  std::lock_guard lock(doc->Screen().Mutex());
  EXPECT_EQ(v->SelectionEnd(), QPoint(doc->Screen().Columns() - 1, doc->Screen().RingSize() - 1));
}
