// The port window's frame: LED status bar and its relays, break notice, font, context menu 155,
// toolbar toggle, own zoom and size limit.
#include <sys/ioctl.h>

#include <cmath>

#include <QDir>
#include <QFontDatabase>
#include <QFontDialog>
#include <QMdiArea>
#include <QMenu>
#include <QScreen>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>

#include "command_ids.h"
#include "led_status_bar.h"
#include "port_window_fixture.h"
#include "registry.h"
#include "scripted_device.h"
#include "serline/serline.h"

namespace {

using serline::testing::ScriptedDevice;

// Adds nothing to its base; it gives these tests a suite name of their own to be filtered by.
class FrameTest : public PortWindowTest {};

// Gives each port its own scripted device, put in place before that port is opened, then changes
// the lines of the first while the second stands still.
TEST_F(FrameTest, LedsFollowTheLinesOfTheMatchingPortOnly) {
  auto first = std::make_shared<ScriptedDevice>();
  auto second = std::make_shared<ScriptedDevice>();
  serline::UseLineDevice(first);
  CVxTermDoc* a = Open(5);
  serline::UseLineDevice(second);
  CVxTermDoc* b = Open(6);
  ASSERT_TRUE(a && b);
  CLedStatusBar* bar_a = a->Frame()->StatusBar();
  CLedStatusBar* bar_b = b->Frame()->StatusBar();
  EXPECT_EQ(bar_a->Leds(), 0);

  // One LED bit for each line, then all four together (1 + 2 + 4 + 8 = 0x0F), then none, which
  // shows that LEDs also go out again.
  const std::pair<int, int> cases[] = {
      {TIOCM_CTS, 0x01}, {TIOCM_DSR, 0x02}, {TIOCM_RI, 0x04}, {TIOCM_CD, 0x08},
      {TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD, 0x0F}, {0, 0}};
  // CTS and CD give 0x01 + 0x08 = 0x09. This pattern is neither empty nor full, so a stray update
  // from the first port would show.
  second->lines = TIOCM_CTS | TIOCM_CD;
  ASSERT_TRUE(Until([&] { return bar_b->Leds() == 0x09; }));
  for (const auto& [lines, leds] : cases) {
    first->lines = lines;
    EXPECT_TRUE(Until([&] { return bar_a->Leds() == leds; })) << lines;
    // The other window keeps its LEDs.
    EXPECT_EQ(bar_b->Leds(), 0x09);
  }
}

TEST_F(FrameTest, AnUnreadableLineStatusShowsEveryLedOff) {
  CVxTermDoc* doc = Open(5);
  ASSERT_TRUE(doc);
  CLedStatusBar* bar = doc->Frame()->StatusBar();
  // Lights all LEDs first; otherwise the zero below could be just the starting state.
  bar->SetLeds(0x0F);
  doc->Frame()->RefreshLeds(99);  // not open: a negative status
  EXPECT_EQ(bar->Leds(), 0);
}

TEST_F(FrameTest, ABreakShowsTheNoticeOnlyWhileThePortIsOpen) {
  auto device = std::make_shared<ScriptedDevice>();
  serline::UseLineDevice(device);
  CVxTermDoc* doc = Open(5);
  ASSERT_TRUE(doc);
  CChildFrame* frame = doc->Frame();
  device->AddCounts({.brk = 1});
  ASSERT_TRUE(Until([&] { return frame->NoticeText() == "Got Break Signal"; }));
  EXPECT_TRUE(frame->StatusBar()->NoticeShown());
  // Another text in the message pane ends the highlight.
  frame->StatusBar()->SetPaneText(5, "Ready");
  // repaint() draws at once, so the highlight is checked after the pane has been drawn with its
  // new text.
  frame->StatusBar()->repaint();
  EXPECT_FALSE(frame->StatusBar()->NoticeShown());

  doc->View()->OnCommand(vxterm::cmd::kPortDisable);
  ASSERT_TRUE(Until([&] { return !doc->IsPortOpen(); }));
  // Empties the pane, so that any text found at the end must come from the break reported next.
  frame->StatusBar()->SetPaneText(5, "");
  // Called directly, as the closed port no longer reports breaks itself. The wait after it gives a
  // late notice time to appear before its absence is checked.
  frame->OnFrameBreak(5);
  RunFor(400);
  EXPECT_EQ(frame->NoticeText(), "");
}

TEST_F(FrameTest, PortStatePaneAndLedPanesFollowTheOpenFlag) {
  CVxTermDoc* doc = Open(5);
  ASSERT_TRUE(doc);
  CLedStatusBar* bar = doc->Frame()->StatusBar();
  EXPECT_EQ(bar->PaneText(0), "State:OPEN");
  EXPECT_FALSE(bar->GetPane(1)->disabled);
  // Valid panes are 0 to 5; an index on either side gives null and must not be dereferenced.
  EXPECT_EQ(bar->GetPane(-1), nullptr);
  EXPECT_EQ(bar->GetPane(6), nullptr);
  EXPECT_EQ(bar->GetPane(5)->id, 0);
  EXPECT_EQ(bar->GetPane(4)->id, 59146);
  doc->View()->OnCommand(vxterm::cmd::kPortDisable);
  ASSERT_TRUE(Until([&] { return !doc->IsPortOpen(); }));
  EXPECT_EQ(bar->PaneText(0), "State:CLOSE");
  EXPECT_TRUE(bar->GetPane(1)->disabled);
}

TEST_F(FrameTest, TheFontIsCourierNewOf8PointsWithoutRegistryValues) {
  // An empty key removes every entry of the current settings group, so the new frame below has no
  // saved font to read.
  vxterm::OpenRegistry()->remove("");
  double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
  CMainFrame frame;
  LogFont f = frame.GetLogFont();
  EXPECT_EQ(f.lfFaceName, "Courier New");
  // The literal height holds at 96 dpi only; the formula below covers any screen, with 8 points as
  // 8 * dpi / 72 pixels.
  if (dpi == 96.0) {
    EXPECT_EQ(f.lfHeight, -11);
  }
  EXPECT_EQ(f.lfHeight, -static_cast<int>(std::lround(8 * dpi / 72)));
  EXPECT_EQ(f.lfCharSet, 1);
  EXPECT_EQ(f.lfPitchAndFamily, 49);
}

TEST_F(FrameTest, TheFontCommandRebuildsEveryViewAndTheCloseSavesIt) {
  // Starts from empty settings, so that the count of 14 keys below covers only what has been
  // written since.
  vxterm::OpenRegistry()->remove("");
  CVxTermDoc* doc = Open(5);
  ASSERT_TRUE(doc);
  int width_before = doc->View()->CharWidth();
  QString mono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  // Set up before OnFont(), since the dialog is modal and has to be answered while that call is
  // still running.
  WhenModal<QFontDialog>([mono](QFontDialog* d) {
    QFont font(mono);
    font.setPointSize(20);  // beyond the offered sizes: held to 14 points
    d->setCurrentFont(font);
    d->accept();
  });
  app_->MainFrame()->OnFont();
  double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
  LogFont f = app_->MainFrame()->GetLogFont();
  // Held to 14 points: at 96 dpi, 14 * 96 / 72 = 18.67, so the height is -19, where 20 points
  // would give -27.
  EXPECT_EQ(f.lfHeight, -static_cast<int>(std::lround(14 * dpi / 72)));
  EXPECT_GT(doc->View()->CharWidth(), width_before);

  app_->MainFrame()->SaveFontSettings();
  auto reg = vxterm::OpenRegistry();
  EXPECT_EQ(reg->group(), "2.0");
  EXPECT_EQ(reg->allKeys().size(), 14);
  EXPECT_EQ(reg->value("lfHeight").toInt(), f.lfHeight);
  EXPECT_EQ(reg->value("lfFaceName").toString(), f.lfFaceName);
  EXPECT_EQ(reg->value("lfQuality").toInt(), 1);
}

TEST_F(FrameTest, ContextMenu155HoldsThePortCommandsInOrder) {
  CVxTermDoc* doc = Open(5);
  ASSERT_TRUE(doc);
  QMenu* menu = doc->Frame()->ContextMenu();
  QStringList texts;
  // Separators become "-", so one list comparison checks texts, grouping and order together. The
  // part after a tab is the shortcut shown beside the text.
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(texts, QStringList({"&Copy\tCtrl+Alt+C", "-", "Port &Enalbe\tCtrl+Alt+E",
                                "Port &Disable\tCtrl+Alt+Q", "P&roperties", "-", "Clear &Screen",
                                "File &Transfer", "Send &Pattern", "Send &Break", "Capt&ure",
                                "Double Byte C&haracter", "-", "Too&lBar"}));
  // Sends the signal that Qt gives before a menu opens, so the states can be read without popping
  // the menu up.
  emit menu->aboutToShow();
  // Actions carry their command id in decimal as object name. A missing one gives null, which the
  // calls below would dereference.
  auto action = [menu](int id) { return menu->findChild<QAction*>(QString::number(id)); };
  EXPECT_FALSE(action(vxterm::cmd::kPortEnable)->isEnabled());
  EXPECT_TRUE(action(vxterm::cmd::kPortDisable)->isEnabled());
  EXPECT_TRUE(action(vxterm::cmd::kPortToolBar)->isChecked());

  // The toolbar toggle hides the port toolbar and clears the check mark.
  action(vxterm::cmd::kPortToolBar)->trigger();
  EXPECT_FALSE(doc->Frame()->PortToolBar()->isVisible());
  emit menu->aboutToShow();
  EXPECT_FALSE(action(vxterm::cmd::kPortToolBar)->isChecked());
  action(vxterm::cmd::kPortToolBar)->trigger();
  EXPECT_TRUE(doc->Frame()->PortToolBar()->isVisible());

  // Its commands reach the port window.
  action(vxterm::cmd::kPortDisable)->trigger();
  EXPECT_TRUE(Until([&] { return !doc->IsPortOpen(); }));
}

// The maximize request ends as the frame's own zoom, not as Qt's maximized state, hence
// isMaximized() stays false. A second request restores the geometry held in before.
TEST_F(FrameTest, ZoomCoversTheMdiAreaAndMaximizeAgainRestores) {
  app_->MainFrame()->resize(1200, 900);
  CVxTermDoc* doc = Open(5);
  ASSERT_TRUE(doc);
  CChildFrame* frame = doc->Frame();
  // A place away from the corner and smaller than the area, so that both zooming and restoring
  // visibly change the geometry.
  frame->setGeometry(20, 30, 300, 200);
  QRect before = frame->geometry();
  frame->showMaximized();  // the system Maximize
  ASSERT_TRUE(Until([&] { return frame->Zoomed(); }));
  EXPECT_FALSE(frame->isMaximized());
  EXPECT_EQ(frame->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(frame->geometry().size(), app_->MainFrame()->MdiArea()->viewport()->size());
  frame->showMaximized();
  ASSERT_TRUE(Until([&] { return !frame->Zoomed(); }));
  EXPECT_EQ(frame->geometry(), before);

  // Dragging the border of a zoomed window ends the zoom.
  frame->ToggleZoom();
  ASSERT_TRUE(frame->Zoomed());
  // A resize from code stands in for the drag; 10 pixels less each way no longer matches the
  // zoomed size.
  frame->resize(frame->width() - 10, frame->height() - 10);
  EXPECT_FALSE(frame->Zoomed());
}

TEST_F(FrameTest, AWindowGrowsNoLargerThanItsTerminal) {
  app_->MainFrame()->resize(1600, 1200);
  CVxTermDoc* doc = Open(5);
  ASSERT_TRUE(doc);
  CChildFrame* frame = doc->Frame();
  QSize limit = frame->SizeLimit();
  QSize area = app_->MainFrame()->MdiArea()->viewport()->size();
  // The test needs an area wider than the terminal; otherwise the resize below would not go beyond
  // the limit and would prove nothing.
  ASSERT_LT(limit.width(), area.width());
  // Asks for the whole area; the frame must hold itself to its limit, with no wait in between.
  frame->resize(area);
  EXPECT_LE(frame->width(), limit.width());
  EXPECT_LE(frame->height(), limit.height());
  // The view then shows the whole terminal.
  QSize wanted = frame->WantedViewSize();
  // The lower bound to the checks above: the limit must leave room for the full terminal, not
  // merely be small.
  EXPECT_GE(doc->View()->viewport()->width(), wanted.width());
  EXPECT_GE(doc->View()->viewport()->height(), wanted.height());

  // A terminal larger than the area is limited by the area only.
  app_->MainFrame()->resize(300, 250);
  RunFor(50);
  QSize small = app_->MainFrame()->MdiArea()->viewport()->size();
  EXPECT_EQ(frame->SizeLimit().width(), small.width());
}

// Puts LEDs, notice and received text on the screen together and saves a picture of the main
// frame. Only the saving is checked, not the pixels.
TEST_F(FrameTest, APortWindowGrab) {
  auto device = std::make_shared<ScriptedDevice>();
  serline::UseLineDevice(device);
  CVxTermDoc* doc = Open(5);
  ASSERT_TRUE(doc);
  device->lines = TIOCM_CTS | TIOCM_CD;
  ASSERT_TRUE(Until([&] { return doc->Frame()->StatusBar()->Leds() == 0x09; }));
  doc->Frame()->ShowNotice("Got Break Signal");
  std::string peer = "Hello from the far side\r\n";
  ASSERT_TRUE(serline::testing::WriteAll(Pair(5).peer(), peer.data(), peer.size()));
  // Leaves time for the text to arrive and be drawn before the grab.
  RunFor(1500);
  // Saved where VXTERM_GRAB says, else into a folder of the test's own that goes with it.
  QTemporaryDir own;
  ASSERT_TRUE(own.isValid());
  QString out = QString::fromLocal8Bit(qgetenv("VXTERM_GRAB"));
  if (out.isEmpty()) out = own.filePath("vxterm_port_window.png");
  EXPECT_TRUE(app_->MainFrame()->grab().save(out));
}

TEST_F(FrameTest, TheMenuBarReadsAsItShould) {
  QStringList titles;
  for (QAction* a : app_->MainFrame()->menuBar()->actions()) titles << a->text();
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(titles, (QStringList{"&Profile", "&Port Manager", "&View", "&Help"}));
}

}  // namespace
