#include "board_inf_dlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TBoardInfDlg::TBoardInfDlg(QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  StaticText1 = new QLabel(this);
  Animate1 = new QProgressBar(this);
  Animate1->setRange(0, 0);  // a busy indicator while the dialog is shown
  Animate1->setTextVisible(false);
  BrdListView = new QTreeWidget(this);
  BrdListView->setRootIsDecorated(false);
  BrdListView->setHeaderLabels({"Model", "IP Address", "MAC Address"});
  BrdListView->setColumnWidth(0, 60);
  BrdListView->setColumnWidth(1, 100);
  BrdListView->setColumnWidth(2, 100);
  BrdListView->setSelectionMode(QAbstractItemView::NoSelection);
  BrdStop = new QPushButton("&Stop", this);
  connect(BrdStop, &QPushButton::clicked, this, [this] { BrdStopClick(); });

  auto* top = new QHBoxLayout;
  top->addWidget(StaticText1, 1);
  top->addWidget(Animate1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(BrdStop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(BrdListView, 1);
  layout->addLayout(bottom);
  resize(320, 260);
}

void TBoardInfDlg::Restart(const QString& caption, const QString& text) {
  setWindowTitle(caption);
  StaticText1->setText(text);
  Animate1->reset();
  stop_ = false;
  BrdStop->setEnabled(true);
}

void TBoardInfDlg::ClearFound() { BrdListView->clear(); }

void TBoardInfDlg::AddFound(const QString& model, const QString& address, const QString& mac) {
  BrdListView->addTopLevelItem(new QTreeWidgetItem(QStringList{model, address, mac}));
}

void TBoardInfDlg::BrdStopClick() {
  BrdStop->setEnabled(false);
  stop_ = true;
}
