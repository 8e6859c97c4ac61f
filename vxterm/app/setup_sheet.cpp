/*
 * Builds the four-page settings dialog and moves settings between records, shared values and
 * controls. LoadSettings puts the records into SheetDefaults and the folder pages' own members; a
 * page fills its controls from there when it is activated and writes them back when it is left.
 * StoreSettings builds the records from those values and does not look at the controls, so it
 * belongs after accept, which takes in the page still showing. Since the values are process-wide,
 * the pages can use one another's choices, as the capture file's default name does with the port.
 */
#include "setup_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/termcap.h"
#include "serline/serline.h"
#include "string_table.h"
#include "ui/message.h"
#include "ui/scale.h"
#include "vxterm_app.h"

namespace vxterm {
namespace {

// Indexed by the parity choice. The bits lie within 0x38, clear of the stop code's 0x04 and the
// data code's 0 to 3, so Store can OR the three into one mode.
constexpr int kParityCodes[] = {0x00, 0x18, 0x08, 0x28, 0x38};
constexpr int kStopCodes[] = {0x00, 0x04};
// List position to stored code. The order must match the entries the Terminal page puts in its CR
// and LF lists, where the translation to the same character is left out: 1 for CR, 2 for LF.
constexpr int kCrCodes[] = {0, 2, 3};
constexpr int kLfCodes[] = {0, 1, 3};

// The position of code in table, or keep when it is not there.
template <size_t N>
int IndexOf(const int (&table)[N], int code, int keep) {
  // With kCrCodes, code 3 gives position 2, while code 1 is not in the table and gives back keep.
  for (size_t i = 0; i < N; ++i)
    if (table[i] == code) return static_cast<int>(i);
  return keep;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A combo's choice, or `keep` while it shows none: no page stores -1.
int ChoiceOf(const QComboBox* combo, int keep) {
  return combo->currentIndex() < 0 ? keep : combo->currentIndex();
}

// The id becomes the object name. Ids are unique only within a page: 1008 and 1009 occur on both
// the first and the second, so a lookup by name has to start from the page.
QComboBox* Combo(QWidget* parent, const char* id, const QStringList& items) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(id);
  combo->addItems(items);
  return combo;
}

// Both ends are included and one id may be left out: Strings(36, 39, 37) gives the texts 36, 38
// and 39. The default of -1 leaves out none of the ranges used here.
QStringList Strings(int first, int last, int skip = -1) {
  QStringList out;
  for (int id = first; id <= last; ++id)
    if (id != skip) out << StringOf(id);
  return out;
}

// Empty while there is no application object.
QString ProgramFolder() {
  CVxTermApp* app = CVxTermApp::Instance();
  return app ? app->ProgramFolder() : QString();
}

// A group with a path shown in a frame and a Browse button beside it.
QGroupBox* PathRow(QWidget* page, const char* title, QLabel*& text, const char* text_id,
                   QPushButton*& browse, const char* browse_id) {
  // The label and button go back through the reference parameters, so the page can keep them as
  // members; Qt's parent chain owns them.
  auto* group = new QGroupBox(title, page);
  text = new QLabel(group);
  text->setObjectName(text_id);
  text->setFrameShape(QFrame::StyledPanel);
  text->setMinimumWidth(ui::ScaleX(220));
  browse = new QPushButton("Browse", group);
  browse->setObjectName(browse_id);
  auto* row = new QHBoxLayout(group);
  row->addWidget(text, 1);
  row->addWidget(browse);
  return group;
}

void RefusePath(QWidget* owner, const QString& path) {
  ui::ShowMessage(owner, QString("The path is too long: %1").arg(path), StringOf(102),
                  ui::Icon::Warning);
}

}  // namespace

SheetValues& SheetDefaults() {
  // Created at the first call and kept until the program ends, so every sheet works on the same
  // object.
  static SheetValues values;
  return values;
}

// Counts bytes in the local 8-bit encoding, the form Store writes, not characters: a name with
// multi-byte characters reaches the limit sooner. A longer path would be cut by FixedText::assign
// without notice.
bool FitsPathParam(const QString& path) { return path.toLocal8Bit().size() <= kMaxPathBytes; }

bool SelectFolder(QWidget* owner, QString& output, const QString& start) {
  QFileDialog dialog(owner, "Select Folder", start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // On Cancel the caller's output stays untouched.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  QString folder = dialog.selectedFiles().first();
  // The slash is added before the caller checks the length, so it counts towards the limit. A root
  // folder that already ends in one is left as it is.
  if (!folder.endsWith('/')) folder += '/';
  output = folder;
  return true;
}

}  // namespace vxterm

using vxterm::SheetDefaults;

// Communication Parameter.

CPSet::CPSet(QWidget* parent) : QWidget(parent) {
  // Left empty here; ShowValues fills it, because the marks for ports in use can change between
  // showings.
  port = new QComboBox(this);
  port->setObjectName("1000");
  // The number of entries in each list must match the clamp in Load: ids 2 to 21 are 20 rates,
  // positions 0 to 19.
  baud = vxterm::Combo(this, "1001", vxterm::Strings(2, 21));
  data_bits = vxterm::Combo(this, "1002", vxterm::Strings(29, 32));
  parity = vxterm::Combo(this, "1003", vxterm::Strings(22, 26));
  stop_bits = vxterm::Combo(this, "1004", vxterm::Strings(27, 28));
  rts_cts = new QCheckBox("RTS/CTS", this);
  rts_cts->setObjectName("1005");
  xon_xoff = new QCheckBox("XON/XOFF", this);
  xon_xoff->setObjectName("1006");
  dtr_on = new QRadioButton("ON", this);
  dtr_on->setObjectName("1007");
  dtr_off = new QRadioButton("OFF", this);
  dtr_off->setObjectName("1008");
  rts_on = new QRadioButton("ON", this);
  rts_on->setObjectName("1009");
  rts_off = new QRadioButton("OFF", this);
  rts_off->setObjectName("1010");
  // Each pair is its own group; neither may be left unchecked by a click.
  auto* dtr_group = new QButtonGroup(this);
  // Without the groups, radio buttons under one parent exclude one another, and choosing an RTS
  // state would clear the DTR one.
  dtr_group->addButton(dtr_on);
  dtr_group->addButton(dtr_off);
  auto* rts_group = new QButtonGroup(this);
  rts_group->addButton(rts_on);
  rts_group->addButton(rts_off);

  auto* form = new QFormLayout;
  form->addRow("Port", port);
  form->addRow("Baud Rate", baud);
  form->addRow("Data Bits", data_bits);
  form->addRow("Parity", parity);
  form->addRow("Stop Bits", stop_bits);
  auto* flow = new QGroupBox("Flow Control", this);
  auto* flow_layout = new QHBoxLayout(flow);
  flow_layout->addWidget(rts_cts);
  flow_layout->addWidget(xon_xoff);
  auto* output = new QGroupBox("Output State", this);
  auto* out_layout = new QFormLayout(output);
  auto pair = [this](QRadioButton* a, QRadioButton* b) {
    auto* row = new QHBoxLayout;
    row->addWidget(a);
    row->addWidget(b);
    row->addStretch();
    return row;
  };
  out_layout->addRow("DTR", pair(dtr_on, dtr_off));
  out_layout->addRow("RTS", pair(rts_on, rts_off));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(flow);
  layout->addWidget(output);
  layout->addStretch();
  // clicked is sent for the user's action but not for setChecked, so filling the controls in
  // ShowValues does not flip the lock.
  connect(rts_cts, &QCheckBox::clicked, this, [this] { OnRtsCtsClicked(); });
}

// Fills the shared values only; the controls follow in ShowValues. Clamping keeps damaged records
// from giving an index outside the lists and the code tables that Store reads: port 0 becomes
// index 0 and is stored as port 1, parity index 9 becomes 4.
void CPSet::Load(const vxterm::PortParam& p, bool editing) {
  vxterm::SheetValues& v = SheetDefaults();
  editing_ = editing;
  v.port_index = vxterm::Clamp(p.port - 1, 0, 255);
  v.baud_index = vxterm::Clamp(p.baud_index, 0, 19);
  v.data_index = vxterm::Clamp(p.data_index, 0, 3);
  v.parity_index = vxterm::Clamp(p.parity_index, 0, 4);
  v.stop_index = vxterm::Clamp(p.stop_index, 0, 1);
  // One bit of the mask is enough: a flow of 0x01 counts as RTS/CTS and is stored back as the full
  // 0x03.
  v.rts_cts = (p.flow & vxterm::kFlowRtsCts) != 0;
  v.rts_lock = v.rts_cts;
  v.xon_xoff = (p.flow & vxterm::kFlowXonXoff) != 0;
  // Only 1 means ON. Other values show as OFF and are stored back as 0.
  v.dtr_choice = p.dtr == 1 ? 0 : 1;
  v.rts_choice = p.rts == 1 ? 0 : 1;
}

void CPSet::Store(vxterm::PortParam& p) const {
  const vxterm::SheetValues& v = SheetDefaults();
  int number = v.port_index + 1;
  // Name and number are both derived from the one index, so they cannot disagree: index 11 gives
  // port 12 and \\.\COM12.
  p.device.assign(vxterm::DeviceNameOf(number));
  p.port = number;
  p.baud_index = v.baud_index;
  p.data_index = v.data_index;
  p.parity_index = v.parity_index;
  p.stop_index = v.stop_index;
  p.baud_code = v.baud_index;
  // Relies on the index being in range, which Load's clamp and ChoiceOf see to.
  p.parity_code = vxterm::kParityCodes[v.parity_index];
  p.data_code = v.data_index;
  p.stop_code = vxterm::kStopCodes[v.stop_index];
  p.flow = (v.rts_cts ? vxterm::kFlowRtsCts : 0) | (v.xon_xoff ? vxterm::kFlowXonXoff : 0);
  // Must follow the three codes it combines. Parity index 2, data index 3 and stop index 1 give
  // 0x08 | 0x03 | 0x04 = 0x0F.
  p.mode = p.parity_code | p.data_code | p.stop_code;
  p.dtr = v.dtr_choice == 0 ? 1 : 0;
  p.rts = v.rts_choice == 0 ? 1 : 0;
}

void CPSet::ShowValues() {
  const vxterm::SheetValues& v = SheetDefaults();
  CVxTermApp* app = CVxTermApp::Instance();
  // Clearing also drops the selection, so the current index is set only after the list is filled
  // again.
  port->clear();
  for (int n = 1; n <= SERLINE_MAX_PORT; ++n) {
    // An open port's entry begins with '*' in place of the blank; the device it opens follows.
    QString text = QString("%1%2%3").arg(app && app->IsPortUsed(n) ? "*" : " ",
                                          vxterm::StringOf(1), QString::number(n));
    QString device = QString::fromStdString(serline::PortDevicePath(n));
    if (!device.isEmpty()) text += "  (" + device + ")";
    port->addItem(text);
  }
  port->setEnabled(!editing_);
  port->setCurrentIndex(v.port_index);
  baud->setCurrentIndex(v.baud_index);
  data_bits->setCurrentIndex(v.data_index);
  parity->setCurrentIndex(v.parity_index);
  stop_bits->setCurrentIndex(v.stop_index);
  rts_cts->setChecked(v.rts_cts);
  xon_xoff->setChecked(v.xon_xoff);
  (v.dtr_choice == 0 ? dtr_on : dtr_off)->setChecked(true);
  // The radios are locked but still show the stored choice, since setChecked works on disabled
  // buttons too.
  rts_on->setEnabled(!v.rts_lock);
  rts_off->setEnabled(!v.rts_lock);
  CheckRtsRadios();
}

// Puts the stored choice back on the radios, both when the page shows and when RTS/CTS is turned
// off.
void CPSet::CheckRtsRadios() {
  (SheetDefaults().rts_choice == 0 ? rts_on : rts_off)->setChecked(true);
}

// Runs when the page is left or the sheet is accepted. A list without a selection keeps its former
// value; rts_lock is not taken here because OnRtsCtsClicked updates it at once.
void CPSet::TakeValues() {
  vxterm::SheetValues& v = SheetDefaults();
  v.port_index = vxterm::ChoiceOf(port, v.port_index);
  v.baud_index = vxterm::ChoiceOf(baud, v.baud_index);
  v.data_index = vxterm::ChoiceOf(data_bits, v.data_index);
  v.parity_index = vxterm::ChoiceOf(parity, v.parity_index);
  v.stop_index = vxterm::ChoiceOf(stop_bits, v.stop_index);
  v.rts_cts = rts_cts->isChecked();
  v.xon_xoff = xon_xoff->isChecked();
  // With neither button checked the former choice stands, instead of being read as OFF.
  if (dtr_on->isChecked() || dtr_off->isChecked()) v.dtr_choice = dtr_on->isChecked() ? 0 : 1;
  if (rts_on->isChecked() || rts_off->isChecked()) v.rts_choice = rts_on->isChecked() ? 0 : 1;
}

// RTS/CTS takes RTS over: the radios lock; turning it off again shows the choice from before.
void CPSet::OnRtsCtsClicked() {
  vxterm::SheetValues& v = SheetDefaults();
  // The lock still holds the state from before the click, so it tells which way the box went; Load
  // starts it equal to the RTS/CTS value.
  if (v.rts_lock) {
    v.rts_lock = false;
    rts_on->setEnabled(true);
    rts_off->setEnabled(true);
    CheckRtsRadios();
  } else {
    v.rts_lock = true;
    rts_on->setEnabled(false);
    rts_off->setEnabled(false);
    // Saves what the radios show at the moment of locking, even if the page has not been left
    // since the user changed them. This is the choice CheckRtsRadios brings back on unlocking.
    v.rts_choice = rts_on->isChecked() ? 0 : 1;
  }
}

// Terminal.

COption::COption(QWidget* parent) : QWidget(parent) {
  type = vxterm::Combo(this, "1008", vxterm::Strings(33, 35));
  local_echo = new QCheckBox("&Local Echo", this);
  local_echo->setObjectName("1009");
  // Leaving out the last text makes positions 0 to 2 equal to the stored codes, so Enter needs no
  // code table.
  enter = vxterm::Combo(this, "1058", vxterm::Strings(36, 39, 39));
  // Skipping 37 leaves positions 0, 1 and 2 for the codes 0, 2 and 3 of kCrCodes; the LF list
  // skips 38 to fit kLfCodes in the same way.
  cr_trans = vxterm::Combo(this, "1012", vxterm::Strings(36, 39, 37));
  lf_trans = vxterm::Combo(this, "1013", vxterm::Strings(36, 39, 38));
  auto* form = new QFormLayout;
  form->addRow("Terminal Type", type);
  auto* dumb = new QGroupBox("Dumb Terminal", this);
  auto* dumb_form = new QFormLayout(dumb);
  dumb_form->addRow("", local_echo);
  dumb_form->addRow("Send 'Enter' Key  As:", enter);
  dumb_form->addRow("CR Translation : ", cr_trans);
  dumb_form->addRow("LF Translation : ", lf_trans);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(dumb);
  layout->addStretch();
  connect(type, &QComboBox::currentIndexChanged, this,
          [this](int index) { EnableDumbOptions(index); });
}

// Disabling a control does not reset it: the dumb-terminal options keep their values and are
// stored under the other types as well.
void COption::EnableDumbOptions(int type_index) {
  bool dumb = type_index == kTypeDumb;
  local_echo->setEnabled(dumb);
  enter->setEnabled(dumb);
  cr_trans->setEnabled(dumb);
  lf_trans->setEnabled(dumb);
}

void COption::Load(const vxterm::TermParam& t) {
  vxterm::SheetValues& v = SheetDefaults();
  v.type_index = vxterm::Clamp(t.type, 0, 2);
  v.local_echo = t.local_echo != 0;
  // Code 3 (send nothing) is kept although the list does not offer it.
  v.enter_index = vxterm::Clamp(t.enter_code, 0, 3);
  // A code the list does not offer, such as a cr_trans of 1, leaves the index as the last sheet
  // had it, and Store then writes that index's code.
  v.cr_index = vxterm::IndexOf(vxterm::kCrCodes, t.cr_trans, v.cr_index);
  v.lf_index = vxterm::IndexOf(vxterm::kLfCodes, t.lf_trans, v.lf_index);
}

void COption::Store(vxterm::TermParam& t) const {
  const vxterm::SheetValues& v = SheetDefaults();
  t.type = v.type_index;
  t.local_echo = v.local_echo ? 1 : 0;
  t.enter_code = v.enter_index;
  t.cr_trans = vxterm::kCrCodes[v.cr_index];
  t.lf_trans = vxterm::kLfCodes[v.lf_index];
}

void COption::ShowValues() {
  const vxterm::SheetValues& v = SheetDefaults();
  type->setCurrentIndex(v.type_index);
  local_echo->setChecked(v.local_echo);
  // An index of 3 is past the three entries, so the list shows no selection; ChoiceOf in
  // TakeValues then keeps the 3 until the user picks an entry.
  enter->setCurrentIndex(v.enter_index < enter->count() ? v.enter_index : -1);
  cr_trans->setCurrentIndex(v.cr_index);
  lf_trans->setCurrentIndex(v.lf_index);
  // Needed besides the signal, which is not sent when the type set above is the one already
  // showing.
  EnableDumbOptions(v.type_index);
}

void COption::TakeValues() {
  vxterm::SheetValues& v = SheetDefaults();
  v.type_index = vxterm::ChoiceOf(type, v.type_index);
  v.local_echo = local_echo->isChecked();
  v.enter_index = vxterm::ChoiceOf(enter, v.enter_index);
  v.cr_index = vxterm::ChoiceOf(cr_trans, v.cr_index);
  v.lf_index = vxterm::ChoiceOf(lf_trans, v.lf_index);
}

// File Transfer.

CFtOpt::CFtOpt(QWidget* parent) : QWidget(parent) {
  QGroupBox* group =
      vxterm::PathRow(this, "Receive File Directory", folder_text, "1053", browse, "1052");
  zmodem_auto = new QCheckBox("ZModem Auto Download", this);
  zmodem_auto->setObjectName("1054");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(zmodem_auto);
  layout->addStretch();
  connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
}

// The folder counts as given even when the record's text is empty, so the program's folder does
// not replace it.
void CFtOpt::Load(const vxterm::PathParam& path) {
  folder_ = QString::fromLocal8Bit(path.receive_dir.str());
  SheetDefaults().zmodem_auto = path.zmodem_auto != 0;
  given_ = true;
}

// Writes just the two fields of this page: transmit_dir keeps what the caller's record held, and
// capture_file is left to CCapOpt.
void CFtOpt::Store(vxterm::PathParam& path) const {
  // folder_ is still empty if the page was never shown, so the default is asked for here again.
  QString folder = given_ ? folder_ : vxterm::ProgramFolder();
  path.receive_dir.assign(folder.toLocal8Bit().toStdString());
  path.zmodem_auto = SheetDefaults().zmodem_auto ? 1 : 0;
}

void CFtOpt::OnSetActive() {
  // Also gives Browse its starting folder.
  if (!given_) folder_ = vxterm::ProgramFolder();
  folder_text->setText(folder_);
  zmodem_auto->setChecked(SheetDefaults().zmodem_auto);
}

void CFtOpt::TakeValues() { SheetDefaults().zmodem_auto = zmodem_auto->isChecked(); }

void CFtOpt::OnBrowse() {
  QString chosen;
  if (!vxterm::SelectFolder(this, chosen, folder_)) return;
  // Checked before anything changes, so a refused path leaves the former folder in force.
  if (!vxterm::FitsPathParam(chosen)) {
    vxterm::RefusePath(this, chosen);
    return;
  }
  folder_ = chosen;
  given_ = true;
  // OnSetActive sets the check box from the shared value, so the box's state has to be taken first
  // or a click made since the page opened would be lost.
  TakeValues();
  OnSetActive();
}

// Capturing.

CCapOpt::CCapOpt(QWidget* parent) : QWidget(parent) {
  QGroupBox* group =
      vxterm::PathRow(this, "Saved File Name When Capturing", file_text, "1057", browse, "1056");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addStretch();
  connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
}

// "cap<port>.txt" in `folder`, for the port chosen on the first page.
QString CCapOpt::DefaultName(const QString& folder) {
  // Nothing is put between folder and name, so the folder must bring its own separator. Port index
  // 2 and the folder C:/vx/ give C:/vx/cap3.txt.
  return QString("%1cap%2.txt").arg(folder).arg(SheetDefaults().port_index + 1);
}

void CCapOpt::Load(const vxterm::PathParam& path) {
  SheetDefaults().capture_file = QString::fromLocal8Bit(path.capture_file.str());
  given_ = true;
}

void CCapOpt::Store(vxterm::PathParam& path) const {
  // Without a given name the default is worked out afresh, so it fits the port chosen last even if
  // this page was never shown or was shown before the port changed.
  QString name = given_ ? SheetDefaults().capture_file : DefaultName(vxterm::ProgramFolder());
  path.capture_file.assign(name.toLocal8Bit().toStdString());
}

// The default follows the port chosen on the first page until a name is given.
void CCapOpt::OnSetActive() {
  if (!given_) {
    folder_ = vxterm::ProgramFolder();
    // Stored in the shared value, so that OnBrowse offers the default name as the current file.
    SheetDefaults().capture_file = DefaultName(folder_);
  }
  file_text->setText(SheetDefaults().capture_file);
}

void CCapOpt::OnBrowse() {
  QString current = SheetDefaults().capture_file;
  QFileDialog dialog(this, "Receive File", current, "*.*");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOptions(QFileDialog::DontUseNativeDialog);
  // Preselects the current file, so accepting the dialog at once keeps the name.
  if (!current.isEmpty()) dialog.selectFile(current);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  QString chosen = dialog.selectedFiles().first();
  if (!vxterm::FitsPathParam(chosen)) {
    vxterm::RefusePath(this, chosen);
    return;
  }
  // Goes straight into the shared value, which is why this page has nothing to do in TakeValues.
  SheetDefaults().capture_file = chosen;
  folder_ = QFileInfo(chosen).path() + '/';
  file_text->setText(chosen);
  given_ = true;
}

// The sheet.

CSetup::CSetup(QWidget* parent) : QDialog(parent) {
  setWindowTitle(vxterm::StringOf(102));
  tabs_ = new QTabWidget(this);
  tabs_->setUsesScrollButtons(false);  // every page's tab shows
  pset = new CPSet(tabs_);
  option = new COption(tabs_);
  ftopt = new CFtOpt(tabs_);
  capopt = new CCapOpt(tabs_);
  // The tab order must match the case numbers in Activate and Leave.
  tabs_->addTab(pset, "Communication Parameter");
  tabs_->addTab(option, "Terminal");
  tabs_->addTab(ftopt, "File Transfer");
  tabs_->addTab(capopt, "Capturing");
  // OK and Cancel; the sheet has no Apply button.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CSetup::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  // Connected only after the tabs are added: adding the first one already changes the current tab,
  // and the pages would be shown before LoadSettings had run.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    // The old page is left first, so that a port just chosen is in the shared values when the
    // Capturing page builds its default name. The signal carries only the new index, hence
    // current_ to remember the old one.
    Leave(current_);
    current_ = index;
    Activate(index);
  });
}

