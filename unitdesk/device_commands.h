// Texts of the device commands that are no plain device-operation message.
#pragma once

#include <QString>
#include <cstdint>

// The message of a refused Clear AP: -1 tells to stop the AP first; a code with an error text
// adds "Please stop ap first." as a fourth line; any other code ends with "Unknow error!".
QString ClearApErrorText(uint32_t address, int code);
