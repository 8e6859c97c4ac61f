#include "monitor_log.h"

#include <QFile>

namespace zemtor {

bool AppendLog(const QString& path, const std::string& text) {
  if (path.isEmpty()) return false;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  QByteArray bytes;
  bytes.reserve(qsizetype(text.size() + text.size() / 8));
  for (char c : text) {
    if (c == '\n') bytes.append('\r');
    bytes.append(c);
  }
  return file.write(bytes) == bytes.size();
}

}  // namespace zemtor
