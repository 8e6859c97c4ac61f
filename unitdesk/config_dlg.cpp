/*
 * Builds the configuration dialog, fills it from the first selected module and checks what the
 * user typed. LoadConfigPages must run before the dialog is used, since it sets the target whose
 * records the checks read. Edits stay in the fields, in a working copy of the records and in the
 * new-address rows until Save&Restart sends them. A group's check box enables its fields and
 * decides whether the group is validated and sent. The same validation runs on a page change and
 * on saving, and close_flag_ decides whether the close box works.
 */
#include "config_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "config_checks.h"
#include "config_fields.h"
#include "pppcfg_dlg.h"
#include "shared/device_tables.h"
#include "shared/dotted.h"
#include "shared/password_text.h"
#include "ui/message.h"
#include "ui/scale.h"

namespace {

// Index of "Static IP" in the IP Config box, and the ip_config value sent for it.
constexpr int kStaticIp = 0;

QLineEdit* Edit(QWidget* parent, int max_length, const char* hint) {
  auto* edit = new QLineEdit(parent);
  if (max_length > 0) edit->setMaxLength(max_length);
  if (hint != nullptr) edit->setToolTip(hint);
  return edit;
}

QComboBox* Choice(QWidget* parent, const QStringList& items, const char* hint = nullptr) {
  auto* box = new QComboBox(parent);
  box->addItems(items);
  if (hint != nullptr) box->setToolTip(hint);
  return box;
}

// Digits and points only (the address fields), digits only (port and period): typed or pasted.
void AcceptOnly(QLineEdit* edit, const char* pattern) {
  // The validator must match the whole text, and the edit owns it as its parent.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
}

// A report port or period: "%d", or empty for 0.
QString NumberText(uint16_t value) { return value == 0 ? QString() : QString::number(value); }

}  // namespace

TFConfig::TFConfig(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Configuration");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setModal(true);

  ConfigPage = new QTabWidget(this);
  ConfigPage->addTab(TabServer = BuildServerPage(), "Tervion");
  ConfigPage->addTab(TabSerial = BuildSerialPage(), "Serial Port");
  ConfigPage->addTab(TabAdv = BuildAdvPage(), "Advance Setting");
  ConfigPage->addTab(TabPpp = BuildPppPage(), "PPP Setting");
  ConfigPage->addTab(AuthTab = BuildAuthPage(), "PPP Auth-table");
  // The two PPP pages are built in full but their tabs stay hidden; LoadConfigPages hides them
  // again for each selected module.
  ConfigPage->setTabVisible(ConfigPage->indexOf(TabPpp), false);
  ConfigPage->setTabVisible(ConfigPage->indexOf(AuthTab), false);
  // The guards come after the pages because BuildAdvPage creates AdvPageControl. Both are given
  // loading_, which is up while the code itself fills or switches pages.
  GuardPageChanges(ConfigPage, [this] { return ConfigPageChanging(); }, loading_);
  GuardPageChanges(AdvPageControl, [this] { return AdvPageControlChanging(); }, loading_);

  BitBtn1 = new QPushButton("Save&&Restart", this);
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtn2 = new QPushButton("Cancel", this);
  BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  BitBtn1->setDefault(true);  // the OK kind: Return presses it
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  auto* panel = new QHBoxLayout;
  panel->addStretch();
  panel->addWidget(BitBtn1);
  panel->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ConfigPage, 1);
  layout->addLayout(panel);
  resize(ui::ScaleSize(571, 412));

  Pppcfgdlg = new TPppcfgdlg(this);
  Pppcfgdlg->SetOnOk([this] { LoadPppPages(); });
}

TFConfig::~TFConfig() = default;

