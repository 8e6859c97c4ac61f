// fwbinder: merges a .com or .exe program and a kernel file into a firmware file, from its
// dialog or, given arguments, at once without a window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "binders/binder_options.h"

class QWidget;

// True when the text holds ".frm" anywhere (case-sensitive).
bool HasFrmExtension(std::string_view text);

class CFwbinderApp {
 public:
  enum class Start { Dialog, Merge };

  // Runs the program: the dialog, or a batch merge whose failures go to standard error.
  // Returns the exit status.
  int InitInstance(int argc, char** argv);

  // Applies the command-line rules to the arguments (without the program's name): fills the
  // fields and tells whether to merge at once or to show the dialog.
  Start ParseCommandLine(const std::vector<std::string>& args);

  // Reads -S, -D and -F into the fields; true when all three paths are given.
  bool ParseBinderOptions(const std::vector<std::string>& args);

  // Builds the firmware file; false after a message.
  bool MergeFirmware(QWidget* owner) const;

  int RunMainDialog();

  std::string programPath;
  std::string firmwarePath;
  std::string kernelPath;
  std::string versionText;
  binders::BinderOptions options;
};
