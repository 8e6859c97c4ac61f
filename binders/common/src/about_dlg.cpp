/*
 * Builds a small modal About dialog and the context-menu action that opens it. AddAboutAction
 * attaches the action to a binder dialog, and each trigger creates a CAboutDlg on the stack and
 * runs it until OK is pressed.
 */
#include "binders/about_dlg.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace binders {

CAboutDlg::CAboutDlg(const QString& program, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About ") + program);
  auto* icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  auto* text = new QLabel(program + QStringLiteral(" Version 1.0"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(text, 1);
  // Giving the layout this dialog as parent makes the dialog own the labels and the button box,
  // which were created without a parent.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
}

QAction* AddAboutAction(QWidget* dialog, const QString& program) {
  auto* action = new QAction(QStringLiteral("&About ") + program + QStringLiteral("..."), dialog);
  // With this policy a right click shows the widget's own actions as its menu, so adding the
  // action below is enough.
  dialog->setContextMenuPolicy(Qt::ActionsContextMenu);
  dialog->addAction(action);
  // The program name is captured by value because the reference ends with this call. Passing
  // dialog as the context drops the connection when the dialog is destroyed.
  QObject::connect(action, &QAction::triggered, dialog, [dialog, program] {
    CAboutDlg about(program, dialog);
    about.exec();
  });
  return action;
}

}  // namespace binders
