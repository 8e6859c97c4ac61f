#include "debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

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
  return ::stat(Native(a).constData(), &sa) == 0 && ::stat(Native(b).constData(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SaveLogCopy(const QString& log_path, const QString& target) {
  kit::UniqueFd in(::open(Native(log_path).constData(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return false;
  QByteArray temp = Native(QFileInfo(target).absolutePath() + "/.tracedesk-log-XXXXXX");
  kit::UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out.valid()) return false;
  bool ok = true;
  char buf[65536];
  for (ssize_t n; ok && (n = ::read(in.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && WriteAll(out.get(), buf, size_t(n));
  }
  ok = ok && ::fchmod(out.get(), 0644) == 0 && ::fsync(out.get()) == 0;
  out.Reset();
  ok = ok && ::rename(temp.constData(), Native(target).constData()) == 0;
  if (!ok) ::unlink(temp.constData());
  return ok;
}