QWidget* TFConfig::BuildServerPage() {
  auto* page = new QWidget(this);

  auto* module = new QGroupBox(page);
  ServerChkBox = new QCheckBox("Change Tervion Settings", module);
  ServerStatic = new QLabel("Module Name :", module);
  Servername = Edit(module, 32, "Set Communication Gateway Name");
  // Values() converts the name with toLatin1, so characters outside that set are kept out of the
  // field.
  Servername->setValidator(new Latin1Validator(Servername));
  Mode_static_text = new QLabel("Mode :", module);
  Mode_static_text->setEnabled(false);
  // The index is the mode itself: LoadConfigPages sets it from environment_mode and Values hands
  // it on for sending.
  ModeSelectBox = Choice(module, {OpModeTable[0].text, OpModeTable[1].text});
  auto* m = new QGridLayout(module);
  m->addWidget(ServerChkBox, 0, 0, 1, 4);
  m->addWidget(ServerStatic, 1, 0);
  m->addWidget(Servername, 1, 1);
  m->addWidget(Mode_static_text, 1, 2);
  m->addWidget(ModeSelectBox, 1, 3);

  auto* password = new QGroupBox(page);
  PasswordCheckBox = new QCheckBox("Change Password", password);
  PasswordStaticText = new QLabel("Password :", password);
  PasswordEdit = Edit(password, 15, "Set Communication Gateway Password");
  ConfirmStaticText = new QLabel("Confirm Password:", password);
  ConfirmEdit = Edit(password, 15, "Confirm new Password");
  // Whole as typed: a character that cannot be sent refuses Save&Restart (the checks), where a
  // Latin-1 filter would drop it unseen.
  for (QLineEdit* e : {PasswordEdit, ConfirmEdit}) ShowAsSecret(e);
  auto* p = new QGridLayout(password);
  p->addWidget(PasswordCheckBox, 0, 0, 1, 4);
  p->addWidget(PasswordStaticText, 1, 0);
  p->addWidget(PasswordEdit, 1, 1);
  p->addWidget(ConfirmStaticText, 1, 2);
  p->addWidget(ConfirmEdit, 1, 3);

  auto* ether = new QGroupBox(page);
  EtherCheckBox = new QCheckBox("Change Ethernet Settings", ether);
  IPStaticText = new QLabel("IP Address :", ether);
  NetmaskStaticText = new QLabel("Netmask :", ether);
  GatewayStaticText = new QLabel("Gateway :", ether);
  IPconfigStaticText = new QLabel("IP Config :", ether);
  IPEditItem = Edit(ether, 0, "Set IP Address");
  NetmaskEditItem = Edit(ether, 0, "Set Netmask");
  GatewayEditItem = Edit(ether, 0, "Set Gateway");
  for (QLineEdit* e : {IPEditItem, NetmaskEditItem, GatewayEditItem}) AcceptOnly(e, "[0-9.]*");
  // The order matters, since the index is stored and sent as ip_config: 0 for static up to 3 for
  // BOOTP.
  IPconfigComboBox = Choice(ether, {"Static IP", "DHCP", "DHCP+BOOTP", "BOOTP"},
                            "Define how to get the IP address, Netmask and Gateway");
  auto* e = new QGridLayout(ether);
  e->addWidget(EtherCheckBox, 0, 0, 1, 4);
  e->addWidget(IPStaticText, 1, 0);
  e->addWidget(IPEditItem, 1, 1);
  e->addWidget(IPconfigStaticText, 1, 2);
  e->addWidget(IPconfigComboBox, 1, 3);
  e->addWidget(NetmaskStaticText, 2, 0);
  e->addWidget(NetmaskEditItem, 2, 1);
  e->addWidget(GatewayStaticText, 3, 0);
  e->addWidget(GatewayEditItem, 3, 1);

  // clicked and activated fire for the user's action, not for setChecked or setCurrentIndex, so
  // LoadConfigPages calls the check box handlers itself.
  connect(ServerChkBox, &QCheckBox::clicked, this, [this] { OnServerChk(); });
  connect(PasswordCheckBox, &QCheckBox::clicked, this, [this] { PasswordCheckBoxClick(); });
  connect(EtherCheckBox, &QCheckBox::clicked, this, [this] { EtherCheckBoxClick(); });
  connect(IPconfigComboBox, &QComboBox::activated, this, [this] { IPconfigComboBoxChange(); });

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(module);
  layout->addWidget(password);
  layout->addWidget(ether);
  layout->addStretch();
  return page;
}

