// Runs one test program in folders of its own: kit_test_env NAME PROGRAM [ARGS...].
//
// A new folder $TMPDIR/NAME-XXXXXX holds the program's HOME (with the XDG configuration, data,
// cache and state folders in it), XDG_RUNTIME_DIR and TMPDIR; whatever the program or the programs
// it starts write there stays away from the user's own files and from every other test. A test
// must remove what it made in TMPDIR: anything left there is listed and fails the run. A test must
// also end what it started: this program is the subreaper of the test program's descendants, and
// any of them still running when the test program has ended is named, ended (SIGTERM, SIGKILL
// after a grace) and fails the run. Only then is the folder removed. The exit status is the
// program's; one that died by a signal is reported as such.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t g_child = -1;

// The test ends as it would have without this program in between.
void PassOn(int sig) {
  if (g_child > 0) ::kill(g_child, sig);
}

bool MakeFolder(const fs::path& path, fs::perms perms) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (!ec) fs::permissions(path, perms, ec);
  if (ec)
    std::fprintf(stderr, "kit_test_env: cannot make %s: %s\n", path.c_str(), ec.message().c_str());
  return !ec;
}

std::vector<std::string> LeftIn(const fs::path& folder) {
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    left.push_back(it->path().lexically_relative(folder).string());
  return left;
}

// The text of a file of /proc. A process may end between the open and the read (ESRCH): what
// could not be read is left out (an ifstream's buffer throws there, which ended this program).
std::string ProcText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

struct Process {
  pid_t parent = 0;
  bool ending = false;  // a zombie, exiting, or with a fatal signal on its way
  std::string comm;
};

// Every process of /proc, read once.
std::map<pid_t, Process> Processes() {
  std::map<pid_t, Process> all;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    const std::string line = ProcText(std::string("/proc/") + entry->d_name + "/stat");
    // pid (comm) state ppid pgrp session tty_nr tpgid flags ...; comm may hold anything.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    char state = 0;
    long parent = 0;
    unsigned flags = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %*d %*d %*d %*d %u", &state, &parent,
                    &flags) != 3)
      continue;
    Process& p = all[static_cast<pid_t>(pid)];
    p.parent = static_cast<pid_t>(parent);
    p.comm = line.substr(open + 1, close - open - 1);
    constexpr unsigned kExiting = 0x4;  // PF_EXITING
    p.ending = state == 'Z' || state == 'X' || (flags & kExiting) != 0;
  }
  ::closedir(proc);
  return all;
}

// A fatal signal is queued as SIGKILL to every thread of the process it ends.
bool KillPending(pid_t pid) {
  std::istringstream status(ProcText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string field; std::getline(status, field);) {
    if ((field.rfind("SigPnd:", 0) == 0 || field.rfind("ShdPnd:", 0) == 0) &&
        (std::strtoull(field.c_str() + 7, nullptr, 16) >> (SIGKILL - 1) & 1) != 0)
      return true;
  }
  return false;
}

// The descendants of this process, parents before their children.
std::vector<std::pair<pid_t, Process>> Descendants() {
  const std::map<pid_t, Process> all = Processes();
  std::vector<std::pair<pid_t, Process>> found;
  std::vector<pid_t> parents{::getpid()};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& [pid, process] : all) {
      if (process.parent != parent) continue;
      found.emplace_back(pid, process);
      if (!process.ending) found.back().second.ending = KillPending(pid);
      parents.push_back(pid);
    }
  }
  return found;
}

std::string CommandLine(pid_t pid, const std::string& comm) {
  std::string line = ProcText("/proc/" + std::to_string(pid) + "/cmdline");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  for (char& c : line)
    if (c == '\0') c = ' ';
  return line.empty() ? "[" + comm + "]" : line;
}

