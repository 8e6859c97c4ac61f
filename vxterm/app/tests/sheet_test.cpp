// The settings sheet: what its pages load from and store into the records, the page values a
// new port starts from, RTS under RTS/CTS, the folder pages and their Browse buttons.
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "command_ids.h"
#include "port_window_fixture.h"

namespace {

// Gathers the three records that StoreSettings fills by reference, so that a test can check them
// as one returned value.
struct Records {
  vxterm::PortParam port;
  vxterm::TermParam term;
  vxterm::PathParam path;
};

// Some tests run a bare sheet with no parent. Others open a port window and reach the sheet
// through its document, which is why the base is the port window fixture.
class SheetTest : public PortWindowTest {
 protected:
  QString Home() const { return app_->ProgramFolder(); }
  // What the sheet stores into fresh records.
  static Records Stored(const CSetup& sheet) {
    Records r;
    sheet.StoreSettings(r.port, r.term, r.path);
    return r;
  }
};

TEST_F(SheetTest, CodesAndNamesAsThePagesStoreThem) {
  // This reference edits the shared page values in place. The sheet below is never shown, so what
  // it stores comes from these values.
  vxterm::SheetValues& v = vxterm::SheetDefaults();
  v.port_index = 9;  // COM10
  v.parity_index = 3;
  v.stop_index = 1;
  v.data_index = 2;
  v.rts_cts = true;
  v.xon_xoff = true;
  v.dtr_choice = 1;
  v.cr_index = 1;
  v.lf_index = 1;
  CSetup sheet(nullptr);
  vxterm::PortParam p;
  vxterm::TermParam t;
  vxterm::PathParam path;
  sheet.StoreSettings(p, t, path);
  EXPECT_EQ(p.device.str(), "\\\\.\\COM10");
  EXPECT_EQ(p.port, 10);
  EXPECT_EQ(p.parity_code, 0x28);
  EXPECT_EQ(p.stop_code, 0x04);
  // The mode is the three codes ORed together: 0x28 for parity index 3, 0x04 for stop index 1 and
  // 2 for data index 2 give 0x2E. They share no bits.
  EXPECT_EQ(p.mode, 0x28 | 0x04 | 2);
  EXPECT_EQ(p.flow, 0x0F);
  // The page values are positions, not stored codes: DTR choice 1 stores 0, and CR index 1 stores
  // 2 while LF index 1 stores 1.
  EXPECT_EQ(p.dtr, 0);
  EXPECT_EQ(t.cr_trans, 2);
  EXPECT_EQ(t.lf_trans, 1);
  // Without Browse: the home folder and cap<port>.txt in it.
  EXPECT_EQ(QString::fromStdString(path.capture_file.str()), Home() + "cap10.txt");
  EXPECT_EQ(QString::fromStdString(path.receive_dir.str()), Home());
  EXPECT_EQ(path.zmodem_auto, 1);

  v.port_index = 8;
  sheet.StoreSettings(p, t, path);
  EXPECT_EQ(p.device.str(), "COM9");
}

TEST_F(SheetTest, LoadingKeepsWhatTheListsDoNotOffer) {
  vxterm::PortParam p;
  p.port = 4;
  vxterm::TermParam t;
  t.cr_trans = 1;  // not in the CR list
  t.enter_code = 3;  // send nothing: not in the list either
  vxterm::PathParam path;
  // Sets a known position before the load. A cr_trans of 1 matches no list entry, so index 0 has
  // to stay, and the store further down then gives 0, not 1.
  vxterm::SheetDefaults().cr_index = 0;
  CSetup sheet(nullptr);
  sheet.LoadSettings(p, t, path, true);
  EXPECT_EQ(vxterm::SheetDefaults().cr_index, 0);
  EXPECT_EQ(vxterm::SheetDefaults().port_index, 3);
  // Through the Terminal page untouched, Enter stays 3 and no -1 is stored.
  WhenModal<CSetup>([](CSetup* d) {
    d->Tabs()->setCurrentIndex(1);
    // A combo box with no current item reports -1, so code 3 shows as a blank choice and has to
    // survive apart from the list position.
    EXPECT_EQ(d->option->enter->currentIndex(), -1);
    d->accept();
  });
  // exec() returns once the sheet is closed, so the handler that closes it has to be armed
  // beforehand.
  ASSERT_EQ(sheet.exec(), QDialog::Accepted);
  // A fresh record, because t already holds 3 and would hide a store that left the field alone.
  vxterm::TermParam out;
  sheet.StoreSettings(p, out, path);
  EXPECT_EQ(out.enter_code, 3);
  EXPECT_EQ(out.cr_trans, 0);
  // A choice the user makes replaces it.
  WhenModal<CSetup>([](CSetup* d) {
    d->option->enter->setCurrentIndex(1);
    d->accept();
  });
  ASSERT_EQ(sheet.exec(), QDialog::Accepted);
  sheet.StoreSettings(p, out, path);
  EXPECT_EQ(out.enter_code, 1);
}

TEST_F(SheetTest, EnterCode3FromAnOptionFileSurvivesProperties) {
  CVxTermDoc* doc = Open(7);
  ASSERT_NE(doc, nullptr);
  doc->term_param.enter_code = 3;  // as a record of an option file gives it
  WhenModal<CSetup>([](CSetup* d) {
    d->Tabs()->setCurrentIndex(1);
    // A second, visible change shows that the accepted sheet reached the document; without it, an
    // Enter code of 3 could also mean that nothing was stored.
    d->option->local_echo->setChecked(true);
    d->accept();
  });
  doc->View()->OnCommand(vxterm::cmd::kProperties);
  EXPECT_EQ(doc->term_param.enter_code, 3);
  EXPECT_EQ(doc->term_param.local_echo, 1);
}

TEST_F(SheetTest, DumbTerminalOptionsAreDisabledForAnsiButStillStored) {
  CSetup sheet(nullptr);
  WhenModal<CSetup>([](CSetup* d) {
    d->Tabs()->setCurrentIndex(1);
    // The line feed choice is made under type 2, then type 0 disables the box. The stored 0
    // therefore comes from a control that is disabled when the sheet is accepted.
    d->option->type->setCurrentIndex(2);
    d->option->lf_trans->setCurrentIndex(0);
    d->option->type->setCurrentIndex(0);
    EXPECT_FALSE(d->option->lf_trans->isEnabled());
    EXPECT_FALSE(d->option->local_echo->isEnabled());
    d->accept();
  });
  ASSERT_EQ(sheet.exec(), QDialog::Accepted);
  Records r = Stored(sheet);
  EXPECT_EQ(r.term.type, 0);
  EXPECT_EQ(r.term.lf_trans, 0);
}

TEST_F(SheetTest, RtsCtsLocksRtsAndGivesTheChoiceBack) {
  CSetup sheet(nullptr);
  WhenModal<CSetup>([](CSetup* d) {
    CPSet* page = d->pset;
    page->rts_off->setChecked(true);
    // click() sends clicked() as a user's press does, which setChecked() would not. The first
    // click locks both RTS buttons, and the second has to free them with "off" still selected.
    page->rts_cts->click();
    EXPECT_FALSE(page->rts_on->isEnabled());
    EXPECT_FALSE(page->rts_off->isEnabled());
    page->rts_cts->click();
    EXPECT_TRUE(page->rts_off->isEnabled());
    EXPECT_TRUE(page->rts_off->isChecked());
    d->accept();
  });
  ASSERT_EQ(sheet.exec(), QDialog::Accepted);
  Records r = Stored(sheet);
  EXPECT_EQ(r.port.rts, 0);
  EXPECT_EQ(r.port.flow, 0);
}

TEST_F(SheetTest, CancelAndTheCloseBoxChangeNoRecord) {
  CVxTermDoc* doc = Open(7);
  ASSERT_NE(doc, nullptr);
  vxterm::PortParam before = doc->port_param;
  for (bool close_box : {false, true}) {
    WhenModal<CSetup>([close_box](CSetup* d) {
      // Leaves an edit pending when the sheet goes away; otherwise an equal record would prove
      // nothing.
      d->pset->baud->setCurrentIndex(3);
      if (close_box) d->close();
      else d->reject();
    });
    EXPECT_FALSE(doc->RunSettingsSheet(true));
    EXPECT_EQ(doc->port_param, before);
  }
}

TEST_F(SheetTest, TheCaptureDefaultFollowsThePortUntilANameIsGiven) {
  CSetup sheet(nullptr);
  WhenModal<CSetup>([this](CSetup* d) {
    d->pset->port->setCurrentIndex(2);
    d->Tabs()->setCurrentIndex(3);
    EXPECT_EQ(d->capopt->file_text->text(), Home() + "cap3.txt");
    d->Tabs()->setCurrentIndex(0);
    // The cap3.txt already shown must not count as a name the user gave, or the capture page would
    // keep it. Index 11 is COM12, hence cap12.txt.
    d->pset->port->setCurrentIndex(11);
    d->Tabs()->setCurrentIndex(3);
    EXPECT_EQ(d->capopt->file_text->text(), Home() + "cap12.txt");
    d->Tabs()->setCurrentIndex(2);
    EXPECT_EQ(d->ftopt->folder_text->text(), Home());
    EXPECT_TRUE(d->ftopt->zmodem_auto->isChecked());
    for (int page = 0; page < 4; ++page) {
      d->Tabs()->setCurrentIndex(page);
      SaveGrab(d, QString("sheet_page_%1").arg(page));
    }
    d->accept();
  });
  ASSERT_EQ(sheet.exec(), QDialog::Accepted);
}

TEST_F(SheetTest, BrowseTakesAFolderAndRefusesOneTooLongForTheRecord) {
  QString folder = QDir::tempPath() + "/vxterm-sheet-" + QString::number(::getpid());
  // The three names add 282 characters with their separators, yet each stays below the usual
  // 255-byte limit for one name, so the folder can be created although its path is too long for
  // the record.
  QString deep = folder + "/" + QString(120, 'a') + "/" + QString(120, 'b') + "/" + QString(40, 'c');
  ASSERT_TRUE(QDir().mkpath(deep));
  CSetup sheet(nullptr);
  WhenModal<CSetup>([&](CSetup* d) {
    d->Tabs()->setCurrentIndex(2);
    // Armed inside the sheet's handler and before the click, since browse opens a second modal
    // dialog that has to be answered before click() returns.
    WhenModal<QFileDialog>([&](QFileDialog* f) {
      f->setDirectory(folder);
      f->selectFile(folder);
      // accept() is protected in QFileDialog but public in QDialog, and the virtual call still
      // runs the file dialog's own version.
      static_cast<QDialog*>(f)->accept();  // as its own button does
    });
    d->ftopt->browse->click();
    EXPECT_EQ(d->ftopt->folder_text->text(), folder + "/");
    EXPECT_TRUE(d->ftopt->Given());
    WhenModal<QFileDialog>([&](QFileDialog* f) {
      f->setDirectory(deep);
      f->selectFile(deep);
      static_cast<QDialog*>(f)->accept();  // as its own button does
    });
    d->ftopt->browse->click();
    // The refused folder leaves the earlier pick in place, and that pick is what gets stored. Two
    // picks therefore end in a single message.
    EXPECT_EQ(d->ftopt->folder_text->text(), folder + "/");
    d->accept();
  });
  ASSERT_EQ(sheet.exec(), QDialog::Accepted);
  ASSERT_EQ(messages_.messages.size(), 1u);
  EXPECT_TRUE(messages_.messages[0].text.startsWith("The path is too long"));
  EXPECT_EQ(QString::fromStdString(Stored(sheet).path.receive_dir.str()), folder + "/");
  QDir(folder).removeRecursively();
}

}  // namespace