QWidget* TFConfig::BuildAdvPage() {
  auto* page = new QWidget(this);
  AdvPageControl = new QTabWidget(page);
  ReportTabSheet = new QWidget(AdvPageControl);
  ReportCheckBox = new QCheckBox("Change Auto IP Report Settings", ReportTabSheet);
  HostipStaticText = new QLabel("Host IP:", ReportTabSheet);
  UdpportStaticText = new QLabel("UDP Port: ", ReportTabSheet);
  RepTimeStaticText = new QLabel("Report Frequency (Sec):", ReportTabSheet);
  HostipEdit = Edit(ReportTabSheet, 16, nullptr);
  UdpportEdit = Edit(ReportTabSheet, 5, nullptr);
  RepTimeEdit = Edit(ReportTabSheet, 5, nullptr);
  AcceptOnly(UdpportEdit, "[0-9]*");
  AcceptOnly(RepTimeEdit, "[0-9]*");
  auto* r = new QGridLayout(ReportTabSheet);
  r->addWidget(ReportCheckBox, 0, 0, 1, 2);
  r->addWidget(HostipStaticText, 1, 0);
  r->addWidget(HostipEdit, 1, 1);
  r->addWidget(UdpportStaticText, 2, 0);
  r->addWidget(UdpportEdit, 2, 1);
  r->addWidget(RepTimeStaticText, 3, 0);
  r->addWidget(RepTimeEdit, 3, 1);
  r->setRowStretch(4, 1);
  r->setColumnStretch(2, 1);
  AdvPageControl->addTab(ReportTabSheet, "Auto IP Report");
  connect(ReportCheckBox, &QCheckBox::clicked, this, [this] { ReportCheckBoxClick(); });
  // textChanged also fires when LoadConfigPages fills the fields; a uint16_t from a record is
  // below the limit of the handlers.
  connect(UdpportEdit, &QLineEdit::textChanged, this, [this] { UdpportEditChange(); });
  connect(RepTimeEdit, &QLineEdit::textChanged, this, [this] { RepTimeEditChange(); });
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(AdvPageControl);
  return page;
}

// ---- fill ----

int TFConfig::ShownInterface(const DeviceRecord& record) {
  // The first interface with passed_through set is the one shown and edited. Without one the
  // result is index 0, even if the record has no interfaces, so callers test the index.
  for (size_t l = 0; l < record.interfaces.size(); ++l)
    if (record.interfaces[l].passed_through != 0) return static_cast<int>(l);
  return 0;
}

// Order matters throughout: the target and its address rows come first, then the working copy,
// then the fields, and the first module's address row is saved from the finished fields.
void TFConfig::LoadConfigPages(const ConfigTarget& target) {
  loading_ = true;
  target_ = target;
  std::vector<DeviceRecord>& records = *target_.records;
  PPPCheckBox->setChecked(false);
  for (int index : target_.selected) {
    last_selected_ = index;
    DeviceRecord& r = records.at(index);
    // Fresh rows are made on every load, one per interface, so that no address from an earlier use
    // of the dialog is sent.
    r.new_addresses.assign(static_cast<size_t>(r.ether_interfaces), NewAddressRow{});
    const bool programmable = r.programmable != 0;
    ConfigPage->setTabVisible(ConfigPage->indexOf(TabSerial), programmable);
    ConfigPage->setTabVisible(ConfigPage->indexOf(TabAdv), programmable);
    Mode_static_text->setVisible(programmable);
    ModeSelectBox->setVisible(programmable);
    AdvPageControl->setVisible(programmable);
    ConfigPage->setTabVisible(ConfigPage->indexOf(TabPpp), false);
    ConfigPage->setTabVisible(ConfigPage->indexOf(AuthTab), false);
  }
  // Copied after the loop so that the working records carry the new rows too. Values later
  // compares the first module's copy with its main record to see which serial interfaces changed.
  working_ = records;
  AdvPageControl->setCurrentIndex(0);
  ConfigPage->setCurrentIndex(0);

  const DeviceRecord& first = FirstWorking();
  PasswordCheckBox->setChecked(false);
  PasswordCheckBoxClick();
  ReportCheckBox->setChecked(false);
  ReportCheckBoxClick();
  ClearPasswords();
  ServerChkBox->setChecked(false);
  OnServerChk();
  Servername->setText(Latin1Field(first.module_name, sizeof first.module_name));
  ModeSelectBox->setCurrentIndex(first.environment_mode);
  EtherCheckBox->setChecked(false);
  EtherCheckBoxClick();

  if (first.info.device_ip == first.info.reply_address) {
    IPEditItem->setText(DottedText(first.info.reply_address));
  } else {
    IPEditItem->setText(QString("%1(%2)").arg(DottedText(first.info.reply_address),
                                              DottedText(first.info.device_ip)));
    IPEditItem->setEnabled(false);
    IPStaticText->setEnabled(false);
  }
  // Blank defaults first, because a record without rows for this interface skips both blocks below
  // and would leave the previous module's values in place.
  NetmaskEditItem->clear();
  GatewayEditItem->clear();
  IPconfigComboBox->setCurrentIndex(0);
  HostipEdit->clear();
  UdpportEdit->clear();
  RepTimeEdit->clear();
  const size_t l = static_cast<size_t>(ShownInterface(first));
  if (l < first.addresses.size()) {
    const IfAddressRow& a = first.addresses[l];
    NetmaskEditItem->setText(Latin1Field(a.netmask_text, sizeof a.netmask_text));
    GatewayEditItem->setText(Latin1Field(a.gateway_text, sizeof a.gateway_text));
    // A value outside 0 to 3 has no item, and -1 leaves the box without a choice.
    IPconfigComboBox->setCurrentIndex(a.ip_config >= 0 && a.ip_config <= 3 ? a.ip_config : -1);
  }
  if (l < first.ip_report.size()) {
    const IPLocation& report = first.ip_report[l];
    HostipEdit->setText(Latin1Field(report.host, sizeof report.host));
    UdpportEdit->setText(NumberText(report.port));
    RepTimeEdit->setText(NumberText(report.period));
  }
  FillSerialPage();
  FillPppPages();
  AssignSaveAllAddresses(FirstSelected());
  close_flag_ = 1;
  loading_ = false;
}

