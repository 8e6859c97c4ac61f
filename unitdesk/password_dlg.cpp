/*
 * Shows a module's address and name, takes a password of at most 15 characters and hands it to the
 * caller's record. AskDevicePassword runs the dialog, and OKBtnClick checks the text and fills
 * result_ before it accepts, so Result() is read only after an accepted exec. Cancel leaves the
 * record's password as it was.
 */
#include "password_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "shared/dotted.h"
#include "shared/password_text.h"
#include "ui/scale.h"

namespace {

QLabel* SunkenText(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return label;
}

}  // namespace

TPasswordDlg::TPasswordDlg(QWidget* parent, const QString& address, const QString& module_name)
    : QDialog(parent) {
  setWindowTitle("Password Dialog");
  setModal(true);
  // AskDevicePassword keeps the dialog on the stack and reads result_ after it has closed, so Qt
  // must not delete it on close.
  setAttribute(Qt::WA_DeleteOnClose, false);
  IPAddrStatic = SunkenText(this, address);
  ServerStatic = SunkenText(this, module_name);
  Password = new QLineEdit(this);
  Password->setMaxLength(15);
  Password->setEchoMode(QLineEdit::Password);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* form = new QFormLayout;
  form->addRow("Tervion IP:", IPAddrStatic);
  form->addRow("Module Name:", ServerStatic);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(new QLabel("Enter password:", this));
  layout->addWidget(Password);
  layout->addWidget(buttons);
  ui::FitCaption(this);
}

void TPasswordDlg::OKBtnClick() {
  const QString entered = Password->text();
  if (!PasswordTextAccepted(this, entered)) {
    Password->setFocus();
    return;
  }
  // Latin-1 takes one byte per character. The cut at 15 bytes and the clearing of all 16 keep a
  // terminating zero: "abc" becomes three bytes and 13 zeros.
  QByteArray text = entered.toLatin1().left(sizeof result_ - 1);
  std::memset(result_, 0, sizeof result_);
  std::memcpy(result_, text.constData(), static_cast<size_t>(text.size()));
  accept();
}

bool AskDevicePassword(QWidget* parent, DeviceRecord& record) {
  TPasswordDlg dlg(parent, DottedText(record.info.reply_address),
                   QString::fromLatin1(record.module_name,
                                       qstrnlen(record.module_name, sizeof record.module_name)));
  if (dlg.exec() != QDialog::Accepted) return false;
  // Copies the zero padding too, so no tail of a longer, older password stays. The field must not
  // be larger than the 16 bytes of result_.
  std::memcpy(record.password, dlg.Result(), sizeof record.password);
  return true;
}
