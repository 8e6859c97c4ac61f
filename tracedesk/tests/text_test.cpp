// The debug text's line handling and the log files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>

#include "debug_channel.h"
#include "debug_log.h"

namespace {

// Taking a std::string keeps the length with the bytes, so a NUL inside a test text reaches the
// function.
std::string Log(const std::string& s) {
  return LogBytesOf(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
QString Memo(const std::string& s) {
  return MemoTextOf(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(DebugText, LinesEndInCrLfInTheLogAndOneBreakInTheMemo) {
  EXPECT_EQ(Log("abc\ndef"), "abc\r\ndef");
  EXPECT_EQ(Log("gh\n"), "gh\r\n");
  EXPECT_EQ(Log("a\r\nb"), "a\r\r\nb");  // the log keeps the module's own CR
  EXPECT_EQ(Memo("a\r\nb"), "a\nb");
  // The explicit length is needed: built from the bare literal, the string would end at its NUL
  // after "ab".
  EXPECT_EQ(Memo(std::string("ab\0cd\n", 6)), "abcd\n");  // a NUL is not shown, the rest is
  EXPECT_EQ(Log(std::string("ab\0cd", 5)), std::string("ab\0cd", 5));
  // Every byte is one Latin-1 character, never markup.
  EXPECT_EQ(Memo("<b>\xe9</b>"), QString::fromLatin1("<b>\xe9</b>"));
}

// Each test gets its own temporary folder, removed afterwards, so the numbering starts at 1 again.
class LogFiles : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return dir_.path() + '/' + name; }
  // The content "old" lets a test see whether an existing file was overwritten.
  void Touch(const QString& name) {
    QFile f(Path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  QTemporaryDir dir_;
};

TEST_F(LogFiles, TakeTheFirstFreeNumber) {
  Touch("TVN1.log");
  Touch("TVN2.log");
  // Numbers 1 and 2 are taken, so this log gets 3; the second call finds 3 taken too.
  LogFile log = CreateLogFile(dir_.path(), "TVN");
  ASSERT_TRUE(log.fd.valid());
  EXPECT_EQ(log.path, Path("TVN3.log"));
  // Two consoles in one folder never share a log.
  LogFile second = CreateLogFile(dir_.path(), "TVN");
  EXPECT_EQ(second.path, Path("TVN4.log"));
  QFile first(Path("TVN1.log"));
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  EXPECT_EQ(first.readAll(), "old") << "an existing log is never truncated";
}

TEST_F(LogFiles, ALinkIsNeverFollowed) {
  Touch("target");
  ASSERT_EQ(::symlink(Path("target").toLocal8Bit().constData(),
                      Path("TVN1.log").toLocal8Bit().constData()), 0);
  // This link points at nothing. A check that follows links would call the name free, and opening
  // it would create "nowhere"; the link itself has to count as taken.
  ASSERT_EQ(::symlink(Path("nowhere").toLocal8Bit().constData(),
                      Path("TVN2.log").toLocal8Bit().constData()), 0);
  LogFile log = CreateLogFile(dir_.path(), "TVN");
  EXPECT_EQ(log.path, Path("TVN3.log"));
  EXPECT_FALSE(QFile::exists(Path("nowhere")));
  QFile target(Path("target"));
  ASSERT_TRUE(target.open(QIODevice::ReadOnly));
  EXPECT_EQ(target.readAll(), "old");
}

TEST_F(LogFiles, AFolderThatCannotBeWrittenGivesNoLog) {
  LogFile log = CreateLogFile(Path("missing"), "TVN");
  EXPECT_FALSE(log.fd.valid());
  // The path is filled in even on failure, because MStartLogClick shows it in its message.
  EXPECT_EQ(log.path, Path("missing/TVN1.log"));
}

TEST_F(LogFiles, SavedCopyReplacesTheTargetWholeAndSameFileSeesSpellings) {
  LogFile log = CreateLogFile(dir_.path(), "TVN");
  ASSERT_TRUE(WriteAll(log.fd.get(), "line\r\n", 6));
  Touch("saved.log");
  ASSERT_TRUE(SaveLogCopy(log.path, Path("saved.log")));
  QFile saved(Path("saved.log"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "line\r\n");
  // The two paths differ as text but name one file, which a plain string comparison would miss.
  EXPECT_TRUE(SameFile(log.path, dir_.path() + "/./TVN1.log"));
  EXPECT_FALSE(SameFile(log.path, Path("saved.log")));
  EXPECT_FALSE(SaveLogCopy(log.path, Path("missing/x.log")));
  // Hidden files are counted as well, so a leftover temporary file would show; the two expected
  // are TVN1.log and saved.log.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
      << "no temporary file is left";
}

// A private file stays private, and a link keeps pointing at the file that got the copy.
TEST_F(LogFiles, ASavedCopyKeepsTheTargetsModeAndItsLink) {
  LogFile log = CreateLogFile(dir_.path(), "TVN");
  ASSERT_TRUE(WriteAll(log.fd.get(), "line\r\n", 6));
  Touch("private.log");
  ASSERT_TRUE(QFile::setPermissions(Path("private.log"), QFile::ReadOwner | QFile::WriteOwner));
  // Gives the permission bits alone. A failed stat gives 0, which cannot pass for 0600.
  auto mode = [this] {
    struct stat st{};
    return ::stat(Path("private.log").toLocal8Bit().constData(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  ASSERT_TRUE(SaveLogCopy(log.path, Path("private.log")));
  EXPECT_EQ(mode(), 0600u);

  ASSERT_TRUE(WriteAll(log.fd.get(), "more\r\n", 6));
  // A relative link target is resolved from the link's own folder, so this reaches private.log
  // beside it.
  ASSERT_EQ(::symlink("private.log", Path("link.log").toLocal8Bit().constData()), 0);
  ASSERT_TRUE(SaveLogCopy(log.path, Path("link.log")));
  EXPECT_TRUE(QFileInfo(Path("link.log")).isSymLink());
  QFile saved(Path("private.log"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll().toStdString(), "line\r\nmore\r\n");
  EXPECT_EQ(mode(), 0600u);
}

}  // namespace