// To be called before exec, which fills the controls of the first visible page from what is loaded
// here. Without it the sheet starts from the shared values of the previous one, and the folder
// pages of a new sheet use their defaults.
void CSetup::LoadSettings(const vxterm::PortParam& port, const vxterm::TermParam& term,
                          const vxterm::PathParam& path, bool editing) {
  pset->Load(port, editing);
  option->Load(term);
  ftopt->Load(path);
  capopt->Load(path);
}

// Changes made on the visible page since it was shown are missing here until accept or a tab
// change has taken them.
void CSetup::StoreSettings(vxterm::PortParam& port, vxterm::TermParam& term,
                           vxterm::PathParam& path) const {
  pset->Store(port);
  option->Store(term);
  ftopt->Store(path);
  capopt->Store(path);
}

void CSetup::Activate(int index) {
  switch (index) {
    case 0: pset->ShowValues(); break;
    case 1: option->ShowValues(); break;
    case 2: ftopt->OnSetActive(); break;
    case 3: capopt->OnSetActive(); break;
    default: break;
  }
}

void CSetup::Leave(int index) {
  switch (index) {
    case 0: pset->TakeValues(); break;
    case 1: option->TakeValues(); break;
    case 2: ftopt->TakeValues(); break;
    case 3: capopt->TakeValues(); break;
    default: break;
  }
}

int CSetup::exec() {
  // Reset for each run, so that an earlier use of the close box does not mark a later result.
  closed_ = false;
  // The page already in front gets no tab-change signal, so it has to be filled by hand.
  Activate(current_);
  return QDialog::exec();
}

void CSetup::accept() {
  // No tab change happens on OK, so the page in front is taken here, before the dialog ends and
  // the caller stores the records.
  Leave(current_);
  QDialog::accept();
}

void CSetup::closeEvent(QCloseEvent* event) {
  // Closing by the title bar ends in a rejected result just as the Cancel button does; this flag
  // is what tells them apart.
  closed_ = true;
  QDialog::closeEvent(event);
}
