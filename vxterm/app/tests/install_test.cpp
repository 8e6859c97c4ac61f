// The installed program: cmake --install into a scratch prefix, the build tree hidden, and the
// installed vxterm answering a cursor report on a port that an option file opens.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "option_file.h"
#include "pty_pair.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using serline::testing::ConfigHome;
using serline::testing::PtyPair;

// Runs argv to its end; its exit status, or -1 when it did not start or was killed.
int RunToEnd(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The unshare options that give a private mount namespace to this user: a user namespace where
// the kernel allows one, else (as root) a plain mount namespace.
std::vector<std::string> PrivateMounts() {
  if (RunToEnd({"unshare", "-r", "-m", "true"}) == 0) return {"unshare", "-r", "-m"};
  if (geteuid() == 0 && RunToEnd({"unshare", "-m", "true"}) == 0) return {"unshare", "-m"};
  return {};
}

vxterm::PortRecord Vt100Port(int port, const std::string& folder) {
  vxterm::PortRecord r;
  r.port.port = port;
  r.port.device.assign(vxterm::DeviceNameOf(port));
  r.port.baud_index = r.port.baud_code = 16;
  r.term.type = 1;
  r.term.enter_code = 1;
  r.path.receive_dir.assign(folder + "/");
  r.path.capture_file.assign(folder + "/capture.txt");
  r.place = {{0, 0, 640, 400}, 1, {0, 0, 640, 400}};
  return r;
}

TEST(Installed, VxtermFindsItsTerminalDescriptionsWithoutTheBuildTree) {
  const std::vector<std::string> unshare = PrivateMounts();
  ASSERT_FALSE(unshare.empty()) << "no private mount namespace: user namespaces are refused and "
                                   "this is not root";
  ConfigHome home;  // also this process's $XDG_CONFIG_HOME, which vxterm inherits
  const std::string prefix = home.path() + "/prefix";
  ASSERT_EQ(RunToEnd({KIT_CMAKE, "--install", KIT_BUILD_DIR, "--prefix", prefix}), 0);
  for (const char* file : {"/share/vxterm/ansi", "/share/vxterm/vt100", "/bin/vxterm"})
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + file)) << file;

  PtyPair pair(home, 1);
  vxterm::OptionFileData set;
  set.records = {Vt100Port(1, home.path())};
  set.placement.show_cmd = 1;
  set.placement.normal = {0, 0, 800, 600};
  const std::string option_file = home.path() + "/one.vxt";
  ASSERT_EQ(vxterm::WriteOptionFile(option_file, set), vxterm::OptionFileStatus::kOk);

  // The build tree is covered by an empty folder for the installed program.
  std::vector<std::string> args = unshare;
  args.insert(args.end(), {"sh", "-c", "mount -t tmpfs tmpfs \"$1\" && exec \"$2\" \"$3\"", "sh",
                           KIT_BUILD_DIR, prefix + "/bin/vxterm", option_file});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  pid_t vxterm = -1;
  ASSERT_EQ(posix_spawnp(&vxterm, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  // Asks for the cursor until the window answers: it opens the port when it has started.
  const std::string report = "\x1b[1;1R";
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (answer.find(report) == std::string::npos && std::chrono::steady_clock::now() < end) {
    serline::testing::WriteAll(pair.peer(), "\x1b[6n", 4);
    char bytes[64];
    const size_t n = serline::testing::ReadExactly(pair.peer(), bytes, sizeof bytes, 500ms);
    answer.append(bytes, n);
    if (waitpid(vxterm, nullptr, WNOHANG) == vxterm) {
      vxterm = -1;
      break;
    }
  }
  EXPECT_NE(answer.find(report), std::string::npos) << "answer: " << answer;
  if (vxterm > 0) {
    kill(vxterm, SIGKILL);
    waitpid(vxterm, nullptr, 0);
  }
}

}  // namespace
