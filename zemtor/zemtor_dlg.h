// The monitor dialog: polls one agent on a timer, shows and logs its readings, latches voltage
// alarms, reads identification texts and switches the unit's outputs.
#pragma once

#include <QDialog>
#include <QSystemTrayIcon>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "agent_link.h"
#include "agent_worker.h"
#include "readings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class CZemtorDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CZemtorDlg(const QString& ini_path, QWidget* parent = nullptr);
  ~CZemtorDlg() override;

  // The commands of the buttons.
  void OnStart();
  void OnStop();
  void OnGet();
  void OnSet();
  void OnResetAlarms();
  // One poll tick, handed to the worker; nothing while stopped or while another request is still
  // in hand.
  void UpdateReadings();

  bool IsRunning() const { return running_; }
  // A request has been handed to the worker whose result has not been applied yet.
  bool Busy() const { return worker_->Busy(); }
  int PollInterval() const;
  const zemtor::Readings& CurrentReadings() const { return readings_; }

  QComboBox* AddressBox() const { return address_; }
  QLineEdit* CommunityEdit() const { return community_; }
  QLineEdit* IntervalEdit() const { return interval_; }
  QPlainTextEdit* IdentificationView() const { return identification_; }
  QPlainTextEdit* TemperatureView() const { return temperature_; }
  QPlainTextEdit* VoltageView() const { return voltage_; }
  QCheckBox* AlarmBox(int i) const { return alarms_[i]; }
  QCheckBox* SwitchBox(int i) const { return switches_[i]; }
  QCheckBox* LogCheck() const { return log_check_; }
  QLineEdit* LogFileEdit() const { return log_file_; }
  QPushButton* Button(const QString& caption) const;

  // Every way out of the dialog writes the address history.
  void done(int result) override;

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // What a request takes from the controls, copied on the UI thread.
  struct Target {
    std::string community;
    std::string peer_text;
    uint16_t port;
  };
  // The bindings of the good responses, in group order, and whether every group answered.
  struct Polled {
    std::vector<zemtor::VarBind> bindings;
    bool ok = false;
  };

  void BuildControls();
  Target CurrentTarget() const;
  // The prologue's part on the worker: the link takes the target and resolves it.
  static bool Resolve(zemtor::AgentLink& link, const Target& target);
  static Polled PollGroups(zemtor::AgentLink& link, const zemtor::ObjectGroup* groups, int count);
  void StoreReadings(const std::vector<zemtor::VarBind>& bindings);
  // Hands one tick's requests to the worker.
  void PollOnce();
  void ApplyTick(const Polled& polled);
  void ShowReadings();
  void ShowNoConnection();
  void WriteLog(const std::string& text);
  void SetLogControlsEnabled(bool enabled);
  void OnTrayNotify(QSystemTrayIcon::ActivationReason reason);

  QString ini_path_;
  uint16_t agent_port_ = 161;
  std::unique_ptr<zemtor::AgentWorker> worker_;
  zemtor::Readings readings_;
  bool running_ = false;

  QComboBox* address_ = nullptr;
  QLineEdit* community_ = nullptr;
  QLineEdit* interval_ = nullptr;
  QPlainTextEdit* identification_ = nullptr;
  QPlainTextEdit* temperature_ = nullptr;
  QPlainTextEdit* voltage_ = nullptr;
  std::array<QCheckBox*, zemtor::kAlarmCount> alarms_{};
  std::array<QCheckBox*, zemtor::kSwitchCount> switches_{};
  QCheckBox* log_check_ = nullptr;
  QLineEdit* log_file_ = nullptr;
  QLabel* log_lost_ = nullptr;  // why log lines were lost, since Start
  QTimer* timer_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
};
