// Saves that replace a file or add one to a folder: the modes, links and full disks they meet.
#include "files/save_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "testing/other_user.h"
#include "testing/small_tmpfs.h"

namespace {

namespace fs = std::filesystem;

class SaveFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "save-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(dir_);
  }

  static void Put(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // The names in a folder, hidden ones (a temporary file left behind) too.
  static std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }

  std::string dir_;
  mode_t old_umask_ = 022;
};

TEST_F(SaveFileTest, ReplacesWholeKeepingModeAndLinks) {
  struct Case {
    const char* what;
    const char* old_mode;  // of the file the save lands in; empty: none there
    bool through_link;
    mode_t mode_after;
  };
  const Case cases[] = {
      {"a new file", "", false, 0644},
      {"a replaced private file", "600", false, 0600},
      {"a replaced file read by the group", "640", false, 0640},
      {"a linked file", "600", true, 0600},
      {"a link to nothing yet", "", true, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/real");
    const std::string target = dir_ + "/real/file.txt";
    const std::string path = c.through_link ? dir_ + "/link.txt" : target;
    if (*c.old_mode) Put(target, "the old contents", mode_t(std::stoi(c.old_mode, nullptr, 8)));
    if (c.through_link) {
      ASSERT_EQ(::symlink("real/file.txt", path.c_str()), 0);
    }

    files::SaveFile save;
    ASSERT_TRUE(save.Open(path)) << std::strerror(errno);
    ASSERT_TRUE(save.Write("new", 3));
    ASSERT_TRUE(save.Write(" contents", 9));
    EXPECT_EQ(Read(target), *c.old_mode ? "the old contents" : "") << "nothing moves before Commit";
    EXPECT_EQ(save.Commit(), "file.txt");

    EXPECT_EQ(Read(target), "new contents");
    EXPECT_EQ(Mode(target), c.mode_after);
    if (c.through_link) {
      EXPECT_TRUE(fs::is_symlink(path)) << "the link stays";
      EXPECT_EQ(fs::read_symlink(path), "real/file.txt");
    }
    EXPECT_EQ(Names(dir_ + "/real"), std::set<std::string>{"file.txt"})
        << "no temporary file is left";
  }
}

// In a sticky folder that anyone may write to (/tmp), the kernel follows a link only when it is
// the follower's or the folder owner's, so that another user cannot plant one there that a save
// follows into the saver's own files. A save keeps to that rule whatever fs.protected_symlinks
// says on this machine, and judges each link of a chain by the folder it lies in.
TEST_F(SaveFileTest, ALinkInAStickyFolderIsFollowedOnlyWhereTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user is made with lchown, as root";
  constexpr uid_t kSaver = 0, kFolderOwner = testuser::kOther - 1, kOther = testuser::kOther;
  struct Hop {
    mode_t folder_mode;  // of the folder the link lies in, owned by kFolderOwner
    uid_t link_owner;
  };
  struct Case {
    const char* what;
    std::vector<Hop> chain;  // the saved name is the first link; the last names the file
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a sticky folder", {{01777, kOther}}, false},
      {"the saver's own link there", {{01777, kSaver}}, true},
      {"the folder owner's link there", {{01777, kFolderOwner}}, true},
      {"another user's link in a folder without the sticky bit", {{0777, kOther}}, true},
      {"another user's link in a sticky folder that only its group writes to",
       {{01770, kOther}}, true},
      {"the saver's link to another user's link in a sticky folder",
       {{0755, kSaver}, {01777, kOther}}, false},
      {"the saver's link in a sticky folder to another user's link in a plain one",
       {{01777, kSaver}, {0755, kOther}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/home");
    const std::string notes = dir_ + "/home/notes.txt";
    Put(notes, "the saver's notes", 0600);
    std::vector<std::string> links;
    for (size_t i = 0; i < c.chain.size(); ++i) {
      const std::string folder = dir_ + "/f" + std::to_string(i);
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chown(folder.c_str(), kFolderOwner, kFolderOwner), 0);
      ASSERT_EQ(::chmod(folder.c_str(), c.chain[i].folder_mode), 0);
      links.push_back(folder + "/capture.txt");
    }
    for (size_t i = 0; i < links.size(); ++i) {
      const std::string& next = i + 1 < links.size() ? links[i + 1] : notes;
      ASSERT_EQ(::symlink(next.c_str(), links[i].c_str()), 0);
      ASSERT_EQ(::lchown(links[i].c_str(), c.chain[i].link_owner, c.chain[i].link_owner), 0);
    }

    files::SaveFile save;
    const bool opened = save.Open(links[0]);
    const int error = errno;
    EXPECT_EQ(opened, c.followed) << std::strerror(error);
    if (opened) {
      ASSERT_TRUE(save.Write("a capture", 9));
      EXPECT_EQ(save.Commit(), "notes.txt");
    } else {
      EXPECT_EQ(error, EACCES);
    }
    EXPECT_EQ(Read(notes), c.followed ? "a capture" : "the saver's notes");
    EXPECT_EQ(Names(dir_ + "/home"), std::set<std::string>{"notes.txt"});
    for (size_t i = 0; i < links.size(); ++i) {
      EXPECT_EQ(fs::read_symlink(links[i]), i + 1 < links.size() ? links[i + 1] : notes);
      EXPECT_EQ(Names(dir_ + "/f" + std::to_string(i)), std::set<std::string>{"capture.txt"});
    }
  }

  // A plain name there is written as any other.
  const std::string sticky = dir_ + "/f0";
  files::SaveFile save;
  ASSERT_TRUE(save.Open(sticky + "/plain.txt")) << std::strerror(errno);
  ASSERT_TRUE(save.Write("plain", 5));
  EXPECT_EQ(save.Commit(), "plain.txt");
  EXPECT_EQ(Read(sticky + "/plain.txt"), "plain");
}

TEST_F(SaveFileTest, ANotCommittedOrRefusedSaveLeavesEverythingAsItWas) {
  const std::string path = dir_ + "/keep.txt";
  Put(path, "old", 0600);
  {
    files::SaveFile save;
    ASSERT_TRUE(save.Open(path));
    ASSERT_TRUE(save.Write("new", 3));
  }
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Names(dir_), std::set<std::string>{"keep.txt"});

  files::SaveFile save;
  fs::create_directory(dir_ + "/folder");
  EXPECT_FALSE(save.Open(dir_ + "/folder"));
  EXPECT_EQ(errno, EISDIR);
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(save.Open(dir_ + "/fifo"));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(save.Open(dir_ + "/missing/x.txt"));
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(::symlink("loop", (dir_ + "/loop").c_str()), 0);
  EXPECT_FALSE(save.Open(dir_ + "/loop"));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"keep.txt", "folder", "fifo", "loop"}));
}

