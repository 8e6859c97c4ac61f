#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace serline::testing {

ConfigHome::ConfigHome() {
  std::string templ = std::filesystem::temp_directory_path() / "serline-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
  std::filesystem::create_directories(ports());
  if (const char* previous = std::getenv("XDG_CONFIG_HOME")) previous_ = previous;
  setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
}

ConfigHome::~ConfigHome() {
  // Nothing may find the folder named after it is gone (and make it anew).
  if (previous_)
    setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

PtyPair::PtyPair(const ConfigHome& home, int port)
    : port_link_(home.ports() + "/COM" + std::to_string(port)),
      peer_link_(home.path() + "/peer" + std::to_string(port)) {
  const std::string a = "pty,raw,echo=0,link=" + port_link_;
  const std::string b = "pty,raw,echo=0,link=" + peer_link_;
  char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(a.c_str()),
                  const_cast<char*>(b.c_str()), nullptr};
  // Links that a killed socat left must not pass for the new one's.
  RemoveLinks();
  if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv, environ) != 0)
    throw std::runtime_error("socat did not start");
  // No destructor runs after a throw here: the socat goes first, or it would outlive the test
  // and hold its output open.
  auto fail = [this](const std::string& what) {
    Kill();
    RemoveLinks();
    throw std::runtime_error(what);
  };
  // On a loaded machine socat may take seconds to make its links: the wait lasts as long as it
  // runs, and one that ended says how. Only a socat that hangs is given up on.
  struct stat st {};
  int status = 0;
  bool ended = false;
  const bool linked = WaitFor(
      [&] {
        if (stat(port_link_.c_str(), &st) == 0 && stat(peer_link_.c_str(), &st) == 0) return true;
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        return ended;
      },
      std::chrono::seconds(60));
  if (ended) {
    pid_ = -1;  // reaped: its number may be another process's by now
    fail("socat ended before it made its links, " +
         (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                            : "signal " + std::to_string(WTERMSIG(status))));
  }
  if (!linked) fail("socat made no links in 60 s");
  keeper_.Reset(open(port_link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  peer_.Reset(open(peer_link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!keeper_.valid() || !peer_.valid()) fail("pty links do not open");
  termios tio{};
  tcgetattr(peer_.get(), &tio);
  cfmakeraw(&tio);
  tcsetattr(peer_.get(), TCSANOW, &tio);
}

PtyPair::~PtyPair() { Kill(); }

void PtyPair::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // socat can take a SIGTERM that lands while it writes a message and put off its exit to a next
  // message that never comes: one that has not gone in a while is killed.
  if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(3))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  RemoveLinks();
}

void PtyPair::RemoveLinks() const {
  std::error_code ignored;
  std::filesystem::remove(port_link_, ignored);
  std::filesystem::remove(peer_link_, ignored);
}

PreloadEnvironment::PreloadEnvironment(const char* library) : preload_(std::string("LD_PRELOAD=") + library) {
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env_.push_back(*e);
  env_.push_back(preload_.data());
  env_.push_back(nullptr);
}

size_t ReadExactly(int fd, void* buffer, size_t size, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  size_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < size) {
    const ssize_t n = read(fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    pollfd pfd{fd, POLLIN, 0};
    poll(&pfd, 1, static_cast<int>(left.count()));
  }
  return done;
}

bool WriteAll(int fd, const void* bytes, size_t size) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t done = 0;
  const auto* data = static_cast<const char*>(bytes);
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || std::chrono::steady_clock::now() >= end) return false;
    pollfd pfd{fd, POLLOUT, 0};
    poll(&pfd, 1, 100);
  }
  return true;
}

}  // namespace serline::testing
