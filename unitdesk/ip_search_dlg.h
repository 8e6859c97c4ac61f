// The address prompt of Search by IP.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>

class QLineEdit;

class TIPSearchDlg : public QDialog {
 public:
  explicit TIPSearchDlg(QWidget* parent);

  // Empties the edit: before each prompt.
  void Reset();
  // Cancel (also Escape).
  void reject() override;
  // OK: a plain dotted address other than 0.0.0.0 and 255.255.255.255 closes the dialog with
  // Accepted; any other text shows "Invalid IP address!" and keeps it open.
  void OKBtnClick();
  // The address accepted by the last OK, network order.
  std::optional<uint32_t> Address() const { return address_; }

  QLineEdit* ipaddress;

 private:
  void closeEvent(QCloseEvent* event) override;

  std::optional<uint32_t> address_;
  // The close box works only while the last button used was Cancel or an OK with a valid address;
  // it stays so from one prompt to the next.
  bool may_close_ = false;
};
