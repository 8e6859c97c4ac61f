// The message that every failed device operation shows, in its two forms:
//   with address:    "IP: <reply address>\n<prefix><code>\n<ErrorTextOf(code)>"
//   without address: "<prefix><code>\n<ErrorTextOf(code)>"
// with the caption "Error" and a warning icon, through ui::ShowMessage.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

class QWidget;

// The text alone, for callers and tests that need it; address in network order.
QString DeviceErrorText(std::optional<uint32_t> address, const char* prefix, int code);

// UI thread only (the message may be a modal box); owner may be null.
void ShowDeviceError(QWidget* owner, std::optional<uint32_t> address, const char* prefix, int code);
