/*
 * Edits the PPP settings of one serial port of a module on two pages, basic parameters and serial
 * line. LoadPppDialog copies the port's record and dial-out string into working copies and fills
 * the fields from them. The OK handler writes the fields of each page whose Modify box is checked
 * back into the copies, and StoreRecord then puts these into the device record. Until that point
 * the caller's records stay untouched, so Cancel has nothing to undo.
 */
#include "pppcfg_dlg.h"

#include <arpa/inet.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstring>
#include <span>

#include "common/byteorder.h"
#include "config_fields.h"
#include "shared/device_tables.h"
#include "shared/dotted.h"
#include "ui/message.h"
#include "ui/scale.h"

using namespace ppp_record;

namespace {

// Marks an address that is not set. An empty edit field stands for it, both when a record is shown
// and when it is stored.
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

QComboBox* Choice(QWidget* parent, const QStringList& items) {
  auto* box = new QComboBox(parent);
  box->addItems(items);
  return box;
}

// The item of the row whose value matches, or none.
void Select(QComboBox* box, std::span<const SettingRow> table, int32_t value, uint8_t& remembered) {
  // The ordinal of the matching row becomes the combo index, so a box must list its texts in the
  // order of its table. A value the table lacks leaves the box without a selection and remembered
  // unchanged.
  const SettingRow* row = FindByValue(table, value);
  box->setCurrentIndex(row != nullptr ? row->ordinal : -1);
  if (row != nullptr) remembered = static_cast<uint8_t>(row->ordinal);
}

// The reverse of Select: the combo index is the position in the table. With nothing selected the
// index is -1 and the result is 0.
int32_t ValueOf(QComboBox* box, std::span<const SettingRow> table) {
  const int i = box->currentIndex();
  return i >= 0 && i < static_cast<int>(table.size()) ? table[static_cast<size_t>(i)].value : 0;
}

QString AddressText(uint32_t address) {
  return address == kNoAddress ? QString() : DottedText(address);
}

// A local or remote address: 0, or a dotted address whose last part is not 0.
bool PeerAddressValid(const QString& text) {
  std::optional<uint32_t> address = ParseDotted(text);
  return address && (*address == 0 || (*address != kNoAddress && (ntohl(*address) & 0xFF) != 0));
}

}  // namespace

