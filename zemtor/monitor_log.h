// The monitor's log file: opened for appending at each write and closed again, lines ending in
// CR LF.
#pragma once

#include <QString>
#include <string>

namespace zemtor {

// Appends text with each line feed written as CR LF, flushed at once. When the file cannot be
// opened (a missing or read-only folder) or did not take the text (a full disk), the reason goes
// to *lost; with no name there is no file and no reason. Either way false: the log is a
// convenience and never interrupts polling.
bool AppendLog(const QString& path, const std::string& text, QString* lost = nullptr);

}  // namespace zemtor
