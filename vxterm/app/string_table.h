// The program's texts by their string numbers, as the messages and lists refer to them.
#pragma once

#include <QString>

namespace vxterm {

// The text of string id, or an empty text for a number that has none.
QString StringOf(int id);

// Texts of the settings' indexes (baud 0..19, parity 0..4, data bits 0..3, stop bits 0..1,
// terminal type 0..2); "?" outside the table.
QString BaudText(int index);
QString ParityText(int index);
QString DataBitsText(int index);
QString StopBitsText(int index);
QString TermTypeText(int type);

}  // namespace vxterm
