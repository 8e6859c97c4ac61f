// Keys at a port window inside the main frame, delivered as Qt delivers them (the shortcut step
// first): every key the terminal sends reaches the port and no window shortcut, the window stays
// open; the program's own Ctrl+Alt keys run their command and send nothing.
#include <QClipboard>
#include <QMdiArea>
#include <QTabWidget>

#include "notice_dlg.h"
#include "port_window_fixture.h"

namespace {

constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;

class KeyTest : public PortWindowTest {
 protected:
  // A port window of the terminal type, active in the active main frame, its view focused.
  CVxTermDoc* OpenFocused(int port, int type) {
    CVxTermDoc* doc = Open(port, [type](CSetup* sheet) {
      sheet->Tabs()->setCurrentIndex(1);  // leaving a page takes its values
      sheet->option->type->setCurrentIndex(type);
    });
    if (!doc) return nullptr;
    Focus(doc);
    return doc;
  }
  void Focus(CVxTermDoc* doc) {
    app_->MainFrame()->activateWindow();  // the settings sheet had it
    EXPECT_TRUE(QTest::qWaitForWindowActive(app_->MainFrame()));
    app_->MainFrame()->MdiArea()->setActiveSubWindow(doc->Frame());
    doc->View()->setFocus();
    EXPECT_TRUE(Until([&] { return QApplication::focusWidget() == doc->View(); }));
    app_->MainFrame()->UpdateCommandUI();  // as the idle update leaves the commands
  }
  // One press and release on the view, the modifiers pressed around it, with the text the X
  // server puts with it (a Ctrl letter carries its control character).
  static void Press(QWidget* view, Qt::Key key, Qt::KeyboardModifiers mods, const QString& text) {
    QTest::sendKeyEvent(QTest::Click, view, key, text, mods);
  }
  static QString XText(Qt::Key key, Qt::KeyboardModifiers mods) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
      if (mods & kCtrl) return QString(QChar(key - Qt::Key_A + 1));
      return QString(QChar((mods & kShift ? 'A' : 'a') + (key - Qt::Key_A)));
    }
    if (key == Qt::Key_Backspace) return "\b";
    return QString();
  }
  bool StillOpen(CVxTermDoc* doc) const {
    const auto& docs = app_->Documents();
    return std::find(docs.begin(), docs.end(), doc) != docs.end() && doc->Frame()->isVisible();
  }
};

// The program's own keys; the rest of Ctrl+Alt+letter is the terminal's.
bool IsCommandKey(Qt::Key key, Qt::KeyboardModifiers mods) {
  static const QList<QKeySequence> commands = {
      QKeySequence("Ctrl+Alt+S"), QKeySequence("Ctrl+Alt+A"), QKeySequence("Ctrl+Alt+O"),
      QKeySequence("Ctrl+Alt+E"), QKeySequence("Ctrl+Alt+Q"), QKeySequence("Ctrl+Alt+D"),
      QKeySequence("Ctrl+Alt+R"), QKeySequence("Ctrl+Alt+C")};
  return commands.contains(QKeySequence(QKeyCombination(mods, key)));
}

std::string KeyName(Qt::Key key, Qt::KeyboardModifiers mods) {
  return QKeySequence(QKeyCombination(mods, key)).toString().toStdString();
}

// Every Ctrl letter, with Shift and Alt too, goes out as its control byte and closes nothing
// (the desktop's Close is Ctrl+W); whether the event carries the control character, as the X
// server gives it, or the plain letter, as other platforms do.
TEST_F(KeyTest, EveryCtrlLetterGoesToThePortAndTheWindowStays) {
  for (int type : {2, 1}) {  // Dumb Terminal, VT100
    SCOPED_TRACE(testing::Message() << "type " << type);
    const int port = 40 + type;
    CVxTermDoc* doc = OpenFocused(port, type);
    ASSERT_NE(doc, nullptr);
    for (Qt::KeyboardModifiers mods :
         {kCtrl, kCtrl | kShift, kCtrl | kAlt, kCtrl | kAlt | kShift}) {
      for (int k = Qt::Key_A; k <= Qt::Key_Z; ++k) {
        const auto key = static_cast<Qt::Key>(k);
        if (IsCommandKey(key, mods)) continue;
        const std::string expected(1, static_cast<char>(k - Qt::Key_A + 1));
        for (const QString& text : {XText(key, mods), QString(QChar('a' + (k - Qt::Key_A)))}) {
          Press(QApplication::focusWidget(), key, mods, text);
          ASSERT_TRUE(StillOpen(doc)) << KeyName(key, mods);
          EXPECT_EQ(PeerRead(Pair(port), 1), expected) << KeyName(key, mods);
          ASSERT_EQ(QApplication::focusWidget(), doc->View()) << KeyName(key, mods);
        }
      }
    }
    EXPECT_EQ(PeerDrain(Pair(port)), "");
    doc->Frame()->close();
    ASSERT_TRUE(Until([&] { return app_->Documents().empty(); }));
  }
}