// A file that its owner made read-only is replaced only by whoever may write it (as access(2)
// says), as a plain open for writing would be: not by its owner, but by root.
TEST_F(SaveFileTest, AReadOnlyFileIsReplacedOnlyByWhoMayWriteIt) {
  const bool root = ::geteuid() == 0;
  // As root the files are another user's, and that user saves in a child.
  const uid_t owner = root ? testuser::kOther : ::geteuid();
  ASSERT_EQ(::chown(dir_.c_str(), owner, owner), 0);
  // 0 when saved, else the error.
  const auto save_as_owner = [&] {
    const auto save = [](const std::string& path) {
      files::SaveFile save;
      if (!save.Open(path)) return errno;
      return save.Write("new", 3) && save.Commit() ? 0 : 254;
    };
    return root ? testuser::RunAs(owner, dir_, [&] { return save("notes.txt"); })
                : save(dir_ + "/notes.txt");
  };
  struct Case {
    mode_t mode;
    int error;
  };
  for (const Case& c : {Case{0644, 0}, Case{0444, EACCES}, Case{0400, EACCES}}) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode);
    const std::string path = dir_ + "/notes.txt";
    Put(path, "kept", c.mode);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(save_as_owner(), c.error);
    EXPECT_EQ(Read(path), c.error ? "kept" : "new");
    EXPECT_EQ(Mode(path), c.mode);
    EXPECT_EQ(Names(dir_), std::set<std::string>{"notes.txt"});
  }

  if (!root) GTEST_SKIP() << "that root may replace the file is seen as root";
  files::SaveFile save;
  ASSERT_TRUE(save.Open(dir_ + "/notes.txt")) << std::strerror(errno);
  ASSERT_TRUE(save.Write("root's", 6));
  EXPECT_EQ(save.Commit(), "notes.txt");
  EXPECT_EQ(Read(dir_ + "/notes.txt"), "root's");
  EXPECT_EQ(Mode(dir_ + "/notes.txt"), 0400);
}

