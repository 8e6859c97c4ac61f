// The log files of the debug text: "<folder>/<base><n>.log" at the first free n, and the copy that
// Stop Debug Log saves where the user chooses.
#pragma once

#include <QString>

#include "common/unique_fd.h"

struct LogFile {
  kit::UniqueFd fd;  // valid when created
  QString path;      // the name it has (or the last one tried)
};

// Creates the log with O_EXCL at the first n >= 1 whose name is free, moving on past names that
// exist (files, links or anything else), so that two consoles never share or truncate a log and
// no link is followed.
LogFile CreateLogFile(const QString& folder, const QString& base);

// Writes all of the bytes; false on a failed write.
bool WriteAll(int fd, const char* data, size_t size);

// Whether two paths name one file (any spelling).
bool SameFile(const QString& a, const QString& b);

// Copies the log into target through a temporary file beside it, moved into place whole
// (files::SaveFile: a link there is followed, the replaced file's mode kept). False (target
// untouched) when it cannot be written.
bool SaveLogCopy(const QString& log_path, const QString& target);
