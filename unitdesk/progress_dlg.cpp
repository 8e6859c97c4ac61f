/*
 * Builds a modal dialog of three text rows, a bar and one button; a click and a signalled reject()
 * both only call OnClose, so hiding the dialog is left to that handler.
 */
#include "progress_dlg.h"

#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/close_signals.h"
#include "ui/scale.h"

TProgressDlg::TProgressDlg(QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  ServName = new QLabel(this);
  IPAddr = new QLabel(this);
  Status = new QLabel(this);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setTextVisible(false);
  ProgressBar->setMinimumWidth(ui::ScaleX(this, 280));
  CancelBtn = new QPushButton("Stop", this);
  // OnClose is read at click time, so it may be set or replaced after construction; while empty, a
  // click does nothing.
  connect(CancelBtn, &QPushButton::clicked, this, [this] {
    if (OnClose) OnClose();
  });
  auto* form = new QFormLayout;
  form->addRow("Server Name:", ServName);
  form->addRow("IP Address:", IPAddr);
  form->addRow("Status:", Status);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(ProgressBar);
  layout->addWidget(CancelBtn, 0, Qt::AlignHCenter);
}

// QDialog::reject() is not called, so Escape leaves the dialog open.
void TProgressDlg::reject() {
  if (ui::SignalledToClose() && OnClose) OnClose();
}
