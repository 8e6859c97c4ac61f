/*
 * Builds a password prompt and a setup form and decides when each may close. The prompt closes
 * with OK only after PasswordTextAccepted takes the text. The setup form writes through the two
 * pointers given to Bind, and both of its buttons end in the overridden done, where close_allowed_
 * can hold back one attempt. That flag is lowered only for a period of zero and raised again by
 * the attempt it stops.
 */
#include "console_dialogs.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cstdlib>

#include "console_tables.h"
#include "shared/password_text.h"

namespace {

QLabel* SunkenText(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return label;
}

// Hands both buttons back through the pointers so that each dialog connects its own handlers. OK
// is the default button, so Enter in a text field presses it.
QDialogButtonBox* OkCancel(QDialog* dialog, QPushButton** ok, QPushButton** cancel) {
  auto* buttons = new QDialogButtonBox(dialog);
  *ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  *cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  (*ok)->setDefault(true);
  return buttons;
}

}  // namespace

TPasswordDlg::TPasswordDlg(QWidget* parent, const QString& address, const QString& module_name)
    : QDialog(parent) {
  setWindowTitle("Password Dialog");
  setModal(true);
  IPAddrStatic = SunkenText(this, address);
  ServerStatic = SunkenText(this, module_name);
  Password = new QLineEdit(this);
  Password->setMaxLength(15);
  Password->setEchoMode(QLineEdit::Password);
  QPushButton *ok, *cancel;
  QDialogButtonBox* buttons = OkCancel(this, &ok, &cancel);
  connect(ok, &QPushButton::clicked, this, [this] {
    // A refused password never reaches accept: the dialog stays open with the cursor back in the
    // field.
    if (!PasswordTextAccepted(this, Password->text())) return Password->setFocus();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* form = new QFormLayout;
  form->addRow("Tervion IP:", IPAddrStatic);
  form->addRow("Module Name:", ServerStatic);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(new QLabel("Enter password:", this));
  layout->addWidget(Password);
  layout->addWidget(buttons);
}

TSetupCfgDlg::TSetupCfgDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Setup");
  setModal(true);
  logname = new QLineEdit(this);
  logname->setMaxLength(8);
  // The name is joined to the log folder: a "/" would lead elsewhere.
  logname->setValidator(new QRegularExpressionValidator(QRegularExpression("[^/]*"), logname));
  Flashtime = new QLineEdit(this);
  Flashtime->setMaxLength(5);
  // The validator lets an empty field through, so OK has to deal with it. Five digits end at
  // 99999, which fits an int.
  Flashtime->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), Flashtime));

  auto* log_group = new QGroupBox("Log File Name", this);
  auto* log_row = new QHBoxLayout(log_group);
  log_row->addWidget(new QLabel("File Name:", log_group));
  log_row->addWidget(logname);
  log_row->addWidget(new QLabel(".log", log_group));
  auto* time_group = new QGroupBox("Status Info Refresh Time", this);
  auto* time_row = new QHBoxLayout(time_group);
  time_row->addWidget(new QLabel("Period:", time_group));
  time_row->addWidget(Flashtime);
  time_row->addWidget(new QLabel("sec", time_group));

  QPushButton *ok, *cancel;
  QDialogButtonBox* buttons = OkCancel(this, &ok, &cancel);
  connect(ok, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(log_group);
  layout->addWidget(time_group);
  layout->addWidget(buttons);
}

void TSetupCfgDlg::OKBtnClick() {
  // Both pointers are null until Bind is called; a value without its pointer is not stored.
  if (log_base_name_ != nullptr) *log_base_name_ = logname->text();
  // An empty field, "0" and "00000" all read as 0 and take the refusal branch.
  const int period = int(std::atol(Flashtime->text().toLatin1().constData()));
  if (period == 0) {
    // Refused, and never kept: a later Cancel leaves the period that was in use.
    ShowConsoleMessage("Invalid status info refresh time!");
    close_allowed_ = false;
  } else if (refresh_period_ != nullptr) {
    *refresh_period_ = period;
  }
  // Called after a refusal too: done then only raises the flag again and returns, so the dialog
  // stays and the next OK is judged afresh.
  done(Accepted);
}

// Raises the flag first so that Cancel is not the attempt that done holds back.
void TSetupCfgDlg::CancelBtnClick() {
  close_allowed_ = true;
  done(Rejected);
}

void TSetupCfgDlg::done(int result) {
  // FormClose: a refused close keeps the dialog open, once.
  if (!close_allowed_) {
    close_allowed_ = true;
    return;
  }
  QDialog::done(result);
}

void TSetupCfgDlg::closeEvent(QCloseEvent* event) {
  if (!close_allowed_) {
    close_allowed_ = true;
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}
