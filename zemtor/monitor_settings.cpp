/*
 * Maps the INI file to MonitorSettings and writes the address history back, using the same
 * numbered keys both ways.
 */
#include "monitor_settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace zemtor {
namespace {

QString HistoryKey(int i) { return QStringLiteral("Main/ip%1").arg(i); }

}  // namespace

QString DefaultIniPath() {
  // The program's path is known only once the QApplication exists, so this must not be called
  // earlier.
  const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/' + base +
         QStringLiteral(".INI");
}

MonitorSettings LoadSettings(const QString& ini_path) {
  QSettings ini(ini_path, QSettings::IniFormat);
  MonitorSettings settings;
  for (int i = 0; i < kHistorySize; ++i) {
    const QString address = ini.value(HistoryKey(i)).toString();
    // Empty entries are skipped and later ones move up: with ip1 blank, ip2 becomes the second
    // item.
    if (!address.isEmpty()) settings.history << address;
  }
  settings.community = ini.value(QStringLiteral("Main/community"), QStringLiteral("public")).toString();
  bool ok = false;
  const uint port = ini.value(QStringLiteral("Main/port"), 161).toUInt(&ok);
  // Text that is no number, 0 or 70000 leaves the default of 161 in place.
  if (ok && port > 0 && port <= 0xFFFF) settings.port = uint16_t(port);
  return settings;
}

void SaveHistory(const QString& ini_path, const QStringList& items) {
  QSettings ini(ini_path, QSettings::IniFormat);
  for (int i = 0; i < items.size(); ++i) ini.setValue(HistoryKey(i), items[i]);
  ini.sync();
}

}  // namespace zemtor
