// The report after a download (and after Factory Default): one row per module with "Ok" or
// "Fail".
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QTreeWidget;

class TUpgRepDlg : public QDialog {
 public:
  explicit TUpgRepDlg(QWidget* parent);

  void Clear();
  void AddRow(const QString& module_name, const QString& address, const QString& status);
  void OKBtnClick();

  // While set (from construction on), closing the report runs this: the progress dialog's button
  // handler. OK, Return, Escape and the close box alike.
  bool run_close_handler = true;
  std::function<void()> CloseHandler;

  QLabel* StaticText1;
  QTreeWidget* RepListView;

 protected:
  void done(int result) override;
};
