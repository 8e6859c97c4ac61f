// A port window against a socat pty pair: received text, keys, echo and capture, Disable and
// Enable, message 54, a peer that goes away, and closing while the peer floods the port.
#include <signal.h>

#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "command_ids.h"
#include "line_device.h"
#include "notice_dlg.h"
#include "scripted_device.h"
#include "serline/serline.h"
#include "term_gui_fixture.h"

using namespace vxterm::cmd;

TEST_F(TermGuiTest, DumbPortShowsWhatArrivesAndSendsWhatIsTyped) {
  PtyPair pair(home_, 5);
  CVxTermDoc* doc = Open({});
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->IsPortOpen());
  EXPECT_EQ(doc->Frame()->windowTitle(), "COM5,38400,None,8,1,Dumb Terminal");
  EXPECT_EQ(doc->Frame()->PortStateText(), "State:OPEN");

  PeerSend(pair, "hello\r\nworld");
  EXPECT_TRUE(Until([&] { return RowStarts(doc, 1, "world"); })) << Row(doc, 1);
  EXPECT_TRUE(RowStarts(doc, 0, "hello"));

  QTest::keyClick(doc->View(), Qt::Key_A);
  EXPECT_EQ(PeerRead(pair, 1), "a");
  // Tab goes to the port, not to the next widget.
  QTest::keyClick(doc->View(), Qt::Key_Tab);
  EXPECT_EQ(PeerRead(pair, 1), "\t");
  SaveGrab(doc->Frame(), "dumb");
}

// Shift+Tab is a key of the terminal: the description's back_tab sequence, or nothing. The focus
// stays, so the next Space is typed, not pressed on a tool bar button (Port Disable).
TEST_F(TermGuiTest, ShiftTabStaysInTheViewAndSendsTheBackTabSequence) {
  struct Case {
    int type;
    Qt::Key key;
    const char* sent;
  };
  const Case cases[] = {{0, Qt::Key_Backtab, "\x1b[Z"}, {0, Qt::Key_Tab, "\x1b[Z"},
                        {1, Qt::Key_Backtab, ""}, {2, Qt::Key_Backtab, ""}};
  int port = 20;
  app_->MainFrame()->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " key " << c.key);
    PtyPair pair(home_, ++port);
    CVxTermDoc* doc = Open({.port = port, .type = c.type});
    ASSERT_NE(doc, nullptr);
    CVxTermView* view = doc->View();
    app_->MainFrame()->activateWindow();  // the settings sheet had it
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_->MainFrame()));
    app_->MainFrame()->MdiArea()->setActiveSubWindow(doc->Frame());
    view->setFocus();
    ASSERT_TRUE(Until([&] { return QApplication::focusWidget() == view; }));
    // As the X server gives them: Backtab without text, Tab with a tab.
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::ShiftModifier,
                    c.key == Qt::Key_Tab ? QString("\t") : QString());
    QApplication::sendEvent(QApplication::focusWidget(), &press);
    EXPECT_EQ(PeerSent(pair, c.sent), c.sent);
    EXPECT_EQ(QApplication::focusWidget(), view);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(PeerRead(pair, 1), " ");
    EXPECT_TRUE(doc->IsPortOpen());
    SaveGrab(app_->MainFrame(), QString("shift_tab_%1").arg(c.type));
    doc->Frame()->close();
    ASSERT_TRUE(Until([&] { return app_->Documents().empty(); }));
  }
}

TEST_F(TermGuiTest, EnterSendsByItsCode) {
  PtyPair pair(home_, 6);
  CVxTermDoc* doc = Open({.port = 6});
  ASSERT_NE(doc, nullptr);
  const char* expected[] = {"\r\n", "\r", "\n", ""};
  for (int code = 0; code < 4; ++code) {
    doc->term_param.enter_code = code;
    QTest::keyClick(doc->View(), Qt::Key_Return);
    EXPECT_EQ(PeerSent(pair, expected[code]), expected[code]) << "Enter code " << code;
  }
}

TEST_F(TermGuiTest, LocalEchoAndCaptureOfADumbTerminal) {
  PtyPair pair(home_, 7);
  CVxTermDoc* doc = Open({.port = 7, .echo = true});
  ASSERT_NE(doc, nullptr);
  CVxTermView* view = doc->View();
  view->OnCommand(kCapture);
  ASSERT_TRUE(view->Capturing());
  QTest::keyClick(view, Qt::Key_X);
  EXPECT_EQ(PeerRead(pair, 1), "x");
  EXPECT_TRUE(RowStarts(doc, 0, "x"));
  PeerSend(pair, "yz");
  ASSERT_TRUE(Until([&] { return RowStarts(doc, 0, "xyz"); }));
  view->OnCommand(kCapture);
  EXPECT_FALSE(view->Capturing());
  QFile capture(QString::fromStdString(doc->path_param.capture_file.str()));
  ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
  EXPECT_EQ(capture.readAll(), QByteArray("xyz"));
}

