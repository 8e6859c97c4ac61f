// How the console's copy of the device tables differs from the device manager's: two error texts
// name the module by its old name, model 0xC109 shows its ports as "Serial(TTL)", and the
// operating mode is shown with two literal texts. Its messages carry an error icon, and their
// prefixes end in "Error code: " with a blank.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>

#include "shared/device_tables.h"

inline constexpr uint16_t kTtlModel = 0xC109;

// ErrorTextOf with the console's rows -1 and -10.
const char* ConsoleErrorTextOf(int code);

// "IP: <address>\n<prefix><code>\n<text>" with an address, "<prefix><code>\n<text>" without.
QString ConsoleErrorText(std::optional<uint32_t> address, const char* prefix, int code);
// The message box of a failed device operation: no owner, caption "Error", error icon. UI thread.
void ShowConsoleError(std::optional<uint32_t> address, const char* prefix, int code);
// A fixed text with the same caption and icon. UI thread.
void ShowConsoleMessage(const QString& text);

// The text of the first row whose value equals value; a value in no row shows as its decimal
// number.
QString ValueText(std::span<const SettingRow> table, int32_t value);
// The serial interface of a port; "Serial(TTL)" in place of a known row on model 0xC109.
QString InterfaceText(uint16_t model_code, uint8_t interface);

// Module bytes as text: each byte one Latin-1 character, up to the first NUL.
QString ModuleText(const char* bytes, size_t size);
template <size_t N>
QString ModuleText(const char (&bytes)[N]) {
  return ModuleText(bytes, N);
}