// The keys of the descriptions send their sequences with any modifier; Ctrl+F4, the desktop's
// other Close, is F4 to the terminal and closes nothing, also where the description has no F4.
TEST_F(KeyTest, TheDescriptionsKeysGoToThePortWithAnyModifier) {
  struct Case {
    int type;
    Qt::Key key;
    const char* bytes;
  };
  const Case cases[] = {
      {1, Qt::Key_Up, "\x1bOA"},   {1, Qt::Key_Down, "\x1bOB"}, {1, Qt::Key_Right, "\x1bOC"},
      {1, Qt::Key_Left, "\x1bOD"}, {1, Qt::Key_F1, "\x1bOP"},   {1, Qt::Key_F4, "\x1bOS"},
      {1, Qt::Key_F6, "\x1bOu"},   {1, Qt::Key_F10, "\x1bOx"},  {1, Qt::Key_Backspace, "\b"},
      {0, Qt::Key_Up, "\x1b[A"},   {0, Qt::Key_Home, "\x1b[H"}, {0, Qt::Key_Insert, "\x1b[L"},
      {0, Qt::Key_Backspace, "\b"}, {0, Qt::Key_F4, ""},
  };
  int last_type = -1;
  CVxTermDoc* doc = nullptr;
  for (const Case& c : cases) {
    const int port = 50 + c.type;
    if (c.type != last_type) {
      if (doc) {
        doc->Frame()->close();
        ASSERT_TRUE(Until([&] { return app_->Documents().empty(); }));
      }
      doc = OpenFocused(port, c.type);
      ASSERT_NE(doc, nullptr);
      last_type = c.type;
    }
    for (Qt::KeyboardModifiers mods :
         {Qt::KeyboardModifiers(), kShift, kCtrl, kAlt, kCtrl | kShift}) {
      Press(QApplication::focusWidget(), c.key, mods, XText(c.key, mods));
      ASSERT_TRUE(StillOpen(doc)) << KeyName(c.key, mods);
      const std::string expected = c.bytes;
      EXPECT_EQ(PeerSent(Pair(port), expected), expected)
          << c.type << " " << KeyName(c.key, mods);
    }
  }
  EXPECT_EQ(PeerDrain(Pair(50 + last_type)), "");
}

// Ctrl+Tab and Ctrl+Shift+Tab are the window area's own: they switch port windows, send nothing
// and close nothing.
TEST_F(KeyTest, CtrlTabSwitchesPortWindowsAndSendsNothing) {
  CVxTermDoc* a = OpenFocused(61, 2);
  CVxTermDoc* b = OpenFocused(62, 2);
  ASSERT_TRUE(a && b);
  for (Qt::KeyboardModifiers mods : {kCtrl, kCtrl | kShift}) {
    CChildFrame* before = app_->MainFrame()->ActiveChild();
    Press(QApplication::focusWidget(), mods & kShift ? Qt::Key_Backtab : Qt::Key_Tab, mods, "\t");
    EXPECT_TRUE(Until([&] { return app_->MainFrame()->ActiveChild() != before; }));
    EXPECT_TRUE(StillOpen(a) && StillOpen(b));
  }
  EXPECT_EQ(PeerDrain(Pair(61)), "");
  EXPECT_EQ(PeerDrain(Pair(62)), "");
}