// ---- group handlers ----

void TFConfig::OnServerChk() {
  const bool on = ServerChkBox->isChecked();
  SetFields(on, {Servername, ModeSelectBox});
  ServerStatic->setEnabled(on);
}

void TFConfig::PasswordCheckBoxClick() {
  const bool on = PasswordCheckBox->isChecked();
  SetFields(on, {PasswordEdit, ConfirmEdit});
  PasswordStaticText->setEnabled(on);
  ConfirmStaticText->setEnabled(on);
}

void TFConfig::ReportCheckBoxClick() {
  const bool on = ReportCheckBox->isChecked();
  SetFields(on, {HostipEdit, UdpportEdit, RepTimeEdit});
  for (QLabel* label : {HostipStaticText, UdpportStaticText, RepTimeStaticText})
    label->setEnabled(on);
}

void TFConfig::EtherCheckBoxClick() {
  const bool on = EtherCheckBox->isChecked();
  // The three address fields need the tick and the static setting, while the IP Config box needs
  // the tick alone. With DHCP chosen, ticking the group enables just that box.
  const bool fixed = IPconfigComboBox->currentIndex() == kStaticIp;
  for (QLineEdit* e : {NetmaskEditItem, GatewayEditItem, IPEditItem}) {
    PaintField(e, on && fixed);
    e->setEnabled(on && fixed);
  }
  PaintField(IPconfigComboBox, on);
  IPconfigComboBox->setEnabled(on);
  for (QLabel* label : {IPStaticText, NetmaskStaticText, GatewayStaticText, IPconfigStaticText})
    label->setEnabled(on);
  UpdateIPEditState();
}

void TFConfig::UpdateIPEditState() {
  if (!EtherCheckBox->isChecked()) return;
  const bool fixed = IPconfigComboBox->currentIndex() == kStaticIp;
  PaintField(IPEditItem, fixed);
  IPEditItem->setEnabled(fixed);
  IPStaticText->setEnabled(true);
}

void TFConfig::IPconfigComboBoxChange() {
  const bool fixed = IPconfigComboBox->currentIndex() == kStaticIp;
  SetFields(fixed, {IPEditItem, NetmaskEditItem, GatewayEditItem});
  if (fixed) UpdateIPEditState();
  AssignSaveAllAddresses(FirstSelected());
}

void TFConfig::UdpportEditChange() {
  // Five digits can reach 99999, so 65536 and above are caught here. clear() fires textChanged
  // once more, and the empty text reads as 0 and returns at once.
  if (std::atol(UdpportEdit->text().toLatin1().constData()) < 65536) return;
  ui::ShowMessage(this, "Invalid port number!", "Error", ui::Icon::Error);
  UdpportEdit->clear();
}

void TFConfig::RepTimeEditChange() {
  if (std::atol(RepTimeEdit->text().toLatin1().constData()) < 65536) return;
  ui::ShowMessage(this, "Invalid report period!", "Error", ui::Icon::Error);
  RepTimeEdit->clear();
}