// Ends every descendant left once the test program has ended, naming those that still ran; true
// when none ran. Orphans come to this process (a subreaper), which reaps them; SIGCHLD is blocked
// so that an end between a look at /proc and the wait is not missed.
bool EndLeftovers() {
  using Clock = std::chrono::steady_clock;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child, nullptr);
  const Clock::time_point grace_end = Clock::now() + std::chrono::seconds(3);
  std::set<pid_t> named, signalled;
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    const std::vector<std::pair<pid_t, Process>> left = Descendants();
    if (left.empty()) break;
    const bool late = Clock::now() >= grace_end;
    for (const auto& [pid, process] : left) {
      if (!process.ending && named.insert(pid).second)
        std::fprintf(stderr, "kit_test_env: left running: %d %s\n", static_cast<int>(pid),
                     CommandLine(pid, process.comm).c_str());
      if (late)
        ::kill(pid, SIGKILL);
      else if (signalled.insert(pid).second)
        ::kill(pid, SIGTERM);
    }
    // Only a child's end wakes this process; one deeper down is seen at the next look.
    const auto wait = late ? std::chrono::milliseconds(100)
                           : std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          grace_end - Clock::now()),
                                      std::chrono::milliseconds(0));
    const timespec timeout{static_cast<time_t>(wait.count() / 1000),
                           static_cast<long>(wait.count() % 1000 * 1000000)};
    ::sigtimedwait(&child, nullptr, &timeout);
  }
  ::sigprocmask(SIG_UNBLOCK, &child, nullptr);
  return named.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kit_test_env NAME PROGRAM [ARGS...]\n");
    return 2;
  }
  std::error_code ec;
  std::string templ = fs::temp_directory_path(ec) / (std::string(argv[1]) + "-XXXXXX");
  if (ec || ::mkdtemp(templ.data()) == nullptr) {
    std::fprintf(stderr, "kit_test_env: cannot make a folder in %s\n", templ.c_str());
    return 2;
  }
  const fs::path root = templ;
  const fs::path home = root / "home", runtime = root / "runtime", tmp = root / "tmp";
  auto fail = [&root] {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 2;
  };
  // Qt wants the runtime folder private; the others are so too.
  for (const fs::path& folder : {home / ".config", home / ".local/share", home / ".local/state",
                                 home / ".cache", runtime, tmp})
    if (!MakeFolder(folder, fs::perms::owner_all)) return fail();

  const std::pair<const char*, fs::path> vars[] = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_DATA_HOME", home / ".local/share"},
      {"XDG_STATE_HOME", home / ".local/state"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_RUNTIME_DIR", runtime},
      {"TMPDIR", tmp}};
  for (const auto& [name, value] : vars) ::setenv(name, value.c_str(), 1);

  // What the test program leaves behind comes here, not to init, to be seen and ended.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("kit_test_env: PR_SET_CHILD_SUBREAPER");
    return fail();
  }

  struct sigaction action {};
  action.sa_handler = PassOn;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);

  g_child = ::fork();
  if (g_child < 0) {
    std::perror("kit_test_env: fork");
    return fail();
  }
  if (g_child == 0) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
    ::execv(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(127);
  }
  // Orphans that end while the test program runs are reaped on the way.
  int status = 0;
  for (;;) {
    int any = 0;
    const pid_t ended = ::waitpid(-1, &any, 0);
    if (ended == g_child) {
      status = any;
      break;
    }
    if (ended < 0 && errno != EINTR) break;
  }
  g_child = -1;
  const bool ended_all = EndLeftovers();

  const std::vector<std::string> left = LeftIn(tmp);
  for (const std::string& path : left)
    std::fprintf(stderr, "kit_test_env: left in TMPDIR: %s\n", path.c_str());
  fs::remove_all(root, ec);
  if (ec) {
    std::fprintf(stderr, "kit_test_env: cannot remove %s: %s\n", root.c_str(),
                 ec.message().c_str());
  }

  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return code == 0 && (!left.empty() || !ended_all || ec) ? 1 : code;
}
