/*
 * Asks for one IPv4 address. The caller empties the dialog with Reset, runs exec and reads Address
 * only after Accepted. OK either stores the parsed address and closes or leaves the dialog open,
 * and both buttons set the flag that closeEvent obeys.
 */
#include "ip_search_dlg.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "shared/dotted.h"
#include "ui/message.h"
#include "ui/scale.h"

TIPSearchDlg::TIPSearchDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Search by IP Address");
  setModal(true);
  ipaddress = new QLineEdit(this);
  ipaddress->setMaxLength(16);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  auto* layout = new QFormLayout(this);
  layout->addRow("IP Address:", ipaddress);
  layout->addRow(buttons);
  ui::FitCaption(this);
}

void TIPSearchDlg::Reset() {
  ipaddress->clear();
  // Without this, the address of an earlier prompt would still be there after a Cancel.
  address_.reset();
}

void TIPSearchDlg::OKBtnClick() {
  // A text that is no plain dotted address is refused here: it must never become a broadcast.
  std::optional<uint32_t> a = ParseDotted(ipaddress->text());
  // Both refused values read the same in either byte order, so the network-order number needs no
  // conversion.
  if (!a || *a == 0 || *a == 0xFFFFFFFFu) {
    may_close_ = false;
    ui::ShowMessage(this, "Invalid IP address!", "Error", ui::Icon::Error);
    return;
  }
  address_ = a;
  may_close_ = true;
  accept();
}

void TIPSearchDlg::reject() {
  may_close_ = true;
  QDialog::reject();
}

void TIPSearchDlg::closeEvent(QCloseEvent* event) {
  if (may_close_)
    QDialog::closeEvent(event);
  else
    event->ignore();
}
