/*
 * Shows a modal list of result rows that the caller empties with Clear and fills with AddRow, and
 * tells the caller through CloseHandler when the user closes it.
 */
#include "upg_rep_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "report_list.h"

TUpgRepDlg::TUpgRepDlg(QWidget* parent) : QDialog(parent) {
  setModal(true);
  StaticText1 = new QLabel("Upgrade Report", this);
  RepListView = MakeReportList(this, {"Module Name", "IP Address", "Status"});
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(StaticText1);
  layout->addWidget(RepListView, 1);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
}

void TUpgRepDlg::Clear() { RepListView->clear(); }

void TUpgRepDlg::AddRow(const QString& module_name, const QString& address, const QString& status) {
  AddReportRow(RepListView, {module_name, address, status});
}

void TUpgRepDlg::OKBtnClick() { accept(); }

void TUpgRepDlg::done(int result) {
  // The base class goes first, so the dialog is already hidden and its result set when the handler
  // runs.
  QDialog::done(result);
  if (run_close_handler && CloseHandler) CloseHandler();
}
