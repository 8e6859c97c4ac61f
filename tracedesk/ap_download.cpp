/*
 * Builds the widgets of two modal dialogs, one that follows a transfer and one that lists its
 * result. Each constructor keeps the widgets that change later in public fields and connects no
 * signal, so the owner fills in the texts and gives the buttons their effect.
 */
#include "ap_download.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Plain text format keeps Qt from treating a name or status that contains tags as rich text, which
// QLabel's default would do.
QLabel* SunkenText(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return label;
}

}  // namespace

TProgressDlg::TProgressDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Upgrade AP");
  setModal(true);
  ServName = SunkenText(this);
  IPAddr = SunkenText(this);
  Status = SunkenText(this);
  ProgressBar = new QProgressBar(this);
  CancelBtn = new QPushButton("Close", this);
  auto* form = new QFormLayout;
  form->addRow("Server Name:", ServName);
  form->addRow("IP Address:", IPAddr);
  form->addRow("Status:", Status);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(ProgressBar);
  layout->addLayout(buttons);
  resize(320, 160);
}

TUpgRepDlg::TUpgRepDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Report");
  setModal(true);
  RepListView = new QTreeWidget(this);
  RepListView->setRootIsDecorated(false);
  RepListView->setHeaderLabels({"Module Name", "IP Address", "Status"});
  RepListView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  OKBtn = new QPushButton("OK", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Upgrade Report", this));
  // Stretch 1 gives the list the extra height when the dialog grows, while the caption and the
  // button row keep theirs.
  layout->addWidget(RepListView, 1);
  layout->addLayout(buttons);
  resize(360, 200);
}
