// The message boxes that the terminal's parts share.
#pragma once

#include <QString>

#include "ui/message.h"

class QWidget;

namespace vxterm {

// The program's caption of its own messages.
QString AppCaption();

// String id with %1 replaced by arg, exclamation icon, OK.
ui::Answer ShowStringMessage(int id, const QString& arg = QString(),
                             ui::Buttons buttons = ui::Buttons::Ok,
                             ui::Icon icon = ui::Icon::Warning);

// The system's text of errno (as it is now) in a box with that caption; returns the code.
int ShowSystemError(const QString& caption);

// The box for a serial-port error code, captioned with the device name.
void ShowSerlineError(const QString& caption, int code);

// The box of a failed transfer, captioned "COM<port>"; code is the protocol index + 100,
// direction 0 transmit, 1 receive.
void ShowTransferResult(int port, int result, int code, int direction, QWidget* owner);

// The text ShowSerlineError shows for code (codes other than -8).
QString SerlineErrorText(int code);

}  // namespace vxterm
