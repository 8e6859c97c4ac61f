// The debug console command with a stand-in console program that records its arguments: which
// program runs, with which arguments, in which process group; the open-console slots and their
// limits; the neighbour entry and host route around a console of a module found by broadcast; and
// the consoles' end, seen by their waiters.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "console_process.h"
#include "ip_search_dlg.h"
#include "search_fixture.h"

using testnet::InsideAddress;
using testnet::OutsideAddress;
namespace fs = std::filesystem;

namespace {

// A directory of the test's own, removed at its end, and a PATH of the test's choosing.
class ScratchDir {
 public:
  // mkdtemp replaces the X characters in the buffer it is given, so the pattern has to be a
  // writable string. The name is unique, which keeps tests that run side by side apart.
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "unitdesk-console-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // The overload with an error code does not report a failed removal by throwing, which would end
  // the program if it left a destructor.
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class ConsoleTest : public SearchFixture {
 protected:
  void SetUp() override {
    SearchFixture::SetUp();
    const char* path = std::getenv("PATH");
    // An unset PATH is remembered as an empty string and is put back as such.
    old_path_ = path != nullptr ? path : "";
    fs::create_directory(dir_.path() / "bin");
    ::setenv("STANDIN_LOG", (dir_.path() / "argv").c_str(), 1);
  }
  // The manager goes first, so that its waiters are no longer watching when the consoles are ended
  // here. The consoles are children of this process: waitpid takes their exit status, so none
  // stays behind as a zombie. The base fixture is taken down last.
  void TearDown() override {
    manager_.reset();  // its waiters stop; the consoles run on
    for (pid_t pid : started_) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("STANDIN_LOG");
    SearchFixture::TearDown();
  }

  // The stand-in as "tracedesk" in dir, and PATH = prefix + the standard directories.
  void Install(const fs::path& dir) {
    fs::copy_file(STANDIN_PROGRAM, dir / kConsoleProgram, fs::copy_options::overwrite_existing);
  }
  // The prefix has to end with a colon, or its last directory runs together with /usr/sbin. An
  // empty prefix leaves just the standard directories.
  void SetPath(const std::string& prefix) {
    ::setenv("PATH", (prefix + "/usr/sbin:/usr/bin:/sbin:/bin").c_str(), 1);
  }

  // A failed ASSERT leaves only this helper; the calling test goes on.
  void FindAll() {
    manager_->MBroadcastClick();
    ASSERT_TRUE(manager_->SearchDone());
  }
  void Select(std::initializer_list<int> rows) {
    list()->clearSelection();
    for (int row : rows) list()->topLevelItem(row)->setSelected(true);
  }
  // The slots are kept by record index, not by row. The index is stored in the first column's user
  // data.
  int RecordIndex(int row) const { return list()->topLevelItem(row)->data(0, Qt::UserRole).toInt(); }

  // The consoles started since the last call, by the pids of their slots.
  pid_t Started(int row) {
    const pid_t pid = manager_->Consoles().PidOf(RecordIndex(row));
    // PidOf gives -1 for a record without a console. It must not get into started_: kill(-1,
    // SIGTERM) in TearDown would signal every process the user may signal.
    if (pid > 0) started_.push_back(pid);
    return pid;
  }
  // What the stand-in with that pid wrote: its arguments, then pgid= and pid= lines.
  std::vector<std::string> Recorded(pid_t pid) {
    const fs::path file = dir_.path() / ("argv." + std::to_string(pid));
    for (int i = 0; i < 500 && !fs::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Ends a console as its user would, and waits until its waiter has taken the end over.
  void EndConsole(pid_t pid) {
    ::kill(pid, SIGTERM);
    // Forgotten here, so that TearDown does not signal a pid that has been reaped and may belong
    // to another process by then.
    std::erase(started_, pid);
    // Gives up after about 5 seconds. Events are processed in each turn, as this loop would
    // otherwise block whatever the manager handles in the GUI thread.
    for (int i = 0; i < 500 && IsOpen(pid); ++i) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Goes through the rows of the list, so it finds a console only while its module is still
  // listed.
  bool IsOpen(pid_t pid) const {
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
      if (manager_->Consoles().PidOf(RecordIndex(i)) == pid) return true;
    return false;
  }
  // Runs the timer's function by hand, so that the colour is brought up to date now and the test
  // need not wait for the timer.
  bool Red(int row) {
    manager_->BrdTimerFunc();
    return list()->topLevelItem(row)->foreground(0).color() == Qt::red;
  }
  // The query runs on the PC side of the test network and only for the interface pc0.
  std::string Neigh(uint32_t ip) const {
    return net_.Ip(testnet::Side::kPc, "-4 neigh show " + testnet::Dotted(ip) + " dev pc0").output;
  }
  std::string Routes(uint32_t ip) const {
    return net_.Ip(testnet::Side::kPc, "-4 route show " + testnet::Dotted(ip)).output;
  }

  ScratchDir dir_;
  std::string old_path_;
  std::vector<pid_t> started_;
};

// The program's own directory comes before PATH. Each step changes one thing about the candidates:
// missing, a directory, executable, then readable but not executable.
TEST(ConsoleProgram, FoundInItsOwnDirectoryThenInAbsolutePathEntriesOnly) {
  ScratchDir dir;
  for (const char* sub : {"own", "a", "b", "cwd"}) fs::create_directory(dir.path() / sub);
  auto put = [&](const char* sub, fs::perms perms) {
    const fs::path p = dir.path() / sub / kConsoleProgram;
    std::ofstream(p) << "x";
    fs::permissions(p, perms);
  };
  const auto exec = fs::perms::owner_read | fs::perms::owner_exec;
  put("b", exec);
  put("cwd", exec);
  // Directories usually have execute permission too, so a check of the permission bits alone would
  // accept this one and never reach b.
  fs::create_directory(dir.path() / "a" / kConsoleProgram);  // a directory of that name
  const std::string own = (dir.path() / "own").string();
  const std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string();
  const std::string b_program = b + "/" + kConsoleProgram;

  EXPECT_EQ(FindConsoleProgram(own, (a + ":" + b).c_str()), b_program);
  put("own", exec);
  EXPECT_EQ(FindConsoleProgram(own, (a + ":" + b).c_str()), own + "/" + kConsoleProgram);
  // Removed before it is written again: the file has no write permission, so an ordinary user
  // could not open it for writing a second time.
  fs::remove(dir.path() / "own" / kConsoleProgram);
  put("own", fs::perms::owner_read);  // not executable
  EXPECT_EQ(FindConsoleProgram(own, b.c_str()), b_program);
  EXPECT_EQ(FindConsoleProgram(own, nullptr), std::nullopt);

  // Relative and empty entries would name the current directory: passed over.
  const fs::path cwd = fs::current_path();
  // This directory holds an executable of the right name, so an empty entry or "." would find it
  // if it were followed.
  fs::current_path(dir.path() / "cwd");
  EXPECT_EQ(FindConsoleProgram(own, ":.:cwd::"), std::nullopt);
  // An empty own directory must not turn into a path relative to the current one either.
  EXPECT_EQ(FindConsoleProgram("", "."), std::nullopt);
  // The current directory belongs to the whole process and this one is about to be removed, so
  // later tests need the old one back.
  fs::current_path(cwd);
}

TEST_F(ConsoleTest, StartsTheProgramWithItsArgumentsInItsOwnGroupAndMarksTheRow) {
  Install(dir_.path() / "bin");
  SetPath((dir_.path() / "bin").string() + ":");
  const uint32_t address = InsideAddress(3);
  Add(SimModule(1, address).set(&ModuleSetup::name, "Alpha"));
  FindAll();
  Select({0});
  MessageLog log;
  manager_->MMonitorClick();
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  const pid_t pid = Started(0);
  ASSERT_GT(pid, 0);
  // The first argument is the bare program name, not the path it was found by. A pgid equal to the
  // pid means that the console leads a group of its own, so a signal to the manager's group does
  // not reach it.
  EXPECT_EQ(Recorded(pid),
            (std::vector<std::string>{"tracedesk", "-I" + testnet::Dotted(address), "-P8000", "-F1",
                                      "pgid=" + std::to_string(pid), "pid=" + std::to_string(pid)}));
  EXPECT_TRUE(Red(0));
  EXPECT_TRUE(manager_->OpenConsoles().Contains(RecordIndex(0)));

  // Searches are refused while it runs; a second start names the module.
  manager_->MBroadcastClick();
  manager_->MMonitorClick();
  EXPECT_EQ(log.Texts(), (QStringList{"Please close debug windows!",
                                      "The device monitor has opened. Server Name: Alpha"}));
  EXPECT_EQ(list()->topLevelItemCount(), 1);

  EndConsole(pid);
  EXPECT_FALSE(IsOpen(pid));
  EXPECT_FALSE(Red(0));
  EXPECT_FALSE(manager_->OpenConsoles().Any());
  log.messages.clear();
  manager_->MBroadcastClick();
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(list()->topLevelItemCount(), 1);
}

// The neighbour entry and the host route exist exactly as long as the console. EndConsole returns
// once the slot is free, and the checks follow at once, so both entries have to be gone by then.
TEST_F(ConsoleTest, ModuleFoundByBroadcastOutsideTheSubnetGetsItsEntriesWhileTheConsoleRuns) {
  Install(dir_.path() / "bin");
  SetPath((dir_.path() / "bin").string() + ":");
  const uint32_t address = OutsideAddress(7);
  Add(SimModule(1, address).set(&ModuleSetup::netmask, testnet::Ipv4(255, 255, 255, 0)));
  FindAll();
  ASSERT_EQ(list()->topLevelItemCount(), 1);
  Select({0});
  MessageLog log;
  manager_->MMonitorClick();
  const pid_t pid = Started(0);
  ASSERT_GT(pid, 0);
  EXPECT_NE(Neigh(address).find("lladdr 02:4d:53:00:00:01"), std::string::npos) << Neigh(address);
  EXPECT_NE(Routes(address).find("proto 166"), std::string::npos) << Routes(address);

  EndConsole(pid);
  // Looks for the link address only, since the kernel may still list the neighbour without one.
  EXPECT_EQ(Neigh(address).find("lladdr"), std::string::npos) << Neigh(address);
  EXPECT_EQ(Routes(address).find("proto 166"), std::string::npos) << Routes(address);
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
}

TEST_F(ConsoleTest, ModuleFoundByIpGetsNoEntries) {
  Install(dir_.path() / "bin");
  SetPath((dir_.path() / "bin").string() + ":");
  const uint32_t address = InsideAddress(8);
  Add(SimModule(1, address));
  MessageLog log;
  // Set up before the click, because the search dialog is modal and the click does not return
  // until it is closed.
  WhenModal<TIPSearchDlg>([&](TIPSearchDlg* dlg) {
    dlg->ipaddress->setText(QString::fromStdString(testnet::Dotted(address)));
    dlg->OKBtnClick();
  });
  manager_->MSearchbyIPClick();
  ASSERT_EQ(list()->topLevelItemCount(), 1);
  Select({0});
  manager_->MMonitorClick();
  const pid_t pid = Started(0);
  ASSERT_GT(pid, 0);
  // Four arguments and the two lines pgid= and pid=.
  ASSERT_EQ(Recorded(pid).size(), 6u);
  // Talking to the module can leave an ordinary neighbour entry with a link address, so the check
  // is for a permanent one and not for "lladdr".
  EXPECT_EQ(Neigh(address).find("PERMANENT"), std::string::npos) << Neigh(address);
  EXPECT_EQ(Routes(address).find("proto 166"), std::string::npos) << Routes(address);
  EndConsole(pid);
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
}

TEST_F(ConsoleTest, ProgramThatCannotStartLeavesNoEntriesAndNoSlot) {
  const uint32_t address = OutsideAddress(9);
  Add(SimModule(1, address).set(&ModuleSetup::netmask, testnet::Ipv4(255, 255, 255, 0)));
  MessageLog search_log;
  FindAll();
  Select({0});
  // Missing; then not a program; then only in the current directory, named by relative entries.
  const fs::path garbage = dir_.path() / "bin" / kConsoleProgram;
  const fs::path cwd = fs::current_path();
  // The three rounds share one window, so each also shows that the failure before it left nothing
  // behind that blocks the next start.
  for (int c = 0; c < 3; ++c) {
    SetPath(c == 2 ? ".::bin:" : (dir_.path() / "bin").string() + ":");
    if (c == 1) {
      std::ofstream(garbage) << "not a program\n";
      // Executable, but neither a binary nor a script with an interpreter line, so execve refuses
      // it. A start through execvp would hand it to the shell instead.
      fs::permissions(garbage, fs::perms::owner_all);
    }
    if (c == 2) {
      fs::remove(garbage);
      Install(dir_.path());
      // The directory exists already; create_directory then returns false and does not throw.
      fs::create_directory(dir_.path() / "bin");
      Install(dir_.path() / "bin");  // bin/tracedesk from the current directory, too
      fs::current_path(dir_.path());
    }
    MessageLog log;
    manager_->MMonitorClick();
    // Put back before the checks, so that the changed directory lasts for the click alone.
    fs::current_path(cwd);
    EXPECT_EQ(log.Texts(), QStringList{"Create debug window fail! IP: " +
                                       QString::fromStdString(testnet::Dotted(address))})
        << c;
    EXPECT_FALSE(manager_->OpenConsoles().Any()) << c;
    EXPECT_EQ(manager_->Consoles().PidOf(RecordIndex(0)), -1) << c;
    EXPECT_FALSE(Red(0)) << c;
    EXPECT_EQ(Neigh(address).find("lladdr"), std::string::npos) << c << Neigh(address);
    EXPECT_EQ(Routes(address).find("proto 166"), std::string::npos) << c << Routes(address);
  }
  // Nothing ran at all.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_NE(entry.path().filename().string().rfind("argv", 0), 0u) << entry.path();
}

TEST_F(ConsoleTest, TenConsolesAtMostAndOneAddressOnce) {
  Install(dir_.path() / "bin");
  SetPath((dir_.path() / "bin").string() + ":");
  for (int i = 0; i < 10; ++i) Add(SimModule(i + 1, InsideAddress(i)));
  FindAll();
  ASSERT_EQ(list()->topLevelItemCount(), 10);
  MessageLog log;
  Select({0, 1, 2, 3, 4, 5, 6, 7});
  manager_->MMonitorClick();
  EXPECT_EQ(manager_->OpenConsoles().Entries().size(), 8u);
  // 8 open consoles and 3 selected rows make 11, so the whole selection is refused: rows 8 and 9
  // are not started, and row 7, which is open already, brings no message of its own.
  Select({7, 8, 9});
  manager_->MMonitorClick();
  EXPECT_EQ(log.Texts(), QStringList{"Cann't select more than 10 devices."});
  EXPECT_EQ(manager_->OpenConsoles().Entries().size(), 8u);
  Select({8, 9});
  manager_->MMonitorClick();
  EXPECT_EQ(manager_->OpenConsoles().Entries().size(), 10u);
  for (int row = 0; row < 10; ++row) {
    EXPECT_TRUE(Red(row)) << row;
    // The call also notes the pid, which is what lets TearDown end these ten consoles.
    EXPECT_GT(Started(row), 0) << row;
  }
  EXPECT_EQ(log.messages.size(), 1u);
}

TEST_F(ConsoleTest, ConsolesOutliveTheWindow) {
  Install(dir_.path() / "bin");
  SetPath((dir_.path() / "bin").string() + ":");
  Add(SimModule(1, InsideAddress(0)));
  MessageLog log;
  FindAll();
  Select({0});
  manager_->MMonitorClick();
  const pid_t pid = Started(0);
  ASSERT_GT(pid, 0);
  ASSERT_FALSE(Recorded(pid).empty());
  manager_.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int status = 0;
  // With WNOHANG, 0 means that the child exists and has not ended. Signal 0 below only asks
  // whether the process is there. The pid stays in started_, so TearDown ends it.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);  // still running
  EXPECT_EQ(::kill(pid, 0), 0);
}

}  // namespace
