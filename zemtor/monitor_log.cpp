#include "monitor_log.h"

#include <QFile>

namespace zemtor {

bool AppendLog(const QString& path, const std::string& text, QString* lost) {
  if (path.isEmpty()) return false;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    if (lost) *lost = file.errorString();
    return false;
  }
  QByteArray bytes;
  bytes.reserve(qsizetype(text.size() + text.size() / 8));
  for (char c : text) {
    if (c == '\n') bytes.append('\r');
    bytes.append(c);
  }
  // The write only fills QFile's buffer: the flush is where a full disk shows.
  bool written = file.write(bytes) == bytes.size() && file.flush();
  file.close();
  written = written && file.error() == QFileDevice::NoError;
  if (!written && lost) *lost = file.errorString();
  return written;
}

}  // namespace zemtor
