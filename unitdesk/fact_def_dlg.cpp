/*
 * Builds a modal question whose answer is the result of exec; the dialog itself does nothing to a
 * module.
 */
#include "fact_def_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFactDefDlg::TFactDefDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Factory Default");
  setModal(true);
  // CustomizeWindowHint turns off the default title-bar buttons and WindowTitleHint brings back
  // the title alone. Escape still works, since QDialog handles it as a reject.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no close box
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* next = buttons->addButton("Next", QDialogButtonBox::AcceptRole);
  QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  next->setDefault(true);
  connect(next, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      new QLabel("VUR Ovazizo is about to reset the module to factory default settings.", this));
  layout->addWidget(new QLabel("Press Next to proceed.", this));
  layout->addWidget(buttons);
}