TEST_F(TermGuiTest, DisableClosesThePortAndEnableOpensItAgain) {
  PtyPair pair(home_, 8);
  CVxTermDoc* doc = Open({.port = 8});
  ASSERT_NE(doc, nullptr);
  CVxTermView* view = doc->View();
  view->OnCommand(kPortDisable);
  ASSERT_TRUE(Until([&] { return !doc->IsPortOpen(); }));
  EXPECT_FALSE(view->ReceiveThreadRunning());
  app_->MainFrame()->UpdateCommandUI();
  EXPECT_EQ(doc->Frame()->PortStateText(), "State:CLOSE");
  bool enabled = false, checked = false;
  view->UpdateCmdUI(kPortEnable, enabled, checked);
  EXPECT_TRUE(enabled);
  view->UpdateCmdUI(kPortDisable, enabled, checked);
  EXPECT_FALSE(enabled);

  view->OnCommand(kPortEnable);
  ASSERT_TRUE(doc->IsPortOpen());
  PeerSend(pair, "again");
  EXPECT_TRUE(Until([&] { return RowStarts(doc, 0, "again"); })) << Row(doc, 0);
  EXPECT_TRUE(messages_.messages.empty());
}

TEST_F(TermGuiTest, ASecondWindowOnAnOpenPortShowsMessage54AndTheDialogAgain) {
  PtyPair pair(home_, 9);
  ASSERT_NE(Open({.port = 9}), nullptr);
  int dialogs = 0;
  // First answer: the same port; second: Cancel.
  std::function<void(CSetup*)> answer = [&](CSetup* d) {
    ++dialogs;
    EXPECT_TRUE(d->pset->port->itemText(8).startsWith("*COM9")) << d->pset->port->itemText(8).toStdString();
    EXPECT_TRUE(d->pset->port->itemText(9).startsWith(" COM10"));
    if (dialogs == 1) {
      d->pset->port->setCurrentIndex(8);
      WhenModal<CSetup>(answer);
      d->accept();
    } else {
      d->reject();
    }
  };
  WhenModal<CSetup>(answer);
  app_->OnFileNew();
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(app_->Documents().size(), 1u);
  ASSERT_EQ(messages_.messages.size(), 1u);
  EXPECT_EQ(messages_.messages[0].text, "Port COM9 has been opened !");
}

TEST_F(TermGuiTest, AMissingDeviceMakesNoWindow) {
  // COM200 has neither a link nor a default device.
  EXPECT_EQ(Open({.port = 200}), nullptr);
  ASSERT_EQ(messages_.messages.size(), 1u);
  EXPECT_EQ(messages_.messages[0].caption, "\\\\.\\COM200");
  EXPECT_EQ(messages_.messages[0].text, "No such port or port is occupied by other program");
  EXPECT_FALSE(app_->IsPortUsed(200));
}

