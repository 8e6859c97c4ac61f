// TPppcfgdlg: the PPP settings of one serial port. Only the configuration dialog's PPP page opens
// it, and that page is never shown: nothing here reaches a module. It edits the PPP records and
// dial-out strings of the main table's records.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <vector>

#include "device_record.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

class TPppcfgdlg : public QDialog {
 public:
  explicit TPppcfgdlg(QWidget* parent);

  // Fills the dialog from port `port` of record `record_index` of records.
  void LoadPppDialog(std::vector<DeviceRecord>* records, int record_index, int port);
  // Runs after OK has written the records (the configuration dialog rebuilds its PPP page).
  void SetOnOk(std::function<void()> on_ok) { on_ok_ = std::move(on_ok); }

  void BasicModifyClick();
  void SerialModifyClick();
  void OKBtnClick();
  void CancelBtnClick();
  bool PageControl1Changing();
  bool CloseFlag() const { return close_flag_ != 0; }

  QTabWidget* PageControl1;
  QCheckBox* apply;
  QCheckBox* BasicModify;
  QComboBox* OpmodeCombo;
  QComboBox* AuthCombo;
  QComboBox* LqrCombo;
  QLineEdit* PhoneEdit;
  QLineEdit* NameEdit;
  QLineEdit* PassEdit;
  QLineEdit* LocalEdit;
  QLineEdit* RemoteEdit;
  QLineEdit* NetmaskEdit;
  QCheckBox* SerialModify;
  QComboBox* BaudCombo;
  QComboBox* DatabitCombo;
  QComboBox* StopbitCombo;
  QComboBox* ParityCombo;
  QComboBox* FlowctrlCombo;
  QComboBox* DisCombo;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 private:
  void closeEvent(QCloseEvent* event) override;  // FormClose
  // The three address checks of the basic page; false (message shown, first page active) on a
  // failure. The parsed local and remote addresses go into the copy on the way.
  bool CheckAddresses();
  // Writes the port's copy into the main table: every port with "Apply All Ports", else the port.
  void StoreRecord(bool with_dial_out);

  std::vector<DeviceRecord>* records_ = nullptr;
  int record_ = -1;
  int port_ = 0;
  std::array<uint8_t, kPppRecordSize> record_copy_{};
  std::array<uint8_t, kPppDialOutSize> dial_out_copy_{};
  std::array<uint8_t, 6> remembered_{};
  uint8_t close_flag_ = 1;
  bool quiet_ = false;
  std::function<void()> on_ok_;
};

// Fields of a PPP record (168 bytes per serial port, little-endian).
namespace ppp_record {
inline constexpr int kOpMode = 0;
inline constexpr int kDisconnect = 1;
inline constexpr int kLqr = 2;
inline constexpr int kAuthMode = 3;
inline constexpr int kUser = 4;       // 20 bytes, NUL-terminated
inline constexpr int kPassword = 24;  // 20 bytes, NUL-terminated
inline constexpr int kLocalIp = 44;   // addresses in network order; all ones: none
inline constexpr int kRemoteIp = 48;
inline constexpr int kNetmask = 52;
inline constexpr int kBaudRate = 56;  // bit/s
inline constexpr int kLineControl = 60;
inline constexpr int kFlowControl = 61;
inline constexpr int kTextSize = 20;
inline constexpr int kAuthNames = 0;  // authentication table: 16 names, then 16 passwords
inline constexpr int kAuthPasswords = 320;
inline constexpr int kAuthEntries = 16;
static_assert(kFlowControl + 1 + 106 == kPppRecordSize);
static_assert(kAuthPasswords + kAuthEntries * kTextSize == kPppAuthTableSize);
}  // namespace ppp_record
