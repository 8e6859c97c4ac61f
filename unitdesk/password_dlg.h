// The password prompt before a login, and the login rule with the password cached per record.
#pragma once

#include <QDialog>
#include <optional>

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

// The login rule: a module without a password gets an empty cached password; one with a password
// and none cached is prompted first. Then dsc_Login with the cached password. UI thread only.
// The library's result, or nothing when the prompt was cancelled.
std::optional<int> LoginWithCachedPassword(QWidget* parent, DeviceRecord& record);
