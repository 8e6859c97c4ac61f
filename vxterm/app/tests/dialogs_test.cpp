// The small windows: About, the notice, the terminal font's defaults.
#include <QKeyEvent>
#include <QLabel>

#include "about_box.h"
#include "notice_dlg.h"
#include "term_gui_fixture.h"

// The value is found by the label's object name, "1059"; findChild gives null for an unknown name.
TEST(AboutBox, CaptionAndValuesByName) {
  CAboutBox box(nullptr);
  EXPECT_EQ(box.windowTitle(), "About vxterm");
  EXPECT_EQ(box.findChild<QLabel*>("1059")->text(), "VRAX");
  EXPECT_EQ(CAboutBox::VersionValue("NoSuchValue"), "Error 2");
}

TEST(NoticeDlg, EnterAndEscapeDoNothing) {
  auto* notice = new CNoticeDlg("Initializing...", nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->windowTitle(), "Wating....");
  EXPECT_EQ(notice->Text(), "Initializing...");
  // sendEvent delivers the key before it returns, so the check needs no wait.
  for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(notice, &press);
    EXPECT_TRUE(notice->isVisible());
  }
  // The notice refuses close() as well, so the test ends it with delete.
  notice->close();
  EXPECT_TRUE(notice->isVisible());
  delete notice;
}

// The height is negative and rounded: 8 * 96 / 72 = 10.67 becomes -11.
TEST_F(TermGuiTest, TerminalFontDefaults) {
  LogFont f = app_->MainFrame()->GetLogFont();
  EXPECT_EQ(f.lfFaceName, "Courier New");
  EXPECT_EQ(f.lfHeight, -11);  // 8 points at 96 pixels per inch
  EXPECT_EQ(f.lfWeight, 400);
  EXPECT_EQ(f.lfPitchAndFamily, 49);
}