TPppcfgdlg::TPppcfgdlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Setting");
  setModal(true);
  auto* frame = new QGroupBox("PPP Config", this);
  PageControl1 = new QTabWidget(frame);

  auto* basic = new QWidget(PageControl1);
  BasicModify = new QCheckBox("Modify", basic);
  OpmodeCombo = Choice(basic, {"Direct-Connection", "Lease-Line", "Dial-Out", "Dial-in"});
  AuthCombo = Choice(basic, {"CHAP-PAP", "PAP ", "CHAP"});
  LqrCombo = Choice(basic, {"Disable", "Enable"});
  PhoneEdit = new QLineEdit(basic);
  PhoneEdit->setMaxLength(50);
  NameEdit = new QLineEdit(basic);
  NameEdit->setMaxLength(19);
  PassEdit = new QLineEdit(basic);
  PassEdit->setMaxLength(19);
  MakeSecretEdit(PassEdit);
  LocalEdit = new QLineEdit(basic);
  RemoteEdit = new QLineEdit(basic);
  NetmaskEdit = new QLineEdit(basic);
  // The pattern only keeps out characters other than digits and dots. Text such as "1..2" can
  // still be typed, so CheckAddresses has to parse the fields.
  for (QLineEdit* e : {LocalEdit, RemoteEdit, NetmaskEdit})  // LocalEditKeyPress
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), e));
  auto* b = new QFormLayout(basic);
  b->addRow(BasicModify);
  b->addRow("OpMode:", OpmodeCombo);
  b->addRow("Auth_Mode:", AuthCombo);
  b->addRow("LQR:", LqrCombo);
  b->addRow("Dial Out String:", PhoneEdit);
  b->addRow("User Name:", NameEdit);
  b->addRow("Password:", PassEdit);
  b->addRow("Local IP:", LocalEdit);
  b->addRow("Remote IP:", RemoteEdit);
  b->addRow("Netmask:", NetmaskEdit);

  auto* serial = new QWidget(PageControl1);
  SerialModify = new QCheckBox("Modify", serial);
  BaudCombo = Choice(serial, TableTexts(BaudTable));
  DatabitCombo = Choice(serial, TableTexts(DataBitsTable));
  StopbitCombo = Choice(serial, {"1", "2/1.5"});
  ParityCombo = Choice(serial, TableTexts(ParityTable));
  FlowctrlCombo = Choice(serial, {"None", "RTS-CTS", "Xon-Xoff"});
  DisCombo = Choice(serial, {"Default", "None", "DSR", "DCD"});
  auto* s = new QFormLayout(serial);
  s->addRow(SerialModify);
  s->addRow("Baud rate :", BaudCombo);
  s->addRow("Data Bits :", DatabitCombo);
  s->addRow("Stop Bits :", StopbitCombo);
  s->addRow("Parity :", ParityCombo);
  s->addRow("Flow Control :", FlowctrlCombo);
  s->addRow("Disconnect Mode :", DisCombo);

  PageControl1->addTab(basic, "Basic Parameter");
  PageControl1->addTab(serial, "Serial Port");
  // The guard asks PageControl1Changing about page changes. It also gets quiet_, which this class
  // raises around the page changes it makes itself.
  GuardPageChanges(PageControl1, [this] { return PageControl1Changing(); }, quiet_);
  apply = new QCheckBox("Apply All Ports", frame);
  auto* f = new QVBoxLayout(frame);
  f->addWidget(PageControl1);
  f->addWidget(apply);

  OKBtn = new QPushButton("OK", this);
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);
  connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  connect(BasicModify, &QCheckBox::clicked, this, [this] { BasicModifyClick(); });
  connect(SerialModify, &QCheckBox::clicked, this, [this] { SerialModifyClick(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame, 1);
  layout->addLayout(buttons);
  resize(ui::ScaleSize(429, 480));
}

// Call this before the dialog is shown. The records pointer and both indexes are kept and used
// again at OK, so the vector must outlive the dialog's use and keep this record in place. An index
// out of range throws from at().
void TPppcfgdlg::LoadPppDialog(std::vector<DeviceRecord>* records, int record_index, int port) {
  records_ = records;
  record_ = record_index;
  port_ = port;
  quiet_ = true;
  PageControl1->setCurrentIndex(0);
  quiet_ = false;
  for (QCheckBox* box : {BasicModify, SerialModify, apply}) box->setChecked(false);
  // setChecked does not emit clicked, so the handlers are called by hand to bring the fields in
  // line with the cleared boxes.
  BasicModifyClick();
  SerialModifyClick();
  const DeviceRecord& r = records_->at(static_cast<size_t>(record_));
  record_copy_ = r.ppp_records.at(static_cast<size_t>(port_));
  dial_out_copy_ = r.ppp_dial_out.at(static_cast<size_t>(port_));
  const uint8_t* p = record_copy_.data();
  Select(OpmodeCombo, PppModeTable, p[kOpMode], remembered_[0]);
  Select(AuthCombo, PppAuthModeTable, p[kAuthMode], remembered_[1]);
  Select(LqrCombo, PppLqrTable, p[kLqr], remembered_[2]);
  PhoneEdit->setText(Latin1Field(dial_out_copy_.data(), dial_out_copy_.size()));
  NameEdit->setText(Latin1Field(p + kUser, kTextSize));
  PassEdit->setText(Latin1Field(p + kPassword, kTextSize));
  LocalEdit->setText(AddressText(kit::GetU32LE(p + kLocalIp)));
  RemoteEdit->setText(AddressText(kit::GetU32LE(p + kRemoteIp)));
  NetmaskEdit->setText(DottedText(kit::GetU32LE(p + kNetmask)));
  Select(BaudCombo, BaudTable, static_cast<int32_t>(kit::GetU32LE(p + kBaudRate)), remembered_[3]);
  // Data bits, stop bits and parity share one byte. Each mask cuts out the part that its table is
  // searched for; OKBtnClick joins the parts again.
  Select(DatabitCombo, DataBitsTable, p[kLineControl] & kDataBitsMask, remembered_[4]);
  Select(StopbitCombo, StopBitsTable, p[kLineControl] & kStopBitsMask, remembered_[4]);
  Select(ParityCombo, ParityTable, p[kLineControl] & kParityMask, remembered_[4]);
  Select(FlowctrlCombo, FlowCtrlTable, p[kFlowControl], remembered_[5]);
  Select(DisCombo, PppDisconnectTable, p[kDisconnect], remembered_[5]);
}

void TPppcfgdlg::BasicModifyClick() {
  SetFields(BasicModify->isChecked(), {OpmodeCombo, AuthCombo, LqrCombo, PhoneEdit, NameEdit,
                                       PassEdit, LocalEdit, RemoteEdit, NetmaskEdit});
}

void TPppcfgdlg::SerialModifyClick() {
  SetFields(SerialModify->isChecked(),
            {BaudCombo, DatabitCombo, StopbitCombo, ParityCombo, FlowctrlCombo, DisCombo});
}

bool TPppcfgdlg::CheckAddresses() {
  const char* failure = nullptr;
  uint8_t* p = record_copy_.data();
  if (!LocalEdit->text().isEmpty()) {
    if (!PeerAddressValid(LocalEdit->text()) || !PeerAddressValid(RemoteEdit->text())) {
      failure = "Invalid IP address!";
    } else {
      kit::PutU32LE(p + kLocalIp, *ParseDotted(LocalEdit->text()));
      kit::PutU32LE(p + kRemoteIp, *ParseDotted(RemoteEdit->text()));
    }
  } else {
    // An empty local address skips the peer check for both fields: local is stored as not set, and
    // so is a remote text that does not parse.
    kit::PutU32LE(p + kLocalIp, kNoAddress);
    kit::PutU32LE(p + kRemoteIp, ParseDotted(RemoteEdit->text()).value_or(kNoAddress));
  }
  if (failure == nullptr) {
    std::optional<uint32_t> mask = ParseDotted(NetmaskEdit->text());
    if (!mask)
      failure = "Invalid IP address!";
    else if (*mask == 0 || *mask == kNoAddress)
      failure = "Invalid netmask!";
    else
      kit::PutU32LE(p + kNetmask, *mask);
  }
  if (failure == nullptr) return true;
  ui::ShowMessage(this, failure, "Error", ui::Icon::Error);
  // The fields at fault are on the first page, so it is brought to the front, with quiet_ raised
  // because the code and not the user changes the page.
  quiet_ = true;
  PageControl1->setCurrentIndex(0);
  quiet_ = false;
  return false;
}

// With Modify off the basic fields will not be stored, so they need no check and the page may
// change.
bool TPppcfgdlg::PageControl1Changing() { return !BasicModify->isChecked() || CheckAddresses(); }

// Stores the whole working record, not just one page's fields, in the edited port, or in every
// port when apply is checked. ppp_dial_out is indexed without a bounds check and needs an entry
// for each PPP record. Only the basic page edits the dial-out string, so the serial page passes
// false.
void TPppcfgdlg::StoreRecord(bool with_dial_out) {
  DeviceRecord& r = records_->at(static_cast<size_t>(record_));
  for (size_t port = 0; port < r.ppp_records.size(); ++port) {
    if (!apply->isChecked() && port != static_cast<size_t>(port_)) continue;
    r.ppp_records[port] = record_copy_;
    if (with_dial_out) r.ppp_dial_out[port] = dial_out_copy_;
  }
}

void TPppcfgdlg::OKBtnClick() {
  close_flag_ = 1;
  uint8_t* p = record_copy_.data();
  if (BasicModify->isChecked()) {
    p[kOpMode] = static_cast<uint8_t>(ValueOf(OpmodeCombo, PppModeTable));
    p[kAuthMode] = static_cast<uint8_t>(ValueOf(AuthCombo, PppAuthModeTable));
    p[kLqr] = static_cast<uint8_t>(ValueOf(LqrCombo, PppLqrTable));
    PutLatin1Field(dial_out_copy_.data(), dial_out_copy_.size(), PhoneEdit->text());
    PutLatin1Field(p + kUser, kTextSize, NameEdit->text());
    PutLatin1Field(p + kPassword, kTextSize, PassEdit->text());
    // A failed check returns before anything is stored and before the serial page is handled, and
    // the dialog stays open with the user's input.
    if (!CheckAddresses()) {
      close_flag_ = 0;
      return;
    }
    StoreRecord(true);
  }
  if (SerialModify->isChecked()) {
    kit::PutU32LE(p + kBaudRate, static_cast<uint32_t>(ValueOf(BaudCombo, BaudTable)));
    p[kLineControl] = static_cast<uint8_t>(ValueOf(DatabitCombo, DataBitsTable) |
                                           ValueOf(StopbitCombo, StopBitsTable) |
                                           ValueOf(ParityCombo, ParityTable));
    p[kFlowControl] = static_cast<uint8_t>(ValueOf(FlowctrlCombo, FlowCtrlTable));
    p[kDisconnect] = static_cast<uint8_t>(ValueOf(DisCombo, PppDisconnectTable));
    StoreRecord(false);
  }
  // Runs after the records are updated, so the callback finds the new values there. It is also
  // called when neither Modify box was checked and nothing was stored.
  if (on_ok_) on_ok_();
  accept();
}

void TPppcfgdlg::CancelBtnClick() {
  close_flag_ = 1;
  reject();
}

// A close event is ignored while close_flag_ is 0. OK and Cancel set it to 1 before they finish,
// and a failed address check at OK puts it back to 0.
void TPppcfgdlg::closeEvent(QCloseEvent* event) {
  if (close_flag_ == 0) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}
