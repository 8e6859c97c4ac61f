// Save&Restart of the configuration dialog: the ticked groups go to every selected module, one
// after the other, on a worker (the dialog stays painted and takes no input meanwhile). A module's
// run stops at its first refused call, so that nothing half-applied is ever saved.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "config_apply.h"
#include "config_dlg.h"
#include "config_fields.h"
#include "device_login.h"
#include "device_run.h"
#include "shared/device_error.h"
#include "shared/device_tables.h"

namespace {

using namespace std::chrono_literals;

}  // namespace

// The shortest of the three arrays sets the count, so one index is valid in all of them: sizes 4,
// 4 and 2 give 2.
int PortCount(const DeviceRecord& r) {
  return static_cast<int>(std::min({r.serial.size(), r.fifo.size(), r.serial_interfaces.size()}));
}

// The groups go out in a fixed order: name and mode, password, addresses, serial ports, report.
// The first refusal leaves the apply lambda with false, and the method returns before the save.
ApplyOutcome ApplyDeviceConfig(DeviceRun& run, QWidget* owner, const ConfigValues& values,
                               DeviceHandle handle, DeviceRecord& module) {
  bool changed = false;
  // One call: false (shown on the UI thread) when the module refused it.
  auto sent = [&](int rc, const char* prefix) {
    changed = true;
    if (rc == DSC_OK) return true;
    run.OnUi([&] { ShowDeviceError(owner, module.info.reply_address, prefix, rc); });
    return false;
  };
  auto apply = [&] {
    if (values.server) {
      // The name goes out only when it differs from the module's own; the && skips the call
      // otherwise.
      if (std::strncmp(values.name.constData(), module.module_name, sizeof module.module_name) != 0 &&
          !sent(dsc_SetName(handle, values.name.constData()), "Set srver name fail! Error code:"))
        return false;
      if (values.mode != module.environment_mode &&
          !sent(dsc_SetSDKDevFlag(handle, values.mode), "Set Environment fail! Error code: "))
        return false;
    }
    // A ticked password is sent without a comparison, and so are the address and report groups.
    if (values.password &&
        !sent(dsc_SetPassword(handle, values.new_password.constData()),
              "Set password fail! Error code:"))
      return false;
    const size_t l = static_cast<size_t>(TFConfig::ShownInterface(module));
    // ShownInterface gives 0 even for a record without interfaces, so the index is tested before
    // use.
    if (values.ether && l < module.interfaces.size() && l < module.new_addresses.size()) {
      const int index = module.interfaces[l].if_index;
      const NewAddressRow& row = module.new_addresses[l];
      // Only the static setting, 0, carries addresses, and they precede the SetIPConfig call; any
      // other value sends just the setting itself.
      if (row.ip_config == 0 &&
          (!sent(dsc_SetIP(handle, index, row.ip), "Set IP address fail! Error code:") ||
           !sent(dsc_SetNetmask(handle, index, row.netmask), "Set netmask fail! Error code:") ||
           !sent(dsc_SetGateway(handle, index, row.gateway), "Set gateway fail! Error code:")))
        return false;
      if (!sent(dsc_SetIPConfig(handle, index, row.ip_config), "Set IPConfig fail! Error code:"))
        return false;
    }
    if (values.serial) {
      // values.ports describes the first selected module. If it lists 8 ports and this module has
      // 2, the loop stops after 2.
      const size_t ports = std::min(static_cast<size_t>(PortCount(module)), values.ports.size());
      for (size_t t = 0; t < ports; ++t) {
        const PortValues& edited = values.ports[t];
        const SerialIOCtl& own = module.serial[t];
        // The module is given the row's ordinal instead of the rate, and its ports count from 1,
        // so t = 0 goes out as port 1.
        const SettingRow* baud = FindByValue(BaudTable, static_cast<int32_t>(edited.ioctl.baud_rate));
        // A rate in no row cannot be sent; the checks refused it on a port the user changed.
        if (baud != nullptr &&
            (own.line_control != edited.ioctl.line_control ||
             own.flow_control != edited.ioctl.flow_control ||
             own.baud_rate != edited.ioctl.baud_rate) &&
            !sent(dsc_SetSerialIOCtl(handle, static_cast<int>(t + 1), baud->ordinal,
                                     edited.ioctl.line_control, edited.ioctl.flow_control),
                  "Set serial IOCtl fail! Error code:"))
          return false;
        if (module.fifo[t] != edited.fifo &&
            !sent(dsc_SetSerialFIFO(handle, static_cast<int>(t + 1), edited.fifo),
                  "Set serial FIFO fail! Error code:"))
          return false;
        // Both tests are needed: without interface_changed, a module whose interface differs from
        // the first one's would be switched although the user left that field alone.
        if (edited.interface_changed && module.serial_interfaces[t] != edited.interface &&
            !sent(dsc_SetSerialInterface(handle, static_cast<int>(t + 1), edited.interface),
                  "Set serial interface fail! Error code:"))
          return false;
      }
    }
    if (values.report && l < module.interfaces.size() && l < module.ip_report.size()) {
      IPLocation& row = module.ip_report[l];
      row = values.location;
      if (!sent(dsc_SetIPLocation(handle, module.interfaces[l].if_index, &row),
                "Set IP location fail! Error code:"))
        return false;
    }
    return true;
  };
  if (!apply()) return ApplyOutcome::kRefused;
  // Without a Set call there is nothing to save, and the module is spared a restart.
  if (!changed) return ApplyOutcome::kNothingSent;
  const int rc = dsc_SaveAndRestart(handle);
  if (rc == DSC_OK) return ApplyOutcome::kSaved;
  run.OnUi([&] {
    ShowDeviceError(owner, module.info.reply_address, "Save and restart fail! Error code:", rc);
  });
  return ApplyOutcome::kSaveFailed;
}

