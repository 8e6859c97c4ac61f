/*
 * Joins prefix, code and table text into one message; the shown box takes its text from
 * DeviceErrorText, so both agree.
 */
#include "shared/device_error.h"

#include "shared/device_tables.h"
#include "shared/dotted.h"
#include "ui/message.h"

QString DeviceErrorText(std::optional<uint32_t> address, const char* prefix, int code) {
  // Code -4 gives the prefix, "-4", a line break and "User break. (code: -4)".
  QString text = QString::fromLatin1(prefix) + QString::number(code) + '\n' +
                 QString::fromLatin1(ErrorTextOf(code));
  if (address) text = "IP: " + DottedText(*address) + '\n' + text;
  return text;
}

void ShowDeviceError(QWidget* owner, std::optional<uint32_t> address, const char* prefix,
                     int code) {
  ui::ShowMessage(owner, DeviceErrorText(address, prefix, code), "Error", ui::Icon::Warning);
}
