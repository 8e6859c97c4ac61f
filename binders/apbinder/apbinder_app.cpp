/*
 * Decides from the argument count and the options seen whether to convert at once or open the
 * dialog. ParseCommandLine fills the path and version fields first, and they stay filled when its
 * answer is the dialog, which then opens with them. Convert builds the whole image in memory
 * before the output is written.
 */
#include "apbinder_app.h"

#include <array>

#include "apbinder_dlg.h"
#include "binders/ap_writer.h"
#include "binders/binder_paths.h"
#include "binders/dialog_fields.h"
#include "binders/output_file.h"
#include "ui/close_signals.h"
#include "ui/message.h"

using binders::DerivedPath;
using binders::IsProgramName;

bool HasApExtension(std::string_view text) { return text.find(".ap") != std::string_view::npos; }

int CApbinderApp::InitInstance(int argc, char** argv) {
  if (argc <= 1) return RunMainDialog();
  if (ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc)) == Start::Dialog)
    return RunMainDialog();
  ui::SetMessageSink(ui::StderrSink());
  ui::ReleaseCloseSignals();  // no window to close: they end the run as any command's
  return Convert(nullptr) ? 0 : 1;
}

bool CApbinderApp::ParseBinderOptions(const std::vector<std::string>& args) {
  options = binders::ReadBinderOptions(args, "SDV");
  programPath = options.Value('S');
  apPath = options.Value('D');
  versionText = options.Value('V');
  if (options.reachedEnd && !apPath.empty() && !HasApExtension(apPath)) apPath += ".ap";
  return options.reachedEnd && !apPath.empty() && !programPath.empty();
}

CApbinderApp::Start CApbinderApp::ParseCommandLine(const std::vector<std::string>& args) {
  const std::size_t argc = args.size() + 1;  // as the C run time counts, with the program
  const bool parsed = ParseBinderOptions(args);
  const bool hasS = options.Seen('S'), hasD = options.Seen('D'), hasV = options.Seen('V');
  const bool dashFirst = !args.empty() && args[0].starts_with('-');
  // Clearing the version text leaves the version to the marker inside the program.
  auto convert = [&](bool deriveApPath, bool keepVersion) {
    if (deriveApPath) apPath = DerivedPath(programPath, ".ap");
    if (!keepVersion) versionText.clear();
    return Start::Convert;
  };

  if (parsed) {
    if (hasV) return Start::Convert;
    return argc == 3 ? convert(false, false) : Start::Dialog;
  }
  if (argc == 2) {
    if (!programPath.empty()) return convert(true, false);
    if (dashFirst || !IsProgramName(args[0])) return Start::Dialog;
    programPath = args[0];
    return convert(true, false);
  }
  if (hasS) {
    if (hasD && argc == 3) return convert(false, false);
    if (hasD && argc == 4) return convert(false, hasV);
    if (!hasD && hasV && (argc == 3 || argc == 4)) return convert(true, true);
    return Start::Dialog;
  }
  if (dashFirst) return Start::Dialog;
  // The option reader skips a bare name, so it is taken here: a.exe -Dout converts to out.ap. It
  // is stored before the check, so the dialog shows a rejected name too.
  programPath = args[0];
  if (!IsProgramName(programPath) || argc == 5) return Start::Dialog;
  if (hasD) return convert(false, hasV);
  if (hasV) return convert(true, true);
  return Start::Dialog;
}

bool CApbinderApp::Convert(QWidget* owner) const {
  const binders::Reporter reporter(QStringLiteral("apbinder"), owner);
  const std::optional<binders::ApImage> image =
      binders::ApWriter(reporter).Convert({programPath, apPath, versionText});
  if (!image) return false;
  // Handed over so that the output can be compared with the program it came from.
  const std::array inputs{image->program};
  return binders::WriteOutputFile(reporter, apPath, image->bytes, inputs);
}

int CApbinderApp::RunMainDialog() { return binders::ShowBinderDialog<CApbinderDlg>(*this, "apbinder"); }
