// main() of the terminal's GUI tests: a private home folder for capture and option files, then
// the application, then the tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QSettings>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string home = std::filesystem::temp_directory_path() / "vxterm-home-XXXXXX";
  if (!mkdtemp(home.data())) return 1;
  setenv("HOME", home.c_str(), 1);
  // Qt keeps the settings folder that it first finds; a fixture's $XDG_CONFIG_HOME is gone when
  // the fixture ends, and settings written later would make it anew.
  const QString settings = QString::fromStdString(home + "/.config");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
  int result = 1;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }  // the application may still write its settings
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}
