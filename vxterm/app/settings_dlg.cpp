/*
 * Edits a port's settings in a form and converts them between control positions and the stored
 * records. LoadSheet turns records into a SheetValues, ShowValues puts that into the controls,
 * TakeValues reads it back and StoreSheet writes the records. SheetValues holds combo indexes, so
 * the tables of codes and the order of the strings in the combos must agree. The paths pass
 * through SheetValues untouched by the dialog, which has no field for them.
 */
#include "settings_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "core/termcap.h"
#include "string_table.h"
#include "vxterm_app.h"

namespace vxterm {
namespace {

// Indexed by the combo position; an entry moved here must move in the matching combo as well.
constexpr int kParityCodes[] = {0x00, 0x18, 0x08, 0x28, 0x38};
constexpr int kStopCodes[] = {0x00, 0x04};
// Strings 36 to 39 stand for codes 0 to 3. The CR combo leaves out 37, so its positions 0, 1, 2
// mean codes 0, 2, 3; the LF combo leaves out 38, which gives 0, 1, 3.
constexpr int kCrCodes[] = {0, 2, 3};
constexpr int kLfCodes[] = {0, 1, 3};

// The position of code in table, or keep when it is not there.
template <size_t N>
int IndexOf(const int (&table)[N], int code, int keep) {
  // With kCrCodes, code 3 gives 2; code 1 is not in the table, so the position the caller passed
  // as keep comes back.
  for (size_t i = 0; i < N; ++i)
    if (table[i] == code) return static_cast<int>(i);
  return keep;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

SheetValues& SheetDefaults() {
  static SheetValues values;
  return values;
}

void LoadSheet(SheetValues& v, const PortParam& port, const TermParam& term,
               const PathParam& path) {
  // Ports count from 1, positions from 0. Clamping keeps an index from a record inside its combo
  // and inside the code tables StoreSheet looks it up in: port 300 becomes position 255.
  v.port_index = Clamp(port.port - 1, 0, 255);
  v.baud_index = Clamp(port.baud_index, 0, 19);
  v.data_index = Clamp(port.data_index, 0, 3);
  v.parity_index = Clamp(port.parity_index, 0, 4);
  v.stop_index = Clamp(port.stop_index, 0, 1);
  v.rts_cts = (port.flow & kFlowRtsCts) != 0;
  v.xon_xoff = (port.flow & kFlowXonXoff) != 0;
  v.dtr_choice = port.dtr == 1 ? 0 : 1;
  v.rts_choice = port.rts == 1 ? 0 : 1;
  v.type_index = Clamp(term.type, 0, 2);
  v.local_echo = term.local_echo != 0;
  v.enter_index = Clamp(term.enter_code, 0, 2);
  v.cr_index = IndexOf(kCrCodes, term.cr_trans, v.cr_index);
  v.lf_index = IndexOf(kLfCodes, term.lf_trans, v.lf_index);
  v.zmodem_auto = path.zmodem_auto != 0;
  v.receive_dir = QString::fromLocal8Bit(path.receive_dir.str());
  v.capture_file = QString::fromLocal8Bit(path.capture_file.str());
  v.path_given = true;
}

void StoreSheet(const SheetValues& v, const QString& folder, PortParam& port, TermParam& term,
                PathParam& path) {
  // The indexes go into the tables without a check, so they must be in range, as LoadSheet and
  // filled combos leave them.
  int number = v.port_index + 1;
  port.device.assign(DeviceNameOf(number));
  port.port = number;
  port.baud_index = v.baud_index;
  port.data_index = v.data_index;
  port.parity_index = v.parity_index;
  port.stop_index = v.stop_index;
  port.baud_code = v.baud_index;
  port.parity_code = kParityCodes[v.parity_index];
  port.data_code = v.data_index;
  port.stop_code = kStopCodes[v.stop_index];
  port.flow = (v.rts_cts ? kFlowRtsCts : 0) | (v.xon_xoff ? kFlowXonXoff : 0);
  // Parity position 2, data position 3 and stop position 1 give 0x08 | 0x03 | 0x04 = 0x0F.
  port.mode = port.parity_code | port.data_code | port.stop_code;
  port.dtr = v.dtr_choice == 0 ? 1 : 0;
  port.rts = v.rts_choice == 0 ? 1 : 0;

  term.type = v.type_index;
  term.local_echo = v.local_echo ? 1 : 0;
  term.enter_code = v.enter_index;
  term.cr_trans = kCrCodes[v.cr_index];
  term.lf_trans = kLfCodes[v.lf_index];

  // Without paths from a record the defaults are built from folder, which must end in a separator
  // as the name is simply appended: port 3 gets cap3.txt in it.
  QString receive = v.path_given ? v.receive_dir : folder;
  QString capture = v.path_given ? v.capture_file : folder + QString("cap%1.txt").arg(number);
  path.receive_dir.assign(receive.toLocal8Bit().toStdString());
  path.capture_file.assign(capture.toLocal8Bit().toStdString());
  path.zmodem_auto = v.zmodem_auto ? 1 : 0;
}

}  // namespace vxterm

namespace {

QComboBox* Combo(QWidget* parent, const char* id, const QStringList& items) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(id);
  combo->addItems(items);
  return combo;
}

// Strings(36, 39, 37) gives strings 36, 38 and 39; with skip left at -1 the whole run is returned.
QStringList Strings(int first, int last, int skip = -1) {
  QStringList out;
  for (int id = first; id <= last; ++id)
    if (id != skip) out << vxterm::StringOf(id);
  return out;
}

}  // namespace

CSettingsDlg::CSettingsDlg(QWidget* parent, bool editing, vxterm::DeviceOfPort device_of)
    : QDialog(parent) {
  setWindowTitle(vxterm::StringOf(102));
  port = new QComboBox(this);
  port->setObjectName("1000");
  CVxTermApp* app = CVxTermApp::Instance();
  // Port n becomes entry n - 1, which is what port_index holds. Both the application object and
  // device_of may be missing; the entry then goes without the mark or the device.
  for (int n = 1; n <= 256; ++n) {
    // An open port's entry begins with '*' in place of the blank.
    QString text = QString("%1%2%3").arg(app && app->IsPortUsed(n) ? "*" : " ",
                                          vxterm::StringOf(1), QString::number(n));
    QString device = device_of ? device_of(n) : QString();
    if (!device.isEmpty()) text += "  (" + device + ")";
    port->addItem(text);
  }
  port->setEnabled(!editing);
  baud = Combo(this, "1001", Strings(2, 21));
  data_bits = Combo(this, "1002", Strings(29, 32));
  parity = Combo(this, "1003", Strings(22, 26));
  stop_bits = Combo(this, "1004", Strings(27, 28));
  rts_cts = new QCheckBox("RTS/CTS", this);
  xon_xoff = new QCheckBox("XON/XOFF", this);
  dtr = Combo(this, "1007", {"ON", "OFF"});
  rts = Combo(this, "1009", {"ON", "OFF"});
  type = Combo(this, "1008", Strings(33, 35));
  local_echo = new QCheckBox("&Local Echo", this);
  enter = Combo(this, "1058", Strings(36, 39, 39));
  cr_trans = Combo(this, "1012", Strings(36, 39, 37));
  lf_trans = Combo(this, "1013", Strings(36, 39, 38));
  zmodem_auto = new QCheckBox("ZModem Auto Download", this);

  auto* form = new QFormLayout;
  form->addRow("Port", port);
  form->addRow("Baud Rate", baud);
  form->addRow("Data Bits", data_bits);
  form->addRow("Parity", parity);
  form->addRow("Stop Bits", stop_bits);
  form->addRow("Flow Control", rts_cts);
  form->addRow("", xon_xoff);
  form->addRow("DTR", dtr);
  form->addRow("RTS", rts);
  form->addRow("Terminal", type);
  form->addRow("", local_echo);
  form->addRow("Send 'Enter' Key  As:", enter);
  form->addRow("CR Translation : ", cr_trans);
  form->addRow("LF Translation : ", lf_trans);
  form->addRow("", zmodem_auto);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);

