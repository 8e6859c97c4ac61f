// kit_test_env, through which CTest runs every test program: the folders it gives, what it
// reports, and that nothing of them outlives the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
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

TEST_F(TestEnv, AProgramThatDiesByASignalIsReportedSo) {
  const Outcome run = RunScript("kill -ABRT $$");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
  EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
  EXPECT_EQ(LeftInTmpdir(), std::vector<fs::path>{});
}

}  // namespace
