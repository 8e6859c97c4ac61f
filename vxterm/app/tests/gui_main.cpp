// main() of the terminal's GUI tests: a private home folder for capture and option files, then
// the application, then the tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <string>

int main(int argc, char** argv) {
  char home[] = "/tmp/vxterm-home-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::system(("rm -rf '" + std::string(home) + "'").c_str());
  return result;
}
