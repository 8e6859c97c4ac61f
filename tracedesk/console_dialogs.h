// The console's small dialogs: its own password prompt and the Setup dialog.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

class TPasswordDlg : public QDialog {
 public:
  TPasswordDlg(QWidget* parent, const QString& address, const QString& module_name);

  QLabel* IPAddrStatic;
  QLabel* ServerStatic;
  QLineEdit* Password;  // at most 15 characters
};

class TSetupCfgDlg : public QDialog {
 public:
  explicit TSetupCfgDlg(QWidget* parent);

  // Copies the two values into the owner's variables at OK; a period of 0 is refused (not
  // copied) and keeps the dialog open.
  void Bind(QString* log_base_name, int* refresh_period) {
    log_base_name_ = log_base_name;
    refresh_period_ = refresh_period;
  }
  void OKBtnClick();
  void CancelBtnClick();

  QLineEdit* logname;    // at most 8 characters; "/" is swallowed
  QLineEdit* Flashtime;  // at most 5 digits

 private:
  void closeEvent(QCloseEvent* event) override;  // FormClose
  void done(int result) override;

  QString* log_base_name_ = nullptr;
  int* refresh_period_ = nullptr;
  bool close_allowed_ = true;
};
