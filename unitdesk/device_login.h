// The login rule of the device commands, for a worker: a module without a password gets an empty
// cached password; one with a password and none cached is prompted first (TPasswordDlg on the UI
// thread, the worker waiting); then dsc_Login with the cached password.
#pragma once

#include <optional>

#include "device_record.h"

class DeviceRun;
class QWidget;

// The library's result, or nothing when the prompt was cancelled (or the window has gone).
std::optional<int> LoginOnWorker(DeviceRun& run, QWidget* parent, DeviceRecord& record);