// A save whose program is killed before the commit leaves nothing behind where the file system
// offers unnamed files: no temporary file stays beside the target, as large as what was written.
TEST_F(SaveFileTest, ASaveKilledBeforeItsCommitLeavesNothing) {
  const int unnamed = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed < 0) GTEST_SKIP() << "no unnamed files in " << dir_ << ": " << std::strerror(errno);
  ::close(unnamed);
  Put(dir_ + "/old.txt", "old", 0644);
  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::function<bool(files::SaveFile&)> opens[] = {
      [&](files::SaveFile& save) { return save.Open(dir_ + "/old.txt"); },
      [&](files::SaveFile& save) { return save.Open(dir_ + "/new.txt"); },
      [&](files::SaveFile& save) { return save.OpenIn(folder, "old.txt"); },
  };
  for (const auto& open : opens) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      files::SaveFile save;
      const std::string page(65536, 'x');
      if (!open(save) || !save.Write(page.data(), page.size())) ::_exit(1);
      (void)!::write(ready[1], "w", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char said = 0;
    EXPECT_EQ(::read(ready[0], &said, 1), 1) << "the child did not write";
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(Names(dir_), std::set<std::string>{"old.txt"});
    EXPECT_EQ(Read(dir_ + "/old.txt"), "old");
  }
  ::close(folder);
}

TEST_F(SaveFileTest, AFullDiskIsAnErrorAndTheOldFileStays) {
  testfs::SmallTmpfs disk;
  ASSERT_FALSE(disk.path().empty()) << disk.error();
  const std::string path = disk.path() + "/capture.txt";
  Put(path, "29 bytes of an older capture", 0600);
  ASSERT_TRUE(disk.Fill());

  files::SaveFile save;
  ASSERT_TRUE(save.Open(path)) << std::strerror(errno);
  const std::string page(8192, 'x');
  const bool written = save.Write(page.data(), page.size());
  EXPECT_FALSE(written);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(save.Commit()) << "a save whose write failed is never moved into place";
  EXPECT_EQ(Read(path), "29 bytes of an older capture");
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(Names(disk.path()), (std::set<std::string>{".fill", "capture.txt"}));
}

// A file added to a folder never replaces nor follows what is there.
TEST_F(SaveFileTest, InAFolderATakenNameIsLeftAloneAndTheNextFreeOneTaken) {
  Put(dir_ + "/a", "first", 0644);
  ASSERT_EQ(::symlink("elsewhere", (dir_ + "/a.1").c_str()), 0);
  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const char* expected : {"a.2", "a.3"}) {
    files::SaveFile save;
    ASSERT_TRUE(save.OpenIn(folder, "a"));
    ASSERT_TRUE(save.Write("next", 4));
    EXPECT_EQ(save.Commit(), expected);
    EXPECT_EQ(Read(dir_ + "/" + expected), "next");
    EXPECT_EQ(Mode(dir_ + "/" + expected), 0644);
  }
  files::SaveFile save;
  EXPECT_FALSE(save.OpenIn(folder, "../up"));
  ::close(folder);
  EXPECT_EQ(Read(dir_ + "/a"), "first");
  EXPECT_EQ(fs::read_symlink(dir_ + "/a.1"), "elsewhere");
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere"));
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"a", "a.1", "a.2", "a.3"}));
}

}  // namespace
