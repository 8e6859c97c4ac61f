// The address combo box as a most-recent-first history of at most kHistorySize addresses.
#pragma once

#include <QStringList>

class QComboBox;

namespace zemtor {

// Files the combo's text at the top of its list. An item that begins with the text (any case)
// makes way for it; when nothing matched, the oldest past kHistorySize is dropped.
void RememberAddress(QComboBox& combo);
// The same for a text taken from the combo earlier (a request resolved it meanwhile).
void RememberAddress(QComboBox& combo, const QString& text);

QStringList HistoryItems(const QComboBox& combo);

}  // namespace zemtor
