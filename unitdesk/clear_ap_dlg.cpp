/*
 * Asks before the application is cleared from the listed modules and runs that work itself when
 * the answer is Yes. The caller sets ClearWork and fills the list through Clear and AddRow before
 * showing the dialog. Both buttons raise may_close_, which the Escape and close-box paths test
 * before they let the dialog go.
 */
#include "clear_ap_dlg.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "report_list.h"

TClearApDlg::TClearApDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Clear AP Information");
  setModal(true);
  ListView1 = MakeReportList(this, {"Module Name", "IP Address", "AP Name"});
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* yes = buttons->addButton("Yes", QDialogButtonBox::YesRole);
  QPushButton* no = buttons->addButton("No", QDialogButtonBox::NoRole);
  connect(yes, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(no, &QPushButton::clicked, this, [this] { NoBtnClick(); });
  auto* text = new QLabel(
      "The application on the following Tervions is about to be cleared. Press \"Yes\" to clear "
      "the AP.",
      this);
  text->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(ListView1, 1);
  layout->addWidget(buttons);
}

void TClearApDlg::Clear() { ListView1->clear(); }

void TClearApDlg::AddRow(const QString& module_name, const QString& address, const QString& ap_name) {
  AddReportRow(ListView1, {module_name, address, ap_name});
}

// An empty ClearWork is skipped, and the result is Accepted in either case.
void TClearApDlg::OKBtnClick() {
  may_close_ = true;
  if (ClearWork) ClearWork();
  done(QDialog::Accepted);
}

void TClearApDlg::NoBtnClick() {
  may_close_ = true;
  done(QDialog::Rejected);
}

// Escape arrives here and does nothing until a button has been pressed.
void TClearApDlg::reject() {
  if (may_close_) QDialog::reject();
}

void TClearApDlg::closeEvent(QCloseEvent* event) {
  if (may_close_)
    QDialog::closeEvent(event);
  else
    event->ignore();
}
