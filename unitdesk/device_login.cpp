/*
 * Brings the record's cached password into the state the login needs, asking on the UI thread only
 * where one is missing, then logs in.
 */
#include "device_login.h"

#include <cstring>

#include "device_run.h"
#include "password_dlg.h"

std::optional<int> LoginOnWorker(DeviceRun& run, QWidget* parent, DeviceRecord& record) {
  if (!record.HasPassword()) {
    std::memset(record.password, 0, sizeof record.password);
  } else if (record.password[0] == '\0') {
    bool entered = false;
    if (!run.OnUi([&] { entered = AskDevicePassword(parent, record); }) || !entered)
      return std::nullopt;
  }
  return dsc_Login(record.handle, record.password);
}
