// The configuration dialog's two PPP pages. Both stay hidden in every layout and no PPP value is
// read from or sent to a module; the pages edit only the records' PPP buffers.
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>

#include "common/byteorder.h"
#include "config_dlg.h"
#include "config_fields.h"
#include "pppcfg_dlg.h"
#include "shared/device_tables.h"
#include "ui/message.h"
#include "ui/scale.h"

using namespace ppp_record;

namespace {

QTreeWidget* ReportList(QWidget* parent, const QStringList& headers, std::initializer_list<int> widths) {
  auto* list = new QTreeWidget(parent);
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setHeaderLabels(headers);
  int c = 0;
  // Widths are given unscaled, in column order, and scaled here.
  for (int width : widths) list->setColumnWidth(c++, ui::ScaleX(width));
  return list;
}

// The serial settings of a PPP record: rate, parity, data bits, stop bits, each found one.
QString SerialText(const uint8_t* p) {
  QStringList parts;
  // One byte packs parity, data bits and stop bits. Each mask leaves its bits in place, so the
  // table values are compared unshifted.
  const uint8_t line = p[kLineControl];
  // A value found in no row gives an empty text and is left out, so an unlisted rate yields three
  // parts and no stray comma.
  for (const QString& text : {TableText(BaudTable, static_cast<int32_t>(kit::GetU32LE(p + kBaudRate))),
                              TableText(ParityTable, line & kParityMask),
                              TableText(DataBitsTable, line & kDataBitsMask),
                              TableText(StopBitsTable, line & kStopBitsMask)})
    if (!text.isEmpty()) parts << text;
  return parts.join(',');
}

}  // namespace

QWidget* TFConfig::BuildPppPage() {
  auto* page = new QWidget(this);
  PPPCheckBox = new QCheckBox("Change PPP Settings", page);
  PPPListView = ReportList(page, {"Port", "OpMode", "Auth-Mode", "LQR", "Serial Settings"},
                           {97, 97, 97, 70, 110});
  // clicked fires only on user action, not on setChecked, which is why FillPppPages calls the
  // handler itself after unticking.
  connect(PPPCheckBox, &QCheckBox::clicked, this, [this] { PPPCheckBoxClick(); });
  connect(PPPListView, &QTreeWidget::itemDoubleClicked, this, [this] { PPPListViewDblClick(); });
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(PPPCheckBox);
  layout->addWidget(PPPListView, 1);
  return page;
}

QWidget* TFConfig::BuildAuthPage() {
  auto* page = new QWidget(this);
  AuthModify = new QCheckBox("Change Settings", page);
  NameStatic = new QLabel("Remote User Name:", page);
  PPassStatic = new QLabel("Password:", page);
  RUserNameEdit = new QLineEdit(page);
  RPassEdit = new QLineEdit(page);
  RUserNameEdit->setMaxLength(19);
  RPassEdit->setMaxLength(19);
  MakeSecretEdit(RPassEdit);
  ListView1 = ReportList(page, {"No", "Remote User Name", "Password"}, {30, 150, 150});
  connect(AuthModify, &QCheckBox::clicked, this, [this] { AuthModifyClick(); });
  connect(ListView1, &QTreeWidget::itemClicked, this, [this] { ListView1Click(); });
  // Unlike clicked, textChanged also fires when code sets the text, so code that fills these edits
  // blocks their signals first.
  connect(RUserNameEdit, &QLineEdit::textChanged, this, [this] { RUserNameEditChange(); });
  connect(RPassEdit, &QLineEdit::textChanged, this, [this] { RPassEditChange(); });
  auto* grid = new QGridLayout(page);
  grid->addWidget(AuthModify, 0, 0, 1, 2);
  grid->addWidget(NameStatic, 1, 0);
  grid->addWidget(RUserNameEdit, 1, 1);
  grid->addWidget(PPassStatic, 2, 0);
  grid->addWidget(RPassEdit, 2, 1);
  grid->addWidget(ListView1, 3, 0, 1, 2);
  return page;
}

// Resets the PPP group, then rebuilds both lists for the last selected record. LoadPppPages must
// run before the authentication table is read, because it replaces the working buffers with those
// of the main table.
void TFConfig::FillPppPages() {
  PPPCheckBox->setChecked(false);
  PPPCheckBoxClick();
  LoadPppPages();
  const std::vector<uint8_t>& auth = working_.at(static_cast<size_t>(last_selected_)).ppp_auth;
  ListView1->clear();
  // A buffer shorter than the full table adds no rows. The edit handlers rely on this: an empty
  // list makes them return before writing to the buffer.
  for (int i = 0; i < kAuthEntries && auth.size() >= kPppAuthTableSize; ++i) {
    const QString name = Latin1Field(auth.data() + kAuthNames + i * kTextSize, kTextSize);
    const QString password = Latin1Field(auth.data() + kAuthPasswords + i * kTextSize, kTextSize);
    // Rows are added in entry order, so row index 0, shown as number 1, is entry 0. The password
    // column gives away only the length.
    new QTreeWidgetItem(ListView1, {QString::number(i + 1), name, QString(password.size(), '*')});
  }
  {
    // Without the blockers, clearing the edits while AuthModify is ticked would store empty texts
    // in the current entry of the working copy.
    QSignalBlocker names(RUserNameEdit), passwords(RPassEdit);
    ShowAuthEntry(auth_entry_);
    RUserNameEdit->clear();
    RPassEdit->clear();
  }
}

