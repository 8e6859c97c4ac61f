// What Save&Restart sends, taken from the configuration dialog on the UI thread, and the apply of
// one logged-in module, which runs on the worker.
#pragma once

#include <QByteArray>
#include <vector>

#include "cfglink.h"
#include "device_record.h"

class DeviceRun;
class QWidget;

// One serial port as edited on the serial page (the first selected module's).
struct PortValues {
  SerialIOCtl ioctl;
  uint8_t fifo;
  uint8_t interface;
  bool interface_changed;  // the user chose another interface for it
};

// The ticked groups and their values.
struct ConfigValues {
  bool server = false;
  QByteArray name;
  int mode = 0;
  bool password = false;
  QByteArray new_password;
  bool ether = false;  // the addresses are in each module's new-address rows
  bool serial = false;
  std::vector<PortValues> ports;
  bool report = false;
  IPLocation location{};
};

// The serial ports whose settings the record holds whole.
int PortCount(const DeviceRecord& record);

enum class ApplyOutcome {
  kNothingSent,  // no value differed: no call, no save
  kSaved,
  kSaveFailed,   // every Set went through; the save was refused
  kRefused,      // a Set was refused: nothing later went to the module
};

// Sends the ticked groups to the module (handle logged in), then dsc_SaveAndRestart when anything
// was sent. Stops at the first refused call; each failure is shown (owner: the dialog) through
// run.OnUi. The module's IPLocation row takes the sent report values.
ApplyOutcome ApplyDeviceConfig(DeviceRun& run, QWidget* owner, const ConfigValues& values,
                               DeviceHandle handle, DeviceRecord& module);
