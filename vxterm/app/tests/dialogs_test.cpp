// The small windows and the settings records the dialog stores: About, the notice, the terminal
// font's defaults, and the sheet's codes.
#include <QKeyEvent>
#include <QLabel>

#include "about_box.h"
#include "notice_dlg.h"
#include "term_gui_fixture.h"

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
  for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(notice, &press);
    EXPECT_TRUE(notice->isVisible());
  }
  notice->close();
  EXPECT_TRUE(notice->isVisible());
  delete notice;
}

TEST_F(TermGuiTest, TerminalFontDefaults) {
  LogFont f = app_->MainFrame()->GetLogFont();
  EXPECT_EQ(f.lfFaceName, "Courier New");
  EXPECT_EQ(f.lfHeight, -11);  // 8 points at 96 pixels per inch
  EXPECT_EQ(f.lfWeight, 400);
  EXPECT_EQ(f.lfPitchAndFamily, 49);
}

TEST(SettingsStore, CodesAndNamesAsTheSheetStoresThem) {
  vxterm::SheetValues v;
  v.port_index = 9;  // COM10
  v.parity_index = 3;
  v.stop_index = 1;
  v.data_index = 2;
  v.rts_cts = true;
  v.xon_xoff = true;
  v.dtr_choice = 1;
  v.cr_index = 1;
  v.lf_index = 1;
  vxterm::PortParam p;
  vxterm::TermParam t;
  vxterm::PathParam path;
  vxterm::StoreSheet(v, "/home/u/", p, t, path);
  EXPECT_EQ(p.device.str(), "\\\\.\\COM10");
  EXPECT_EQ(p.port, 10);
  EXPECT_EQ(p.parity_code, 0x28);
  EXPECT_EQ(p.stop_code, 0x04);
  EXPECT_EQ(p.mode, 0x28 | 0x04 | 2);
  EXPECT_EQ(p.flow, 0x0F);
  EXPECT_EQ(p.dtr, 0);
  EXPECT_EQ(t.cr_trans, 2);
  EXPECT_EQ(t.lf_trans, 1);
  EXPECT_EQ(path.capture_file.str(), "/home/u/cap10.txt");
  EXPECT_EQ(path.receive_dir.str(), "/home/u/");

  // A CR code that is not in the table leaves the choice as it was.
  t.cr_trans = 1;
  vxterm::SheetValues back;
  back.cr_index = 0;
  vxterm::LoadSheet(back, p, t, path);
  EXPECT_EQ(back.cr_index, 0);
  EXPECT_EQ(back.port_index, 9);
  EXPECT_TRUE(back.rts_cts);
}