void TFConfig::LoadPppPages() {
  // Recopying every record present in both tables drops PPP edits made earlier in the working
  // copy.
  for (size_t i = 0; i < working_.size() && i < target_.records->size(); ++i) {
    working_[i].ppp_records = (*target_.records)[i].ppp_records;
    working_[i].ppp_auth = (*target_.records)[i].ppp_auth;
  }
  PPPListView->clear();
  // last_selected_ must be a valid record index: at() throws for -1, which the cast turns into a
  // huge number.
  const DeviceRecord& r = working_.at(static_cast<size_t>(last_selected_));
  for (size_t port = 0; port < r.ppp_records.size(); ++port) {
    const uint8_t* p = r.ppp_records[port].data();
    // One row per port in record order, so the row index is the port index: "Port1" is port 0.
    // PPPListViewDblClick depends on this.
    new QTreeWidgetItem(PPPListView, {QString("Port%1").arg(port + 1),
                                      TableText(PppModeTable, p[kOpMode]),
                                      TableText(PppAuthModeTable, p[kAuthMode]),
                                      TableText(PppLqrTable, p[kLqr]), SerialText(p)});
  }
}

void TFConfig::PPPCheckBoxClick() { SetFields(PPPCheckBox->isChecked(), {PPPListView}); }

void TFConfig::PPPListViewDblClick() {
  QTreeWidgetItem* item = PPPListView->currentItem();
  // The current item can exist without being selected, so both are checked before a port is
  // opened.
  if (item == nullptr || !item->isSelected()) {
    ui::ShowMessage(this, "Please select port that you want to modify!", "Information",
                    ui::Icon::Information);
    return;
  }
  Pppcfgdlg->LoadPppDialog(target_.records, last_selected_, PPPListView->indexOfTopLevelItem(item));
  Pppcfgdlg->exec();
}

void TFConfig::AuthModifyClick() {
  // The edits need both the tick and a selected row. Either can change alone, so a click in the
  // list runs this as well.
  const bool on = AuthModify->isChecked() && !ListView1->selectedItems().isEmpty();
  for (QWidget* w : std::initializer_list<QWidget*>{RUserNameEdit, RPassEdit, NameStatic, PPassStatic})
    w->setEnabled(on);
}

// Shows one entry in the two edits and returns its name. Names and passwords are separate runs of
// kTextSize fields, so entry 2 has its name at kAuthNames + 2 * kTextSize. A bad index or short
// buffer returns an empty text and leaves the edits as they were. Callers block the edits'
// signals.
QString TFConfig::ShowAuthEntry(int entry) {
  const std::vector<uint8_t>& auth = working_.at(static_cast<size_t>(last_selected_)).ppp_auth;
  if (entry < 0 || entry >= kAuthEntries || auth.size() < kPppAuthTableSize) return {};
  const QString name = Latin1Field(auth.data() + kAuthNames + entry * kTextSize, kTextSize);
  RUserNameEdit->setText(name);
  RPassEdit->setText(Latin1Field(auth.data() + kAuthPasswords + entry * kTextSize, kTextSize));
  return name;
}

void TFConfig::ListView1Click() {
  QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
  if (!selected.isEmpty()) {
    // The entry is remembered because the edit handlers write to it, not to the current selection.
    // With nothing selected it keeps its old value, but the edits are then disabled.
    auth_entry_ = ListView1->indexOfTopLevelItem(selected.front());
    QSignalBlocker names(RUserNameEdit), passwords(RPassEdit);
    ShowAuthEntry(auth_entry_);
  }
  AuthModifyClick();
}

namespace {

void StoreAuthText(std::vector<uint8_t>& auth, int offset, const QString& text) {
  PutLatin1Field(auth.data() + offset, kTextSize, text);
}

}  // namespace

// Writes each change at once to the list row and to the same entry of the working copy, so the two
// stay in step. Nothing is stored unless the list has rows and AuthModify is ticked.
void TFConfig::RUserNameEditChange() {
  if (ListView1->topLevelItemCount() == 0 || !AuthModify->isChecked()) return;
  std::vector<uint8_t>& auth = working_.at(static_cast<size_t>(last_selected_)).ppp_auth;
  ListView1->topLevelItem(auth_entry_)->setText(1, RUserNameEdit->text());
  StoreAuthText(auth, kAuthNames + auth_entry_ * kTextSize, RUserNameEdit->text());
}

void TFConfig::RPassEditChange() {
  if (ListView1->topLevelItemCount() == 0 || !AuthModify->isChecked()) return;
  std::vector<uint8_t>& auth = working_.at(static_cast<size_t>(last_selected_)).ppp_auth;
  // The list gets one star per character while the buffer below receives the text itself, cut to
  // fit its field.
  ListView1->topLevelItem(auth_entry_)->setText(2, QString(RPassEdit->text().size(), '*'));
  StoreAuthText(auth, kAuthPasswords + auth_entry_ * kTextSize, RPassEdit->text());
}
