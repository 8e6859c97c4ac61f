// The monitor's log file: opened for appending at each write and closed again, lines ending in
// CR LF.
#pragma once

#include <QString>
#include <string>

namespace zemtor {

// Appends text with each line feed written as CR LF. When the file cannot be opened, nothing is
// written; the log is a convenience and never interrupts polling.
bool AppendLog(const QString& path, const std::string& text);

}  // namespace zemtor