// Copies the widgets' state into a plain value on the UI thread, so the worker's apply does not
// read them.
ConfigValues TFConfig::Values() const {
  ConfigValues v;
  v.server = ServerChkBox->isChecked();
  v.name = Servername->text().toLatin1();
  v.mode = ModeSelectBox->currentIndex();
  v.password = PasswordCheckBox->isChecked();
  v.new_password = PasswordEdit->text().toLatin1();
  v.ether = EtherCheckBox->isChecked();
  v.serial = SerialChkBox->isChecked();
  const DeviceRecord& edited = FirstWorking();
  const DeviceRecord& first = FirstMain();
  for (size_t t = 0; t < static_cast<size_t>(std::min(PortCount(edited), PortCount(first))); ++t)
    v.ports.push_back({edited.serial[t], edited.fifo[t], edited.serial_interfaces[t],
                       edited.serial_interfaces[t] != first.serial_interfaces[t]});
  v.report = ReportCheckBox->isChecked();
  PutLatin1Field(v.location.host, sizeof v.location.host, HostipEdit->text());
  // An empty field reads as 0. The change handlers clear numbers from 65536 up, so the cast to 16
  // bits loses nothing.
  v.location.port = static_cast<uint16_t>(std::atol(UdpportEdit->text().toLatin1().constData()));
  v.location.period = static_cast<uint16_t>(std::atol(RepTimeEdit->text().toLatin1().constData()));
  return v;
}

void TFConfig::BitBtn1Click() {
  if (std::optional<ConfigFailure> failure = ValidateGroups()) {
    ShowFailure(*failure);
    close_flag_ = 0;
    return;
  }
  close_flag_ = 1;
  std::vector<DeviceRecord>& records = *target_.records;
  // Each selected module gets the same address row. ValidateGroups refuses a static address for
  // more than one module, so several modules share just the IP Config choice.
  for (int index : target_.selected) AssignSaveAllAddresses(index);
  const ConfigValues values = Values();
  const bool alone = target_.selected.size() == 1;
  bool cancelled = false;
  // Lowered first so that it reflects this run's saves alone.
  target_.restart->store(false);
  const bool ran = target_.run->Run(this, [&](DeviceRun& run) {
    for (int index : target_.selected) {
      if (run.Stopping()) return;
      DeviceRecord& r = records[index];
      std::optional<int> login = LoginOnWorker(run, this, r);
      if (!login) {
        // An empty login result is treated by selection: a single module cancels the run and
        // leaves the dialog open, while one of several is marked as failed and passed over.
        if (alone) {
          cancelled = true;
          return;
        }
        r.fail = 1;
        continue;
      }
      if (*login != DSC_OK) {
        run.OnUi([&] { ShowDeviceError(this, r.info.reply_address, "Login fail! Error code:", *login); });
        std::memset(r.password, 0, sizeof r.password);
        continue;
      }
      const ApplyOutcome applied = ApplyDeviceConfig(run, this, values, r.handle, r);
      // A module that was asked to save may restart: the next search waits for it.
      if (applied == ApplyOutcome::kSaved || applied == ApplyOutcome::kSaveFailed)
        target_.restart->store(true);
      if (applied == ApplyOutcome::kSaveFailed || applied == ApplyOutcome::kRefused) r.fail = 1;
      // Logout follows every outcome of the apply, a refusal included.
      const int rc = dsc_Logout(r.handle);
      if (rc != DSC_OK)
        run.OnUi([&] { ShowDeviceError(this, r.info.reply_address, "Logout fail! Error code:", rc); });
      run.Pause(1000ms);
    }
  });
  if (!ran || cancelled) {
    close_flag_ = 0;
    return;
  }
  // Modules that refused a setting or the save do not keep the dialog open; r.fail in their
  // records marks them.
  ClearPasswords();
  accept();
}
