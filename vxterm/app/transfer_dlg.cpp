/*
 * Builds the window that picks a protocol and direction, and the progress windows that show a
 * running transfer and let the user stop it. The chooser reads and writes one shared
 * TransferChoice, so a confirmed choice presets the next chooser. Each progress constructor adds
 * its rows and one button, and OnProgress later finds the labels by their numeric object names and
 * rewrites them. Button and Escape both lead to Stop, which sets the shared abort event and wakes
 * the blocked serline call, again and again by timer while the dialog lives.
 */
#include "transfer_dlg.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "serline/serline.h"
#include "string_table.h"
#include "ui/scale.h"

namespace vxterm {

// Indexes 6 and 7 both give string 48 (42 + 6). The index is not checked, so callers keep it
// within 0..7.
QString ProtocolName(int index) { return StringOf(42 + (index == 7 ? 6 : index)); }

// A binary receive that stops drops what the sender still has on its way.
constexpr const char* kReceiveStopping = "Receive File - stopping, what still arrives is dropped";
// A transmit that stops waits for the receiver: for its verdict on what the line still carries,
// or for it to take the cancel.
constexpr const char* kTransmitStopping = "Transmit File - stopping, waiting for the receiver";

// Handed out by reference to a static, so what accept() writes lasts until the program ends.
TransferChoice& TransferChoiceDefaults() {
  static TransferChoice choice;
  return choice;
}

}  // namespace vxterm

CFileTransferDlg::CFileTransferDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("File Transfer");
  auto* protocol_box = new QGroupBox("Protocol", this);
  auto* protocol_layout = new QVBoxLayout(protocol_box);
  auto* protocol_group = new QButtonGroup(this);
  // Index 7 gets no button: the user can choose only 0..6.
  for (int i = 0; i < 7; ++i) {
    protocols[i] = new QRadioButton(vxterm::ProtocolName(i), protocol_box);
    protocols[i]->setObjectName(QString::number(1023 + i));
    protocol_group->addButton(protocols[i], i);
    protocol_layout->addWidget(protocols[i]);
  }
  auto* direction_box = new QGroupBox("Direction", this);
  auto* direction_layout = new QVBoxLayout(direction_box);
  // These two have no button group; Qt makes them exclusive because they share direction_box as
  // parent.
  transmit = new QRadioButton("Transmit", direction_box);
  transmit->setObjectName("1030");
  receive = new QRadioButton("Receive", direction_box);
  receive->setObjectName("1031");
  direction_layout->addWidget(transmit);
  direction_layout->addWidget(receive);
  direction_layout->addStretch();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CFileTransferDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(protocol_box);
  row->addWidget(direction_box);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
  const vxterm::TransferChoice& c = vxterm::TransferChoiceDefaults();
  // The stored protocol indexes a seven-element array, so it must stay within 0..6; accept()
  // stores nothing else.
  protocols[c.protocol]->setChecked(true);
  (c.direction == 0 ? transmit : receive)->setChecked(true);
}

// Cancel goes to reject() instead and leaves the stored choice as it was.
void CFileTransferDlg::accept() {
  vxterm::TransferChoice& c = vxterm::TransferChoiceDefaults();
  for (int i = 0; i < 7; ++i)
    if (protocols[i]->isChecked()) c.protocol = i;
  c.direction = receive->isChecked() ? 1 : 0;
  // Comes last, since it ends the dialog and whoever waited for it may read the choice at once.
  QDialog::accept();
}

CTransferProgressDlg::CTransferProgressDlg(QWidget* parent, const char* caption, bool transmit,
                                           std::shared_ptr<AbortEvent> abort, int port)
    : QDialog(parent), transmit_(transmit), abort_(std::move(abort)), port_(port) {
  setWindowTitle(caption);
  setModal(false);
  form_ = new QFormLayout;
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form_);
}

// The id becomes the object name that Field() and SetField() search for, so it must be unique
// among a dialog's labels. The caption label that addRow() creates has no object name and is never
// matched.
QLabel* CTransferProgressDlg::AddField(const char* label, int id, const QString& value) {
  auto* field = new QLabel(value, this);
  field->setObjectName(QString::number(id));
  field->setMinimumWidth(ui::ScaleX(320));
  form_->addRow(label, field);
  return field;
}

void CTransferProgressDlg::AddBar(int id) {
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QString::number(id));
  // Matches TransferPercent(): 300 of 1200 sets 25, and a total of 0 leaves the bar empty.
  bar_->setRange(0, 100);
  bar_->setValue(0);
  layout()->addWidget(bar_);
}

