/*
 * Creates a numbered log file, writes bytes in full and copies a log to another path. Failures are
 * reported only through the results.
 */
#include "debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/save_file.h"

namespace {

constexpr int kMaxLogNumber = 1000000;

QByteArray Native(const QString& path) { return path.toLocal8Bit(); }

}  // namespace

LogFile CreateLogFile(const QString& folder, const QString& base) {
  LogFile log;
  for (int n = 1; n <= kMaxLogNumber; ++n) {
    log.path = folder + '/' + base + QString::number(n) + ".log";
    log.fd.Reset(::open(Native(log.path).constData(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // Only a taken name is worth the next number; a missing folder would fail the same way each
    // time. With base "log" and log1.log present, the result is log2.log.
    if (log.fd.valid() || errno != EEXIST) break;
  }
  return log;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

bool SameFile(const QString& a, const QString& b) {
  struct stat sa{}, sb{};
  // stat follows links and needs both paths to exist, so a target not yet created gives false.
  return ::stat(Native(a).constData(), &sa) == 0 && ::stat(Native(b).constData(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SaveLogCopy(const QString& log_path, const QString& target) {
  kit::UniqueFd in(::open(Native(log_path).constData(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return false;
  files::SaveFile out;
  if (!out.Open(Native(target).toStdString())) return false;
  char buf[65536];
  for (ssize_t n; (n = ::read(in.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || !out.Write(buf, size_t(n))) return false;
  }
  // Reached only after a read returned 0, so a copy that broke off is not moved into place.
  return out.Commit().has_value();
}
