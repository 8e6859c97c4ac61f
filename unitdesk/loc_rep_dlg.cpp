/*
 * Shows rows that the caller supplies, between fixed texts; the caller fills the list before it
 * opens the dialog.
 */
#include "loc_rep_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "report_list.h"

TLocRepDlg::TLocRepDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Report");
  setModal(true);
  ListView1 = MakeReportList(this, {"Tervion Name", "IP Address", "Status"});
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Locate Tervion", this));
  layout->addWidget(ListView1, 1);
  layout->addWidget(new QLabel("The above Tervion is located and flashing Ready light.", this));
  layout->addWidget(ok, 0, Qt::AlignHCenter);
}

// Rows stay in the list when the dialog closes, so it must be emptied before each new report or
// the earlier modules would still be shown.
void TLocRepDlg::Clear() { ListView1->clear(); }

void TLocRepDlg::AddRow(const QString& module_name, const QString& address, const QString& status) {
  AddReportRow(ListView1, {module_name, address, status});
}
