/*
 * Builds a small dialog that shows the application icon beside a version text, with an OK button
 * that accepts and closes it.
 */
#include "about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "monitor_icons.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Zemtor v2008U"));
  auto icon = new QLabel;
  icon->setPixmap(zemtor::WindowIcon().pixmap(32, 32));
  auto row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(new QLabel(QStringLiteral("Zemtor Version 2008P")), 1);
  auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // Installing this layout gives the parentless widgets above the dialog as parent, which then
  // deletes them.
  auto layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
}