// The peer floods the port until told to stop.
class Flood {
 public:
  explicit Flood(int fd) : thread_([this, fd] {
      std::string line(70, 'f');
      line += "\r\n";
      while (!stop_) {
        if (::write(fd, line.data(), line.size()) < 0) {
          if (errno != EAGAIN) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }) {}
  ~Flood() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(TermGuiTest, APeerThatGoesAwayClosesThePortAsDisableDoes) {
  auto pair = std::make_unique<PtyPair>(home_, 10);
  CVxTermDoc* doc = Open({.port = 10});
  ASSERT_NE(doc, nullptr);
  {
    Flood flood(pair->peer());
    ASSERT_TRUE(Until([&] { return RowStarts(doc, 0, "ff"); }));
    pair->Kill();
  }
  ASSERT_TRUE(Until([&] { return !doc->IsPortOpen(); }, 5000));
  EXPECT_FALSE(doc->View()->ReceiveThreadRunning());
  ASSERT_FALSE(messages_.messages.empty());
  EXPECT_EQ(messages_.messages[0].caption, "\\\\.\\COM10");
  // The window stays, its port reserved; the state shows closed.
  app_->MainFrame()->UpdateCommandUI();
  EXPECT_EQ(doc->Frame()->PortStateText(), "State:CLOSE");
  EXPECT_TRUE(app_->IsPortUsed(10));
  // The device back: Port Enable opens it again.
  pair = std::make_unique<PtyPair>(home_, 10);
  doc->View()->OnCommand(kPortEnable);
  ASSERT_TRUE(doc->IsPortOpen());
  PeerSend(*pair, "\r\nback");
  EXPECT_TRUE(Until([&] {
    std::lock_guard lock(doc->Screen().Mutex());
    auto pos = doc->Screen().CursorDocPos();
    return std::string(reinterpret_cast<const char*>(doc->Screen().LineChars(pos.line)), 4) ==
           "back";
  }));
}

TEST_F(TermGuiTest, CloseAllWhileThePeersFlood) {
  PtyPair a(home_, 11), b(home_, 12);
  ASSERT_NE(Open({.port = 11}), nullptr);
  ASSERT_NE(Open({.port = 12, .type = 2}), nullptr);
  Flood fa(a.peer()), fb(b.peer());
  QTest::qWait(100);
  app_->OnCloseAll();
  EXPECT_TRUE(Until([&] { return app_->Documents().empty(); }, 3000));
  EXPECT_EQ(app_->PortsInUse(), 0);
}

TEST_F(TermGuiTest, ExitWhileThePeerFloods) {
  PtyPair a(home_, 13);
  ASSERT_NE(Open({.port = 13}), nullptr);
  app_->MarkSaved();  // no save question
  Flood fa(a.peer());
  QTest::qWait(100);
  app_->MainFrame()->close();
  EXPECT_TRUE(Until([&] { return app_->Documents().empty(); }, 3000));
  EXPECT_TRUE(messages_.messages.empty());
}

TEST_F(TermGuiTest, APauseHoldsBeforeItReturnsSoATransferGetsEveryByte) {
  PtyPair pair(home_, 14);
  CVxTermDoc* doc = Open({.port = 14});
  ASSERT_NE(doc, nullptr);
  PeerSend(pair, "seen");
  ASSERT_TRUE(Until([&] { return RowStarts(doc, 0, "seen"); }));
  doc->View()->PauseReceive();
  PeerSend(pair, "kept");
  // What a transfer reads: every byte, none of them taken by the view.
  std::string got(4, '\0');
  int n = 0;
  Until([&] {
    int r = serline_read(doc->Port(), got.data() + n, 4 - n);
    if (r > 0) n += r;
    return n == 4;
  });
  EXPECT_EQ(got, "kept");
  EXPECT_TRUE(RowStarts(doc, 0, "seen    "));
  doc->View()->ResumeReceive();
  PeerSend(pair, "more");
  EXPECT_TRUE(Until([&] { return RowStarts(doc, 0, "seenmore"); })) << Row(doc, 0);
}

TEST_F(TermGuiTest, AWindowClosesOnlyWhenNoTransferRuns) {
  PtyPair pair(home_, 15);
  CVxTermDoc* doc = Open({.port = 15});
  ASSERT_NE(doc, nullptr);
  doc->View()->SetRunning(true);
  doc->Frame()->close();
  app_->MainFrame()->close();
  Until([] { return false; }, 200);
  ASSERT_EQ(app_->Documents().size(), 1u);
  bool enabled = true, checked = false;
  doc->View()->UpdateCmdUI(kPortDisable, enabled, checked);
  EXPECT_FALSE(enabled);
  doc->View()->SetRunning(false);
  doc->Frame()->close();
  EXPECT_TRUE(Until([&] { return app_->Documents().empty(); }));
  EXPECT_FALSE(app_->IsPortUsed(15));
}

TEST_F(TermGuiTest, AWindowTallerThanTheRingShowsEveryLineWithoutAScrollBar) {
  PtyPair pair(home_, 16);
  CVxTermDoc* doc = Open({.port = 16});
  ASSERT_NE(doc, nullptr);
  CVxTermView* v = doc->View();
  app_->MainFrame()->resize(1400, 2000);
  // A window no larger than its terminal: a wanted size taller than the ring lets it grow.
  doc->Frame()->SetViewSize(80 * v->CharWidth(), 60 * v->LineHeight());
  doc->Frame()->resize(1200, 50 * v->LineHeight() + 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(v->TopLine(), 0);
  EXPECT_EQ(v->verticalScrollBar()->maximum(), 0);
  // Back to the terminal's size: the ring scrolls, and the cursor's line is in view.
  doc->Frame()->SetViewSize(80 * v->CharWidth(), 25 * v->LineHeight());
  QCoreApplication::processEvents();
  EXPECT_GT(v->verticalScrollBar()->maximum(), 0);
}

// A line whose break lasts until the test lets it go, and that tells which thread sent it.
class HeldBreakDevice : public serline::testing::ScriptedDevice {
 public:
  int SendBreak(int fd) override {
    std::unique_lock lock(mutex_);
    on_ui_thread_ = std::this_thread::get_id() == ui_thread_;
    entered_ = true;
    // On the UI thread the break would hold the window: it returns, and the test fails on it.
    if (!on_ui_thread_) cv_.wait(lock, [this] { return released_; });
    lock.unlock();
    return ScriptedDevice::SendBreak(fd);
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  bool Entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  bool OnUiThread() {
    std::lock_guard lock(mutex_);
    return on_ui_thread_;
  }

 private:
  const std::thread::id ui_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
  bool on_ui_thread_ = false;
};

// Puts a line device in place for the ports opened while it lives.
class LineDeviceScope {
 public:
  explicit LineDeviceScope(std::shared_ptr<serline::LineDevice> device) {
    serline::UseLineDevice(std::move(device));
  }
  ~LineDeviceScope() { serline::UseLineDevice(nullptr); }
  LineDeviceScope(const LineDeviceScope&) = delete;
  LineDeviceScope& operator=(const LineDeviceScope&) = delete;
};

// The break and its pause run off the UI thread: the command returns while the line is still
// held, however slow the machine, and the window shows the notice meanwhile.
TEST_F(TermGuiTest, SendBreakLeavesTheWindowLive) {
  auto device = std::make_shared<HeldBreakDevice>();
  LineDeviceScope scope(device);
  PtyPair pair(home_, 17);
  CVxTermDoc* doc = Open({.port = 17});
  ASSERT_NE(doc, nullptr);
  CVxTermView* view = doc->View();
  // A window that waits for the break is freed by the watchdog (and the test fails).
  std::atomic<bool> returned{false};
  std::atomic<bool> held{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !returned; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (returned) return;
    held = true;
    device->Release();
  });
  view->OnCommand(kSendBreak);
  returned = true;
  watchdog.join();
  EXPECT_FALSE(held);
  EXPECT_FALSE(device->OnUiThread());
  auto notice = [&] { return ChildOf<CNoticeDlg>(doc->Frame()); };
  ASSERT_NE(notice(), nullptr);
  EXPECT_EQ(notice()->Text(), "Sending Break ...");
  EXPECT_TRUE(Until([&] { return device->Entered(); }));
  bool enabled = true, checked = false;
  view->UpdateCmdUI(kSendBreak, enabled, checked);
  EXPECT_FALSE(enabled);
  // The window keeps its notice while the line holds the break.
  Until([] { return false; }, 100);
  EXPECT_NE(notice(), nullptr);
  device->Release();
  EXPECT_TRUE(Until([&] { return notice() == nullptr; }, 3000));
  view->UpdateCmdUI(kSendBreak, enabled, checked);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(device->breaks_sent, 1);
}

TEST_F(TermGuiTest, DoubleByteModeTypesAndShowsUtf8) {
  PtyPair pair(home_, 18);
  CVxTermDoc* doc = Open({.port = 18});
  ASSERT_NE(doc, nullptr);
  CVxTermView* view = doc->View();
  // Code page 437 by default: é is byte 0x82 both ways.
  auto type_e_acute = [view] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString(QChar(0xE9)));
    QApplication::sendEvent(view, &press);
  };
  type_e_acute();
  EXPECT_EQ(PeerRead(pair, 1), "\x82");
  view->OnCommand(kDoubleByte);
  ASSERT_TRUE(view->DoubleByte());
  type_e_acute();
  EXPECT_EQ(PeerRead(pair, 2), "\xc3\xa9");
  PeerSend(pair, "h\xc3\xa9llo");
  ASSERT_TRUE(Until([&] { return RowStarts(doc, 0, "h\xc3\xa9llo"); }));
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(1, 1));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(6 * view->CharWidth() + 1, 1));
  EXPECT_EQ(view->SelectedText(), QString::fromUtf8("h\u00e9llo"));
}

