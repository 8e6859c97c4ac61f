/*
 * Turns codes, table values and raw module bytes into the texts the console shows. Error messages
 * are composed by ConsoleErrorText and shown through ShowConsoleMessage, which sets the caption
 * and icon for both kinds of message.
 */
#include "console_tables.h"

#include <cstring>

#include "shared/dotted.h"
#include "ui/message.h"

const char* ConsoleErrorTextOf(int code) {
  switch (code) {
    case -1:
      return "TVN firmware error. (code: -1)";
    case -10:
      return "Over 255 TVNs in the same network. (code: -10)";
    default:
      return ErrorTextOf(code);
  }
}

// Code -10 with the prefix "Attach fail! Error code: " gives "Attach fail! Error code: -10" and
// the text for -10 on the next line; an address adds a line on top.
QString ConsoleErrorText(std::optional<uint32_t> address, const char* prefix, int code) {
  QString text = QString::fromLatin1(prefix) + QString::number(code) + '\n' +
                 QString::fromLatin1(ConsoleErrorTextOf(code));
  if (address) text = "IP: " + DottedText(*address) + '\n' + text;
  return text;
}

void ShowConsoleError(std::optional<uint32_t> address, const char* prefix, int code) {
  ShowConsoleMessage(ConsoleErrorText(address, prefix, code));
}

void ShowConsoleMessage(const QString& text) {
  ui::ShowMessage(nullptr, text, "Error", ui::Icon::Error);
}

QString ValueText(std::span<const SettingRow> table, int32_t value) {
  const SettingRow* row = FindByValue(table, value);
  return row != nullptr ? QString::fromLatin1(row->text) : QString::number(value);
}

QString InterfaceText(uint16_t model_code, uint8_t interface) {
  const SettingRow* row = FindByValue(InterfaceTable, interface);
  // Tested before the model, so an unknown value shows as its number on kTtlModel too.
  if (row == nullptr) return QString::number(interface);
  return model_code == kTtlModel ? QString("Serial(TTL)") : QString::fromLatin1(row->text);
}

QString ModuleText(const char* bytes, size_t size) {
  // qstrnlen stops at size, so an array filled to its last byte needs no NUL.
  return QString::fromLatin1(bytes, qsizetype(qstrnlen(bytes, size)));
}
