/*
 * Keeps a combo box's item list as its own address history, newest first, with no separate store.
 */
#include "address_history.h"

#include <QComboBox>

#include "monitor_settings.h"

namespace zemtor {

void RememberAddress(QComboBox& combo) { RememberAddress(combo, combo.currentText()); }

void RememberAddress(QComboBox& combo, const QString& text) {
  if (text.isEmpty()) return;
  const int found = combo.findText(text, Qt::MatchStartsWith);  // case-insensitive prefix
  if (found == 0) return;
  // Removal comes before the insert, which would shift the found index by one.
  if (found > 0) combo.removeItem(found);
  combo.insertItem(0, text);
  if (combo.count() > kHistorySize) combo.removeItem(kHistorySize);
  combo.setCurrentIndex(0);
}

QStringList HistoryItems(const QComboBox& combo) {
  QStringList items;
  for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
  return items;
}

}  // namespace zemtor
