// TFConfig: the configuration dialog of the modules selected in the main window. Each group of
// settings has its own "Change ..." check box; only ticked groups are sent, to every selected
// module, with the values of the first one (config_apply.cpp). The serial page is in
// config_serial.cpp, the PPP pages (never shown) in config_ppp.cpp.
#pragma once

#include <QDialog>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "config_apply.h"
#include "device_record.h"

class DeviceRun;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TPppcfgdlg;

// What the main window hands the dialog at each opening.
struct ConfigTarget {
  std::vector<DeviceRecord>* records = nullptr;  // the main table
  std::vector<int> selected;                      // record indexes of the selected rows, in order
  std::atomic<bool>* restart = nullptr;           // the main window's restart flag
  DeviceRun* run = nullptr;                       // the worker of the apply
};

// A refused check: its message and the page it names.
struct ConfigFailure {
  QString text;
  QWidget* page;
};

class TFConfig : public QDialog {
 public:
  explicit TFConfig(QWidget* parent);
  ~TFConfig() override;

  // Fills the dialog from the first selected module and picks the visible pages.
  void LoadConfigPages(const ConfigTarget& target);

  // Group handlers.
  void OnServerChk();
  void PasswordCheckBoxClick();
  void EtherCheckBoxClick();
  void UpdateIPEditState();
  void IPconfigComboBoxChange();
  void ReportCheckBoxClick();
  void UdpportEditChange();
  void RepTimeEditChange();
  // A page change: false (the message shown, the failing page active) when a ticked group fails.
  bool ConfigPageChanging();
  bool AdvPageControlChanging();
  void BitBtn1Click();  // Save&Restart
  void BitBtn2Click();  // Cancel
  void reject() override;  // also Escape and the close box: the password edits are emptied

  // Every ticked group's checks in order (password, Ethernet, report, serial): the first failure.
  std::optional<ConfigFailure> ValidateGroups() const;
  // The ticked groups and their values, for the apply.
  ConfigValues Values() const;
  // The record's new-address row of the shown interface, from the Ethernet group.
  void AssignSaveAllAddresses(int record_index);

  // Serial page.
  void FillSerialPage();
  void ShowPortSettings(int port);
  void SerialChkBoxClick();
  void CfgListViewClick();
  void SpeedChange();
  void ParityChange();
  void DatabitChange();
  void StopbitChange();
  void FlowctrlChange();
  void FifoChange();
  void PortTypeChange();

  // PPP pages.
  void FillPppPages();
  void LoadPppPages();
  void PPPCheckBoxClick();
  void PPPListViewDblClick();
  void AuthModifyClick();
  void ListView1Click();
  void RUserNameEditChange();
  void RPassEditChange();

  // The working copy (one record per main-table record) and the record the pages show.
  std::vector<DeviceRecord>& Working() { return working_; }
  int FirstSelected() const { return target_.selected.empty() ? -1 : target_.selected.front(); }
  int LastSelected() const { return last_selected_; }
  bool CloseFlag() const { return close_flag_ != 0; }
  // The interface the Ethernet and report groups show and send: the first whose entry has a
  // non-zero second field, else the first.
  static int ShownInterface(const DeviceRecord& record);

  QTabWidget* ConfigPage;
  QWidget* TabServer;
  QWidget* TabSerial;
  QWidget* TabAdv;
  QWidget* TabPpp;
  QWidget* AuthTab;
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;

  QCheckBox* ServerChkBox;
  QLabel* ServerStatic;
  QLineEdit* Servername;
  QLabel* Mode_static_text;
  QComboBox* ModeSelectBox;
  QCheckBox* PasswordCheckBox;
  QLabel* PasswordStaticText;
  QLineEdit* PasswordEdit;
  QLabel* ConfirmStaticText;
  QLineEdit* ConfirmEdit;
  QCheckBox* EtherCheckBox;
  QLabel* IPStaticText;
  QLabel* NetmaskStaticText;
  QLabel* GatewayStaticText;
  QLabel* IPconfigStaticText;
  QLineEdit* IPEditItem;
  QLineEdit* NetmaskEditItem;
  QLineEdit* GatewayEditItem;
  QComboBox* IPconfigComboBox;

  QTabWidget* AdvPageControl;
  QWidget* ReportTabSheet;
  QCheckBox* ReportCheckBox;
  QLabel* HostipStaticText;
  QLabel* UdpportStaticText;
  QLabel* RepTimeStaticText;
  QLineEdit* HostipEdit;
  QLineEdit* UdpportEdit;
  QLineEdit* RepTimeEdit;

  QCheckBox* SerialChkBox;
  QComboBox* PortType;
  QComboBox* Speed;
  QComboBox* Flowctrl;
  QComboBox* Fifo;
  QComboBox* Databit;
  QComboBox* Parity;
  QComboBox* Stopbit;
  QLabel* TypeStatic;
  QLabel* SpeedStatic;
  QLabel* FlowStatic;
  QLabel* FifoStatic;
  QLabel* DataStatic;
  QLabel* ParityStatic;
  QLabel* StopStatic;
  QTreeWidget* CfgListView;

  QCheckBox* PPPCheckBox;
  QTreeWidget* PPPListView;
  QCheckBox* AuthModify;
  QLabel* NameStatic;
  QLabel* PPassStatic;
  QLineEdit* RUserNameEdit;
  QLineEdit* RPassEdit;
  QTreeWidget* ListView1;
  TPppcfgdlg* Pppcfgdlg;

 private:
  QWidget* BuildServerPage();
  QWidget* BuildSerialPage();
  QWidget* BuildAdvPage();
  QWidget* BuildPppPage();
  QWidget* BuildAuthPage();
  void closeEvent(QCloseEvent* event) override;  // FormClose
  void ShowFailure(const ConfigFailure& failure);
  DeviceRecord& FirstWorking() { return working_.at(FirstSelected()); }
  const DeviceRecord& FirstWorking() const { return working_.at(FirstSelected()); }
  const DeviceRecord& FirstMain() const { return target_.records->at(FirstSelected()); }
  // The checks of the serial group: a changed port whose rate is in no row.
  std::optional<ConfigFailure> ValidateSerial() const;
  void ClearPasswords();
  // Serial page: the selected port rows, and a list change written to each of them.
  std::vector<int> SelectedPorts() const;
  bool LastPortSelected() const;
  void ApplyToSelectedPorts(int column, const char* text, void (*write)(DeviceRecord&, int, int),
                            int value);
  QString ShowAuthEntry(int entry);

  ConfigTarget target_;
  std::vector<DeviceRecord> working_;
  // Remembered item indexes of the serial page: interface, speed, parity, data bits, stop bits,
  // flow control, FIFO.
  std::array<uint8_t, 7> remembered_{};
  uint8_t selected_port_ = 0;
  uint8_t close_flag_ = 1;
  uint8_t changed_ = 0;
  int last_selected_ = -1;
  int auth_entry_ = 0;
  bool loading_ = false;  // the dialog itself changes pages and fields
};
