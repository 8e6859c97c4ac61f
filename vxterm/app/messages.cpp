/*
 * Shows message boxes whose text comes from the string table, errno or a serial-port error code.
 */
#include "messages.h"

#include <cerrno>
#include <cstring>

#include "string_table.h"

namespace vxterm {

QString AppCaption() { return QStringLiteral("vxterm"); }

ui::Answer ShowStringMessage(int id, const QString& arg, ui::Buttons buttons, ui::Icon icon) {
  QString text = StringOf(id);
  if (text.contains("%1")) text.replace("%1", arg);
  return ui::ShowMessage(nullptr, text, AppCaption(), icon, buttons);
}

int ShowSystemError(const QString& caption) {
  // errno is copied first, because the calls below may change it; the caller gets the code that
  // was shown.
  int code = errno;
  ui::ShowMessage(nullptr, QString::fromLocal8Bit(std::strerror(code)), caption, ui::Icon::Warning);
  return code;
}

QString SerlineErrorText(int code) {
  switch (code) {
    case -1: return "No such port or port is not opened in advance";
    case -2: return "The board is not the VRAX compatible intelligend board";
    case -4: return "No data to read or no buffer to write";
    case -5: return "No such port or port is occupied by other program";
    case -6: return "Can't Set by H/W Flowctrl";
    case -7: return "Bad parameter";
    default: return QString("Unknown Error:%1").arg(code);
  }
}

void ShowSerlineError(const QString& caption, int code) {
  // For -8 the text comes from errno, so nothing that can change errno may run between the failure
  // and this call.
  if (code == -8) {
    ShowSystemError(caption);
    return;
  }
  ui::ShowMessage(nullptr, SerlineErrorText(code), caption, ui::Icon::Information);
}

}  // namespace vxterm
