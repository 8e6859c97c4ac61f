// The monitor's INI file, named after the program: the address history and the agent settings
// that are not typed in the dialog.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace zemtor {

constexpr int kHistorySize = 10;

struct MonitorSettings {
  QStringList history;  // non-empty "ip0" ... "ip9" of section "Main", in that order
  QString community;    // "community", the conventional read community by default
  uint16_t port = 161;  // "port", the agent's UDP port
};

// <config folder>/<program base name>.INI
QString DefaultIniPath();

MonitorSettings LoadSettings(const QString& ini_path);

// Writes the items to "ip0", "ip1", ...; keys past the list keep what they held.
void SaveHistory(const QString& ini_path, const QStringList& items);

}  // namespace zemtor
