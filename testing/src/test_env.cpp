// Runs one test program in folders of its own: kit_test_env NAME PROGRAM [ARGS...].
//
// A new folder $TMPDIR/NAME-XXXXXX holds the program's HOME (with the XDG configuration, data,
// cache and state folders in it), XDG_RUNTIME_DIR and TMPDIR; whatever the program or the programs
// it starts write there stays away from the user's own files and from every other test. A test
// must remove what it made in TMPDIR: anything left there is listed and fails the run. The folder
// is removed at the end. The exit status is the program's; one that died by a signal is reported
// as such.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

pid_t g_child = -1;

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
  int status = 0;
  while (::waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
  }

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
  return code == 0 && (!left.empty() || ec) ? 1 : code;
}