// ---- checks ----

std::optional<ConfigFailure> TFConfig::ValidateGroups() const {
  // Groups are checked in a fixed order and the first failure ends the check, with the page to
  // bring up. An unticked group is skipped, whatever its fields hold.
  if (PasswordCheckBox->isChecked()) {
    if (PasswordEdit->text() != ConfirmEdit->text())
      return ConfigFailure{"Please re-type your new password.", TabServer};
    if (const char* failure = PasswordTextFailure(PasswordEdit->text()))
      return ConfigFailure{failure, TabServer};
  }
  if (EtherCheckBox->isChecked() && IPconfigComboBox->currentIndex() == kStaticIp) {
    // One address row would otherwise go to several modules and give them the same IP.
    if (target_.selected.size() > 1)
      return ConfigFailure{"Please select only one Tervion to set a static IP address.", TabServer};
    if (const char* failure = CheckStaticAddress(IPEditItem->text(), NetmaskEditItem->text(),
                                                 GatewayEditItem->text()))
      return ConfigFailure{failure, TabServer};
    // The dereference holds because CheckStaticAddress has just accepted the same text.
    const uint32_t ip = *ParseDotted(IPEditItem->text());
    // The module's own record is left out, so keeping its current address passes. No more than one
    // module is selected at this point.
    for (size_t i = 0; i < target_.records->size(); ++i)
      if (static_cast<int>(i) != FirstSelected() &&
          (*target_.records)[i].info.reply_address == ip)
        return ConfigFailure{"The IP address is used by another Tervion in the list.", TabServer};
  }
  if (ReportCheckBox->isChecked())
    if (const char* failure = CheckHost(HostipEdit->text())) return ConfigFailure{failure, TabAdv};
  if (SerialChkBox->isChecked()) return ValidateSerial();
  return std::nullopt;
}

void TFConfig::ShowFailure(const ConfigFailure& failure) {
  ui::ShowMessage(this, failure.text, "Error", ui::Icon::Warning);
  // loading_ is raised around the switch, so that moving to the failing page does not start the
  // page-change check again and repeat the message.
  loading_ = true;
  ConfigPage->setCurrentWidget(failure.page);
  loading_ = false;
}

// A failure in any ticked group stops the page change, and ShowFailure moves to the page at fault,
// which may differ from the current one.
bool TFConfig::ConfigPageChanging() {
  std::optional<ConfigFailure> failure = ValidateGroups();
  if (failure) ShowFailure(*failure);
  return !failure;
}

bool TFConfig::AdvPageControlChanging() {
  // Guards the inner tabs with the report check alone; the other groups are left to
  // ConfigPageChanging.
  if (!ReportCheckBox->isChecked()) return true;
  const char* failure = CheckHost(HostipEdit->text());
  if (failure != nullptr) ui::ShowMessage(this, failure, "Error", ui::Icon::Warning);
  return failure == nullptr;
}

void TFConfig::AssignSaveAllAddresses(int record_index) {
  DeviceRecord& r = target_.records->at(record_index);
  const size_t l = static_cast<size_t>(ShownInterface(r));
  if (l >= r.new_addresses.size()) return;
  NewAddressRow& row = r.new_addresses[l];
  row.ip = ParseDotted(IPEditItem->text()).value_or(0xFFFFFFFFu);
  row.netmask = ParseDotted(NetmaskEditItem->text()).value_or(0xFFFFFFFFu);
  row.gateway = GatewayValue(GatewayEditItem->text());
  row.ip_config = IPconfigComboBox->currentIndex();
}

// ---- closing ----

void TFConfig::ClearPasswords() {
  PasswordEdit->clear();
  ConfirmEdit->clear();
}

void TFConfig::closeEvent(QCloseEvent* event) {
  // BitBtn1Click sets 0 after a failed check or an unfinished run, and the close box is then
  // ignored; Cancel sets 1 and gets out regardless.
  if (close_flag_ == 0) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TFConfig::reject() {
  // Leaving through reject, by Escape or the close box as well, empties the password fields first.
  ClearPasswords();
  QDialog::reject();
}

void TFConfig::BitBtn2Click() {
  close_flag_ = 1;
  // These two are not part of ClearPasswords, so Cancel empties them itself.
  RUserNameEdit->clear();
  RPassEdit->clear();
  reject();
}
