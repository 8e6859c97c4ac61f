// The binders' About box: the program's name and version and an OK button.
#pragma once

#include <QDialog>

class QAction;

namespace binders {

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  CAboutDlg(const QString& program, QWidget* parent = nullptr);
};

// Adds "&About <program>..." to the dialog's context menu, in place of a system-menu item.
QAction* AddAboutAction(QWidget* dialog, const QString& program);

}  // namespace binders
