// The confirmation of Clear AP, listing the modules whose AP goes. Yes does the work inside the
// dialog's own loop; the dialog closes only through its buttons.
#pragma once

#include <QDialog>
#include <functional>

class QTreeWidget;

class TClearApDlg : public QDialog {
 public:
  explicit TClearApDlg(QWidget* parent);

  void Clear();
  void AddRow(const QString& module_name, const QString& address, const QString& ap_name);

  void OKBtnClick();  // Yes
  void NoBtnClick();

  // The work of Yes, set by the main window; it runs before the dialog closes.
  std::function<void()> ClearWork;

  QTreeWidget* ListView1;

 private:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

  bool may_close_ = false;  // set by either button, never cleared again
};
