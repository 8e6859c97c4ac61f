// kit_test_env, through which CTest runs every test program: the folders it gives, what it
// reports, and that nothing of them outlives the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // as waitpid gives it
  std::string output;
};

// Runs kit_test_env with the TMPDIR of its own folder.
class TestEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = fs::temp_directory_path() / "test-env-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    tmpdir_ = templ;
  }
  void TearDown() override { fs::remove_all(tmpdir_); }

  // Runs `script` with sh as the test "name"; its status and everything it wrote.
  Outcome RunScript(const std::string& script) const {
    // No core file of a program that a case kills.
    const std::string command = "ulimit -c 0; export TMPDIR='" + tmpdir_.string() + "'; exec " +
                                KIT_TEST_ENV_BIN + " name /bin/sh -c '" + script + "' 2>&1";
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    run.status = pclose(pipe);
    return run;
  }
  std::vector<fs::path> LeftInTmpdir() const {
    return {fs::directory_iterator(tmpdir_), fs::directory_iterator()};
  }

  fs::path tmpdir_;
};

TEST_F(TestEnv, TheProgramHasFoldersOfItsOwnWhichAreGoneAfterwards) {
  const Outcome run = RunScript(
      "for v in \"$HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_DATA_HOME\" \"$XDG_STATE_HOME\" "
      "\"$XDG_CACHE_HOME\" \"$XDG_RUNTIME_DIR\" \"$TMPDIR\"; do [ -d \"$v\" ] && echo \"$v\"; done; "
      "stat -c %a \"$XDG_RUNTIME_DIR\"; echo x > \"$XDG_CONFIG_HOME/QtProject.conf\"; exit 3");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 3) << "the program's own status";
  // The folders, each in the one new folder "name-XXXXXX" of the TMPDIR it was given.
  const std::string f = tmpdir_.string() + "/name-";
  ASSERT_EQ(run.output.rfind(f, 0), 0u) << run.output;
  const std::string folder = run.output.substr(0, f.size() + 6);
  EXPECT_EQ(run.output, folder + "/home\n" + folder + "/home/.config\n" + folder +
                            "/home/.local/share\n" + folder + "/home/.local/state\n" + folder +
                            "/home/.cache\n" + folder + "/runtime\n" + folder + "/tmp\n700\n");
  EXPECT_EQ(LeftInTmpdir(), std::vector<fs::path>{});
}

TEST_F(TestEnv, WhatAPassingTestLeavesInItsTmpdirFailsIt) {
  struct Case {
    const char* script;
    int status;
    const char* output;
  };
  for (const Case& c :
       {Case{"mkdir \"$TMPDIR/serline-test-1\"; touch \"$TMPDIR/serline-test-1/f\"", 1,
             "kit_test_env: left in TMPDIR: serline-test-1\n"
             "kit_test_env: left in TMPDIR: serline-test-1/f\n"},
        Case{"touch \"$TMPDIR/f\"; exit 4", 4, "kit_test_env: left in TMPDIR: f\n"},
        Case{"touch \"$TMPDIR/f\" \"$HOME/f\"; rm \"$TMPDIR/f\"", 0, ""}}) {
    SCOPED_TRACE(c.script);
    const Outcome run = RunScript(c.script);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), c.status);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(LeftInTmpdir(), std::vector<fs::path>{});
  }
}

// The pids that a script printed, one a line, before anything else.
std::vector<pid_t> PidsAtStart(const std::string& output) {
  std::vector<pid_t> pids;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line) && !line.empty() &&
         line.find_first_not_of("0123456789") == std::string::npos)
    pids.push_back(std::stoi(line));
  return pids;
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(TestEnv, AProcessLeftRunningIsNamedAndEndedAndFailsTheTest) {
  // Each script prints the pids of what it leaves, whose command lines are `left`; `running PID`
  // prints a pid once that process runs sleep.
  const std::string running =
      "running() { until [ \"$(head -c 5 /proc/$1/cmdline 2>/dev/null)\" = sleep ]; do "
      "kill -0 $1 2>/dev/null || exit 9; sleep 0.01; done; echo $1; }; ";
  struct Case {
    const char* script;
    int status;
    std::vector<std::string> left;
  };
  for (const Case& c : {
           Case{"sleep 60 >/dev/null 2>&1 & running $!", 1, {"sleep 60"}},
           // A daemon: started by a child that has ended, in a session of its own.
           Case{"running $(sh -c \"setsid sleep 61 >/dev/null 2>&1 & echo \\$!\")", 1, {"sleep 61"}},
           // One that SIGTERM does not end; a failing test keeps its own status.
           Case{"(trap \"\" TERM; exec sleep 62 >/dev/null 2>&1) & running $!; exit 4", 4,
                {"sleep 62"}},
           // A process with a child of its own: both are named.
           Case{"set -- $(sh -c \"echo \\$\\$; sleep 63 >/dev/null 2>&1 & echo \\$!; "
                "exec >/dev/null 2>&1; wait\" &); echo $1; running $2",
                1,
                {"sh -c echo $$; sleep 63 >/dev/null 2>&1 & echo $!; exec >/dev/null 2>&1; wait",
                 "sleep 63"}},
           // One in a user and network namespace of its own, as the network tests make.
           Case{"unshare -r -n sleep 64 >/dev/null 2>&1 & running $!", 1, {"sleep 64"}},
       }) {
    SCOPED_TRACE(c.script);
    const Outcome run = RunScript(running + c.script);
    const std::vector<pid_t> pids = PidsAtStart(run.output);
    ASSERT_EQ(pids.size(), c.left.size()) << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), c.status) << run.output;
    for (size_t i = 0; i < pids.size(); ++i) {
      EXPECT_NE(run.output.find("kit_test_env: left running: " + std::to_string(pids[i]) + " " +
                                c.left[i] + "\n"),
                std::string::npos)
          << run.output;
      EXPECT_TRUE(Gone(pids[i])) << pids[i];
      if (!Gone(pids[i])) ::kill(pids[i], SIGKILL);
    }
    EXPECT_EQ(LeftInTmpdir(), std::vector<fs::path>{});
  }
}

TEST_F(TestEnv, ChildrenThatEndedBeforeTheProgramAreNoLeftovers) {
  // A child waited for, and one whose parent ended first, which ends while the program runs.
  const Outcome run = RunScript(
      "sleep 0 & wait $!; pid=$(sh -c \"sleep 0 >/dev/null & echo \\$!\"); "
      "while kill -0 $pid 2>/dev/null && [ \"$(cut -d\" \" -f3 /proc/$pid/stat 2>/dev/null)\" != Z ]; "
      "do sleep 0.01; done");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.output, "");
}

TEST_F(TestEnv, AProgramThatDiesByASignalIsReportedSo) {
  const Outcome run = RunScript("kill -ABRT $$");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
  EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
  EXPECT_EQ(LeftInTmpdir(), std::vector<fs::path>{});
}

}  // namespace