TEST_F(TermGuiTest, TheViewFollowsTheCursorThroughAFullRing) {
  PtyPair pair(home_, 19);
  CVxTermDoc* doc = Open({.port = 19});
  ASSERT_NE(doc, nullptr);
  CVxTermView* v = doc->View();
  std::string lines;
  for (int i = 0; i < 120; ++i) lines += "L" + std::to_string(i) + "\r\n";
  lines += "end";
  PeerSend(pair, lines);
  int rows = doc->Screen().Rows();
  ASSERT_TRUE(Until([&] { return RowStarts(doc, rows - 1, "end"); })) << Row(doc, rows - 1);
  // The view follows through its queued update, which may come after the screen has the text.
  Until([&] {
    std::lock_guard lock(doc->Screen().Mutex());
    const int line = doc->Screen().CursorDocPos().line;
    return line >= v->TopLine() && line < v->TopLine() + v->VisibleLines();
  });
  std::lock_guard lock(doc->Screen().Mutex());
  const int cursor_line = doc->Screen().CursorDocPos().line;
  EXPECT_GE(cursor_line, v->TopLine());
  EXPECT_LT(cursor_line, v->TopLine() + v->VisibleLines());
  // The ring holds rows + 25 lines: the oldest kept is the one 49 lines above the last.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc->Screen().LineChars(0)), 4), "L71 ");
}