// The program's own keys run their command from the terminal and send nothing: also when the
// command is off (its key is not typed instead), and when the key comes before the frame is the
// active window again (after a box of its own, as the desktop delivers it).
TEST_F(KeyTest, TheProgramsOwnKeysRunTheirCommandAndSendNothing) {
  CVxTermDoc* doc = OpenFocused(70, 2);
  ASSERT_NE(doc, nullptr);
  CVxTermView* view = doc->View();
  PeerSend(Pair(70), "copied");
  ASSERT_TRUE(Until([&] { return RowStarts(doc, 0, "copied"); }));
  int save_asked = 0;
  app_->SetSaveDialogAnswer([&] {
    ++save_asked;
    return QString();  // cancelled: nothing is written
  });
  QWidget other;  // another window of the program that has the activation
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    std::function<void()> before;
    std::function<bool()> ran;
  };
  int sheets = 0;
  const int dtr = doc->port_param.dtr;
  const int rts = doc->port_param.rts;
  auto notice = [&] { return ChildOf<CNoticeDlg>(doc->Frame()); };
  auto open_sheet = [&] {
    WhenModal<CSetup>([&](CSetup* sheet) {
      ++sheets;
      sheet->reject();
    });
  };
  auto inactive = [&] {
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  };
  const Case cases[] = {
      {"Open", Qt::Key_O, kCtrl | kAlt, open_sheet, [&] { return sheets == 1; }},
      {"DTR", Qt::Key_D, kCtrl | kAlt, {}, [&] { return doc->port_param.dtr != dtr; }},
      {"RTS", Qt::Key_R, kCtrl | kAlt, {}, [&] { return doc->port_param.rts != rts; }},
      {"Enable while open", Qt::Key_E, kCtrl | kAlt, {}, [&] { return doc->IsPortOpen(); }},
      {"Copy without a selection", Qt::Key_C, kCtrl | kAlt, {}, [] { return true; }},
      {"Save", Qt::Key_S, kCtrl | kAlt, {}, [&] { return save_asked == 1; }},
      {"Send Break", Qt::Key_Pause, kCtrl | kAlt, {}, [&] { return notice() != nullptr; }},
      {"Open, the frame not active",
       Qt::Key_O, kCtrl | kAlt,
       [&] {
         Until([&] { return notice() == nullptr; }, 3000);
         inactive();
         open_sheet();
       },
       [&] { return sheets == 2; }},
      {"DTR, the frame not active", Qt::Key_D, kCtrl | kAlt, inactive,
       [&] { return doc->port_param.dtr == dtr; }},
      {"Copy, the frame not active",
       Qt::Key_C, kCtrl | kAlt,
       [&] {
         QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(1, 1));
         QTest::mouseRelease(view->viewport(), Qt::LeftButton, {},
                             QPoint(6 * view->CharWidth() + 1, 1));
         QApplication::clipboard()->clear();
         inactive();
       },
       [] { return QApplication::clipboard()->text() == "copied"; }},
      {"Disable", Qt::Key_Q, kCtrl | kAlt, {}, [&] { return !doc->IsPortOpen(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    app_->MainFrame()->UpdateCommandUI();  // as the idle update leaves the commands
    Press(view, c.key, c.mods, XText(c.key, c.mods));
    EXPECT_TRUE(Until(c.ran)) << KeyName(c.key, c.mods);
    if (doc->IsPortOpen()) {
      EXPECT_EQ(PeerDrain(Pair(70), 100), "") << KeyName(c.key, c.mods);
    }
    EXPECT_TRUE(StillOpen(doc));
    other.hide();
    Focus(doc);
  }
  // With the port closed, Enable opens it again; nothing was sent meanwhile.
  Press(view, Qt::Key_E, kCtrl | kAlt, XText(Qt::Key_E, kCtrl | kAlt));
  EXPECT_TRUE(Until([&] { return doc->IsPortOpen(); }));
  EXPECT_EQ(PeerDrain(Pair(70)), "");
  // Close All, last: the window closes by the command.
  Press(view, Qt::Key_A, kCtrl | kAlt, XText(Qt::Key_A, kCtrl | kAlt));
  EXPECT_TRUE(Until([&] { return app_->Documents().empty(); }));
  EXPECT_EQ(PeerDrain(Pair(70)), "");
}

}  // namespace
