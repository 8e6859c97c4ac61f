// Locate, Factory Default and Clear AP: every exchange on the device-run worker, messages and
// prompts on the UI thread while it waits.
#include "device_commands.h"

#include <QLabel>
#include <cstring>

#include "clear_ap_dlg.h"
#include "device_login.h"
#include "fact_def_dlg.h"
#include "loc_rep_dlg.h"
#include "manager.h"
#include "shared/device_error.h"
#include "shared/device_tables.h"
#include "shared/dotted.h"
#include "ui/message.h"
#include "upg_rep_dlg.h"

namespace {

using namespace std::chrono_literals;

// The length is bounded by the array because a name that fills it has no terminating zero.
QString NameOf(const DeviceRecord& r) {
  return QString::fromLatin1(r.module_name, qstrnlen(r.module_name, sizeof r.module_name));
}

void ForgetPassword(DeviceRecord& r) { std::memset(r.password, 0, sizeof r.password); }

void NoSelectedDevice(QWidget* owner) {
  ui::ShowMessage(owner, "No select device.", "Error", ui::Icon::Warning);
}

}  // namespace

// A device error gets a fixed text of its own. Other codes go through DeviceErrorText, with advice
// added when the code has a known description.
QString ClearApErrorText(uint32_t address, int code) {
  constexpr char kPrefix[] = "Clear user AP fail! Error code:";
  if (code == DSC_ERR_DEVICE)
    return "IP: " + DottedText(address) + '\n' + kPrefix + QString::number(code) +
           "\nPlease stop the application prior to clear it. (code: -1)";
  QString text = DeviceErrorText(address, kPrefix, code);
  // The literal must match the fallback text of ErrorTextOf letter by letter, spelling included;
  // otherwise unknown codes would get the advice too.
  if (QString::fromLatin1(ErrorTextOf(code)) != "Unknow error!") text += "\nPlease stop ap first.";
  return text;
}

// Switches locating on for the selected modules, shows the results in a modal dialog and switches
// it off again when the dialog closes.
void TFManager::MLocateClick() {
  const std::vector<int> selected = SelectedRecords();
  if (selected.empty()) {
    NoSelectedDevice(this);
    return;
  }
  if (device_run_.Running()) return;
  auto locate = [this, &selected](int on, std::vector<bool>* ok) {
    // The lambdas hold references to locals of this function, so the run has to be over before Run
    // returns.
    return device_run_.Run(this, [&](DeviceRun& run) {
      for (int index : selected) {
        DeviceRecord& r = records_[index];
        const int rc = dsc_Locate(r.handle, on);
        // One entry is added per module, failures included, so that located[i] belongs to
        // selected[i] when the report is built.
        if (ok != nullptr) ok->push_back(rc == DSC_OK);
        if (rc == DSC_OK) continue;
        run.OnUi([&] { ShowDeviceError(this, std::nullopt, "Locate server fail! Error code:", rc); });
        r.fail = 1;
      }
    });
  };
  std::vector<bool> located;
  if (!locate(1, &located)) return;
  LocRepDlg->Clear();
  for (size_t i = 0; i < located.size(); ++i) {
    const DeviceRecord& r = records_[selected[i]];
    LocRepDlg->AddRow(NameOf(r), DottedText(r.info.reply_address), located[i] ? "OK." : "Fail.");
  }
  LocRepDlg->exec();
  // The second pass passes no result vector: failures to switch off are shown as messages, not in
  // the report.
  locate(0, nullptr);
}

