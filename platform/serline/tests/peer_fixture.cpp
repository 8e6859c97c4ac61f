/*
 * Gives the tests temporary folders, files with repeatable contents, and peer programs run as
 * child processes. A peer is forked in its constructor and leads a session of its own, so signals
 * sent to its negated pid reach the shell and the children that stay in its group. `status_` holds
 * -2 until the child has been reaped; after that, waiting again returns the stored result and the
 * destructor has nothing left to do.
 */
#include "peer_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "pty_pair.h"

namespace serline::test {

// mkdtemp fills in the X's in place, so `templ` holds the real path afterwards; a failure gives an
// empty string.
std::string MakeTempDir() {
  std::string templ = std::filesystem::temp_directory_path() / "serline-test-XXXXXX";
  return mkdtemp(templ.data()) ? templ : "";
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  if (exists) *exists = static_cast<bool>(in);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no set order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> TestBytes(size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = i < 256 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(random());
  return bytes;
}

// Between the fork and the exec the child calls only what is safe there (see PreloadEnvironment).
Peer::Peer(const std::string& command, const std::string& tty, const std::string& cwd, bool line_on_stdio) {
  serline::testing::PreloadEnvironment env(PTY_DRAIN_SHIM);
  const bool quiet = !getenv("SERLINE_PEER_LOG");
  const char* line = line_on_stdio ? tty.c_str() : "/dev/null";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    // _exit skips the exit handlers and stdio buffers copied from the test process; the 126 comes
    // back through Wait as an exit status.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int fd = open(line, O_RDWR | O_NOCTTY);
    if (fd < 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    int null = open("/dev/null", O_WRONLY);
    if (quiet) dup2(null, 2);
    execve("/bin/sh", argv, env.get());
    _exit(127);
  }
}

int Peer::Wait(int limit_s) {
  if (status_ != -2) return status_;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A peer ended by a signal has no exit status and reports -1, as one past its limit does.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status_ = -1;
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Only signals the group; the child is still reaped by Wait or the destructor.
void Peer::Kill(int sig) { kill(-pid_, sig); }

Peer::~Peer() {
  if (pid_ > 0 && status_ == -2) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace serline::test
