/*
 * Finds an executable by checking directories in order, builds its argument list and starts it as
 * a separate process. The search and the start report failure through their return values, an
 * empty optional or an error number, and show nothing themselves. The caller joins the steps: the
 * path found goes to the start together with the arguments, whose first entry is the program's
 * name.
 */
#include "console_process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "shared/dotted.h"

extern char** environ;

namespace {

// The file type is tested as well because a directory can also pass the X_OK check.
bool Runnable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> FindConsoleProgram(const std::string& own_dir, const char* path_list) {
  std::vector<std::string> dirs;
  if (!own_dir.empty() && own_dir.front() == '/') dirs.push_back(own_dir);
  const std::string list = path_list != nullptr ? path_list : "";
  size_t start = 0;
  // The end is included so that the last entry, which has no colon after it, is handled too. For
  // "/usr/bin:/bin" start goes 0, 9, 14, and 14 is past the size of 13.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') dirs.push_back(std::move(dir));
    start = end + 1;
  }
  for (const std::string& dir : dirs) {
    std::string path = dir + (dir.back() == '/' ? "" : "/") + kConsoleProgram;
    if (Runnable(path)) return path;
  }
  return std::nullopt;
}

std::vector<std::string> ConsoleArguments(uint32_t address) {
  return {kConsoleProgram, "-I" + DottedText(address).toStdString(),
          "-P" + std::to_string(kDebugPort), "-F1"};
}

Spawned SpawnConsole(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers refer to the caller's strings, which must stay unchanged until posix_spawn
  // returns. The cast is there because its argument type is not const.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr); e != 0) return {-1, e};
  // A group of its own; and the signal mask of a fresh program, not that of this (threaded) one.
  sigset_t none;
  sigemptyset(&none);
  int error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 means that the child's own pid becomes its group id.
  if (error == 0) error = posix_spawnattr_setpgroup(&attr, 0);
  if (error == 0) error = posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = -1;
  if (error == 0) error = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return {-1, error};
  return {pid, 0};
}
