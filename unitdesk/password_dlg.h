// The password prompt before a login; the password it takes is cached in the record.
#pragma once

#include <QDialog>

#include "device_record.h"

class QLabel;
class QLineEdit;

class TPasswordDlg : public QDialog {
 public:
  TPasswordDlg(QWidget* parent, const QString& address, const QString& module_name);

  // The entered password (empty for an empty edit), after OK.
  const char* Result() const { return result_; }

  QLineEdit* Password;
  QLabel* IPAddrStatic;
  QLabel* ServerStatic;

 private:
  void OKBtnClick();

  char result_[16] = {};
};

// Asks for the record's password on the UI thread: true (OK) with the password cached in the
// record, false for Cancel.
bool AskDevicePassword(QWidget* parent, DeviceRecord& record);

// The login rule itself runs on a worker: LoginOnWorker (device_login.h).
