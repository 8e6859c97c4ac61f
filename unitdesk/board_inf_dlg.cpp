/*
 * Shows a running search as a modal window with a busy bar, a table of the modules that answered
 * and a Stop button. Restart prepares the window for a new search, ClearFound and AddFound change
 * the table, and pressing Stop just raises an atomic flag for the searching thread to read. Each
 * added row may widen the columns and, through them, the window.
 */
#include "board_inf_dlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "ui/scale.h"

namespace {

constexpr std::array<int, 3> kColumnWidths = {60, 100, 100};  // Model, IP Address, MAC Address

}  // namespace

TBoardInfDlg::TBoardInfDlg(QWidget* parent) : QDialog(parent) {
  setModal(true);
  // CustomizeWindowHint with just a title leaves out the close box, in step with reject() doing
  // nothing.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  StaticText1 = new QLabel(this);
  Animate1 = new QProgressBar(this);
  Animate1->setRange(0, 0);  // a busy indicator while the dialog is shown
  Animate1->setTextVisible(false);
  BrdListView = new QTreeWidget(this);
  BrdListView->setRootIsDecorated(false);
  BrdListView->setHeaderLabels({"Model", "IP Address", "MAC Address"});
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
  resize(ui::ScaleSize(320, 260, font()));
  FitWidth();
}

void TBoardInfDlg::FitWidth() {
  ui::FitColumns(BrdListView, kColumnWidths);
  // Room for the three columns beside the frame and a scroll bar.
  const QMargins margins = layout()->contentsMargins();
  int columns = 2 * BrdListView->frameWidth() + margins.left() + margins.right() +
                style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, BrdListView);
  for (int c = 0; c < BrdListView->columnCount(); ++c) columns += BrdListView->columnWidth(c);
  // The window grows but is not shrunk here, so a width the user has set stays while the columns
  // fit.
  if (columns > width()) resize(columns, height());
}

void TBoardInfDlg::Restart(const QString& caption, const QString& text) {
  setWindowTitle(caption);
  ui::FitCaption(this);
  StaticText1->setText(text);
  Animate1->reset();
  // Lowered before the next search, which would otherwise end at its first reply because of an
  // earlier Stop.
  stop_ = false;
  BrdStop->setEnabled(true);
}

void TBoardInfDlg::ClearFound() { BrdListView->clear(); }

void TBoardInfDlg::AddFound(const QString& model, const QString& address, const QString& mac) {
  BrdListView->addTopLevelItem(new QTreeWidgetItem(QStringList{model, address, mac}));
  FitWidth();
}

void TBoardInfDlg::BrdStopClick() {
  BrdStop->setEnabled(false);
  stop_ = true;
}