void TFManager::MAFactoryDefClick() {
  const std::vector<int> selected = SelectedRecords();
  if (selected.empty() || device_run_.Running()) return;
  if (SelectedShareAnOpenConsoleAddress()) return;
  if (FactDefDlg->exec() != QDialog::Accepted) return;
  // The upgrade report dialog is borrowed for this command. Its caption and run_close_handler are
  // changed here and must be set back below, also when no row was collected.
  UpgRepDlg->StaticText1->setText("Set to Factory Default Report");
  UpgRepDlg->run_close_handler = false;
  UpgRepDlg->Clear();
  struct Row {
    int index;
    const char* status;
  };
  std::vector<Row> rows;
  device_run_.Run(this, [&](DeviceRun& run) {
    for (int index : selected) {
      if (run.Stopping()) return;
      DeviceRecord& r = records_[index];
      const uint32_t address = r.info.reply_address;
      // An empty result means the user cancelled, while a code other than DSC_OK is a failed
      // login. The first ends the run, the second just marks this module as failed.
      const std::optional<int> login = LoginOnWorker(run, this, r);
      if (!login) return;  // Cancel ends the run; what was done is reported
      const char* status = "Fail.";
      if (*login != DSC_OK) {
        run.OnUi([&] { ShowDeviceError(nullptr, address, "Login fail! Error code:", *login); });
        ForgetPassword(r);
      } else {
        const int reset = dsc_SetToFactoryDefault(r.handle);
        // Saving is attempted only after a successful reset; otherwise saved repeats the reset
        // code and the first branch below reports it.
        const int saved = reset == DSC_OK ? dsc_SaveAndRestart(r.handle) : reset;
        if (reset != DSC_OK) {
          run.OnUi([&] {
            ShowDeviceError(this, std::nullopt, "Set to factory default fail! Error code:", reset);
          });
          r.fail = 1;
        } else if (saved != DSC_OK) {
          run.OnUi([&] { ShowDeviceError(this, address, "Save and restart fail! Error code:", saved); });
          ForgetPassword(r);
        } else {
          status = "OK.";
        }
        // Reached after each successful login, whether or not the reset and save worked, so the
        // session is closed before the next module.
        dsc_Logout(r.handle);
      }
      rows.push_back({index, status});
    }
  });
  if (!rows.empty()) {
    for (const Row& row : rows) {
      const DeviceRecord& r = records_[row.index];
      UpgRepDlg->AddRow(NameOf(r), DottedText(r.info.reply_address), row.status);
    }
    UpgRepDlg->exec();
  }
  UpgRepDlg->StaticText1->setText("Upgrade Report");
  UpgRepDlg->run_close_handler = true;
  // One row is enough, even if its status is "Fail."; a run cancelled before the first result
  // skips this step.
  if (!rows.empty()) MBroadcastClick();
}

void TFManager::MACleanAPClick() {
  const std::vector<int> selected = SelectedRecords();
  if (selected.empty()) {
    NoSelectedDevice(this);
    return;
  }
  if (device_run_.Running()) return;
  ClearApDlg->Clear();
  for (int index : selected) {
    const DeviceRecord& r = records_[index];
    ClearApDlg->AddRow(NameOf(r), DottedText(r.info.reply_address),
                       QString::fromLatin1(r.ap_info.name, qstrnlen(r.ap_info.name, sizeof r.ap_info.name)));
  }
  // The selection is captured by copy because ClearWork is a member of the dialog and stays set
  // after this function returns.
  ClearApDlg->ClearWork = [this, selected] {
    // Cleared at the start of each run, so a repeated run does not inherit the result of an
    // earlier one.
    restart_ = false;
    QWidget* owner = ClearApDlg;
    device_run_.Run(owner, [&](DeviceRun& run) {
      for (int index : selected) {
        if (run.Stopping()) return;
        DeviceRecord& r = records_[index];
        const uint32_t address = r.info.reply_address;
        const std::optional<int> login = LoginOnWorker(run, owner, r);
        if (!login) return;
        if (*login != DSC_OK) {
          run.OnUi([&] { ShowDeviceError(owner, address, "Login fail! Error code:", *login); });
          ForgetPassword(r);
          // Unlike the factory default command, the first failure ends the run and the remaining
          // modules are left alone. Modules already handled keep restart_ set.
          return;
        }
        const int cleared = dsc_ClearUserAP(r.handle);
        if (cleared != DSC_OK) {
          run.OnUi([&] {
            ui::ShowMessage(owner, ClearApErrorText(address, cleared), "Error", ui::Icon::Warning);
          });
          ForgetPassword(r);
          dsc_Logout(r.handle);
          return;
        }
        const int saved = dsc_SaveAndRestart(r.handle);
        if (saved != DSC_OK) {
          run.OnUi([&] { ShowDeviceError(owner, address, "Save and restart fail! Error code:", saved); });
          ForgetPassword(r);
          dsc_Logout(r.handle);
          return;
        }
        // Set before the logout because the restart has been accepted by then; a failing logout
        // must not suppress the refresh at the end.
        restart_ = true;
        const int logout = dsc_Logout(r.handle);
        if (logout != DSC_OK) {
          run.OnUi([&] { ShowDeviceError(owner, address, "Logout fail! Error code:", logout); });
          ForgetPassword(r);
          return;
        }
        // Waits a second after each module, and a false result ends the run early.
        if (!run.Pause(1000ms)) return;
      }
    });
  };
  // Both conditions count: the dialog must be accepted and at least one module must have been
  // saved and restarted in the last run.
  if (ClearApDlg->exec() == QDialog::Accepted && restart_) MBroadcastClick();
}
