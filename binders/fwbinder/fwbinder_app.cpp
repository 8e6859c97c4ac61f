/*
 * Chooses between the dialog and a one-shot merge, and holds the four texts both work on.
 * InitInstance has ParseCommandLine fill them: ParseBinderOptions reads the switches, then the
 * argument count and the switches seen decide. The batch run and the dialog's Merge button both
 * end in MergeFirmware, which hands the fields to binders::MergeFirmware. A Dialog result may
 * leave some fields filled, and the dialog starts from them.
 */
#include "fwbinder_app.h"

#include "binders/binder_paths.h"
#include "binders/dialog_fields.h"
#include "binders/firmware_writer.h"
#include "fwbinder_dlg.h"
#include "ui/close_signals.h"
#include "ui/message.h"

using binders::DerivedPath;
using binders::IsProgramName;

bool HasFrmExtension(std::string_view text) { return text.find(".frm") != std::string_view::npos; }

int CFwbinderApp::InitInstance(int argc, char** argv) {
  if (argc <= 1) return RunMainDialog();
  if (ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc)) == Start::Dialog)
    return RunMainDialog();
  ui::SetMessageSink(ui::StderrSink());
  ui::ReleaseCloseSignals();  // no window to close: they end the run as any command's
  return MergeFirmware(nullptr) ? 0 : 1;
}

bool CFwbinderApp::ParseBinderOptions(const std::vector<std::string>& args) {
  options = binders::ReadBinderOptions(args, "SDF");
  programPath = options.Value('S');
  firmwarePath = options.Value('D');
  kernelPath = options.Value('F');
  // The test finds ".frm" anywhere, so "/o/demo" becomes "/o/demo.frm" but "/o/x.frm.d/demo" stays
  // as it is. When the reading stops early, the path is kept as given.
  if (options.reachedEnd && !firmwarePath.empty() && !HasFrmExtension(firmwarePath))
    firmwarePath += ".frm";
  return options.reachedEnd && !firmwarePath.empty() && !programPath.empty() &&
         !kernelPath.empty();
}

CFwbinderApp::Start CFwbinderApp::ParseCommandLine(const std::vector<std::string>& args) {
  const std::size_t argc = args.size() + 1;  // as the C run time counts, with the program
  const bool parsed = ParseBinderOptions(args);
  const bool hasS = options.Seen('S'), hasD = options.Seen('D'), hasF = options.Seen('F');
  const bool dashFirst = !args.empty() && args[0].starts_with('-');
  // A batch merge always takes the version from the marker in the program.
  versionText.clear();
  auto merge = [&](bool deriveFirmwarePath) {
    if (deriveFirmwarePath) firmwarePath = DerivedPath(programPath, ".frm");
    return Start::Merge;
  };

  // Three switches make argc 4; a longer line that still parses opens the dialog with the fields
  // filled.
  if (parsed) return argc == 4 ? merge(false) : Start::Dialog;
  if (argc < 3) return Start::Dialog;
  if (argc == 3) {
    if (!hasF) return Start::Dialog;
    // "-S/w/demo.com -F/k.rom" names no firmware file, so /w/demo.frm is derived from the program.
    if (!programPath.empty()) return merge(true);
    if (dashFirst) return Start::Dialog;
    programPath = args[0];
    if (IsProgramName(programPath)) return merge(true);
    // Cleared so that the dialog does not open with a word that is no program name.
    programPath.clear();
    return Start::Dialog;
  }
  if (!hasS) {
    if (dashFirst) return Start::Dialog;
    programPath = args[0];
    if (!IsProgramName(programPath) || argc == 6) return Start::Dialog;
    return hasD ? merge(false) : Start::Dialog;
  }
  return hasD && (argc == 4 || argc == 5) ? merge(false) : Start::Dialog;
}

bool CFwbinderApp::MergeFirmware(QWidget* owner) const {
  return binders::MergeFirmware(binders::Reporter(QStringLiteral("fwbinder"), owner),
                                {programPath, firmwarePath, kernelPath, versionText});
}

int CFwbinderApp::RunMainDialog() { return binders::ShowBinderDialog<CFwbinderDlg>(*this, "fwbinder"); }
