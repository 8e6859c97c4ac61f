// apbinder: turns a .com or .exe program into an AP file, from its dialog or, given arguments,
// at once without a window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "binders/binder_options.h"

class QWidget;

// True when the text holds ".ap" anywhere (case-sensitive).
bool HasApExtension(std::string_view text);

class CApbinderApp {
 public:
  enum class Start { Dialog, Convert };

  // Runs the program: the dialog, or a batch conversion whose failures go to standard error.
  // Returns the exit status.
  int InitInstance(int argc, char** argv);

  // Applies the command-line rules to the arguments (without the program's name): fills the
  // fields and tells whether to convert at once or to show the dialog.
  Start ParseCommandLine(const std::vector<std::string>& args);

  // Reads -S, -D and -V into the fields; true when program and AP path are both given.
  bool ParseBinderOptions(const std::vector<std::string>& args);

  // Converts the program into the AP file; false after a message.
  bool Convert(QWidget* owner) const;

  int RunMainDialog();

  std::string programPath;
  std::string apPath;
  std::string versionText;
  binders::BinderOptions options;
};