void CTransferProgressDlg::AddButton(const char* text, int id) {
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* stop = buttons->addButton(text, QDialogButtonBox::RejectRole);
  stop->setObjectName(QString::number(id));
  // Only clicked is connected. Connecting the box's rejected signal as well would run Stop twice
  // per click, and a second stop has a meaning of its own.
  connect(stop, &QPushButton::clicked, this, &CTransferProgressDlg::Stop);
  layout()->addWidget(buttons);
}

QString CTransferProgressDlg::Field(int id) const {
  auto* field = findChild<QLabel*>(QString::number(id));
  return field ? field->text() : QString();
}

void CTransferProgressDlg::SetField(int id, const QString& value) {
  if (auto* field = findChild<QLabel*>(QString::number(id))) field->setText(value);
}

// Stop and Escape: the transfer sees the abort at its next report, and the call blocked in
// either direction returns; a call that began waiting just after is woken by the timer.
void CTransferProgressDlg::Stop() {
  // Null where there is nothing to announce; the title then stays.
  if (stopping_caption_) setWindowTitle(stopping_caption_);
  // Set before Release(), so that the woken call finds the abort at its next report.
  abort_->Set();
  Release();
  // A second Stop leaves the running timer alone, so its next tick is not put off.
  if (!stop_timer_.isActive()) stop_timer_.start(200, this);
}

void CTransferProgressDlg::Release() {
  if (transmit_) serline_abort_write(port_);
  else serline_abort_read(port_);
}

void CTransferProgressDlg::timerEvent(QTimerEvent* event) {
  // A tick only wakes the call. Setting the abort here would count as a further stop by the user.
  if (event->timerId() == stop_timer_.timerId()) Release();
  QDialog::timerEvent(event);
}

CTransmitDlg::CTransmitDlg(QWidget* parent, const QString& device, int port, const QString& file,
                           int protocol, std::shared_ptr<AbortEvent> abort)
    : CTransferProgressDlg(parent, "Transmit File", true, std::move(abort), port) {
  AddField("Protocol:", 1011, vxterm::ProtocolName(protocol));
  AddField("Port:", 1012, device);
  AddField("File Name:", 1013, file);
  AddField("File Size:", 1014, "0");
  AddField("Transmit Length:", 1015, "0");
  AddBar(1022);
  AddButton("Cancel", 2);
  // An ASCII send has no receiver to wait for.
  if (protocol != 0) stopping_caption_ = vxterm::kTransmitStopping;
}

void CTransmitDlg::OnProgress(const TransferProgress& p) {
  bar_->setValue(p.percent);
  SetField(1014, QString::number(p.total));
  SetField(1015, QString::number(p.done));
  repaint();
}

CReceiveDlg::CReceiveDlg(QWidget* parent, const QString& device, int port, const QString& folder,
                         int protocol, std::shared_ptr<AbortEvent> abort)
    : CTransferProgressDlg(parent, "Receive File", false, std::move(abort), port),
      folder_(folder) {
  AddField("Protocol:", 1017, vxterm::ProtocolName(protocol));
  AddField("Port:", 1018, device);
  AddField("File Name:", 1019);
  AddField("File Size:", 1020, "0");
  AddField("Receive Length:", 1021, "0");
  AddBar(1016);
  AddButton("Cancel", 1);
  stopping_caption_ = vxterm::kReceiveStopping;
}

void CReceiveDlg::OnProgress(const TransferProgress& p) {
  bar_->setValue(p.percent);
  SetField(1020, QString::number(p.total));
  SetField(1021, QString::number(p.done));
  // The folder must end with a slash, as the name is appended directly: "/in/" and "a.txt" give
  // "/in/a.txt".
  SetField(1019, folder_ + QString::fromLocal8Bit(p.name.c_str()));
  repaint();
}

// Has no bar and no size row, so bar_ stays null and OnProgress must not touch it.
CReceivePlainDlg::CReceivePlainDlg(QWidget* parent, const QString& device, int port,
                                   const QString& name, int protocol,
                                   std::shared_ptr<AbortEvent> abort)
    : CTransferProgressDlg(parent, "Receive File", false, std::move(abort), port) {
  AddField("Protocol:", 1017, vxterm::ProtocolName(protocol));
  AddField("Port:", 1018, device);
  AddField("File Name:", 1019, name);
  AddField("Receive Length:", 1021, "0");
  AddButton("Stop", 1);
  // An ASCII receive has no end of its own: its Stop ends it, and what follows is the terminal's.
  if (protocol != 0) stopping_caption_ = vxterm::kReceiveStopping;
}

void CReceivePlainDlg::OnProgress(const TransferProgress& p) {
  SetField(1021, QString::number(p.done));
  // A report without a name keeps the one given to the constructor.
  if (!p.name.empty()) SetField(1019, QString::fromLocal8Bit(p.name.c_str()));
  repaint();
}