  // Neither handler has run yet after construction; ShowValues sets the first enabled states.
  connect(type, &QComboBox::currentIndexChanged, this, [this] { EnableDumbOptions(); });
  connect(rts_cts, &QCheckBox::toggled, this, [this] { EnableRts(); });
}

void CSettingsDlg::EnableDumbOptions() {
  bool dumb = type->currentIndex() == kTypeDumb;
  // Disabled fields keep their values, and TakeValues still reads them.
  local_echo->setEnabled(dumb);
  enter->setEnabled(dumb);
  cr_trans->setEnabled(dumb);
  lf_trans->setEnabled(dumb);
}

// RTS is the flow control's own while RTS/CTS is on.
void CSettingsDlg::EnableRts() { rts->setEnabled(!rts_cts->isChecked()); }

void CSettingsDlg::ShowValues(const vxterm::SheetValues& v) {
  port->setCurrentIndex(v.port_index);
  baud->setCurrentIndex(v.baud_index);
  data_bits->setCurrentIndex(v.data_index);
  parity->setCurrentIndex(v.parity_index);
  stop_bits->setCurrentIndex(v.stop_index);
  rts_cts->setChecked(v.rts_cts);
  xon_xoff->setChecked(v.xon_xoff);
  dtr->setCurrentIndex(v.dtr_choice);
  rts->setCurrentIndex(v.rts_choice);
  type->setCurrentIndex(v.type_index);
  local_echo->setChecked(v.local_echo);
  enter->setCurrentIndex(v.enter_index);
  cr_trans->setCurrentIndex(v.cr_index);
  lf_trans->setCurrentIndex(v.lf_index);
  zmodem_auto->setChecked(v.zmodem_auto);
  // Called directly because the signals come only on a change: a type already at the wanted
  // position would leave the fields' state unset.
  EnableDumbOptions();
  EnableRts();
}

// Leaves receive_dir, capture_file and path_given alone, so the paths loaded by LoadSheet reach
// StoreSheet again. A disabled port combo still gives its position.
void CSettingsDlg::TakeValues(vxterm::SheetValues& v) const {
  v.port_index = port->currentIndex();
  v.baud_index = baud->currentIndex();
  v.data_index = data_bits->currentIndex();
  v.parity_index = parity->currentIndex();
  v.stop_index = stop_bits->currentIndex();
  v.rts_cts = rts_cts->isChecked();
  v.xon_xoff = xon_xoff->isChecked();
  v.dtr_choice = dtr->currentIndex();
  v.rts_choice = rts->currentIndex();
  v.type_index = type->currentIndex();
  v.local_echo = local_echo->isChecked();
  v.enter_index = enter->currentIndex();
  v.cr_index = cr_trans->currentIndex();
  v.lf_index = lf_trans->currentIndex();
  v.zmodem_auto = zmodem_auto->isChecked();
}
