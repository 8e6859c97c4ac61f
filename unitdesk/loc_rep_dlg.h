// The Locate report: the modules that were asked to flash their Ready light, while it is open.
#pragma once

#include <QDialog>

class QLabel;
class QTreeWidget;

class TLocRepDlg : public QDialog {
 public:
  explicit TLocRepDlg(QWidget* parent);

  void Clear();
  void AddRow(const QString& module_name, const QString& address, const QString& status);

  QTreeWidget* ListView1;
};
