/*
 * Shows the three paths and the version, and runs the merge on the app object's fields. The app's
 * paths and the edits mirror one another: OnInitDialog fills the edits from the app, then a timer
 * copies the paths back and enables Merge once none is empty. A path picked with a browse button
 * is written to both sides. OnOK stops the timer, reads the edits a last time and calls
 * CFwbinderApp::MergeFirmware; the version goes into the app there and not on the ticks.
 */
#include "fwbinder_dlg.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "binders/about_dlg.h"
#include "binders/ap_writer.h"
#include "binders/binder_messages.h"
#include "binders/binder_paths.h"
#include "binders/dialog_fields.h"
#include "fwbinder_app.h"
#include "ui/scale.h"

namespace {

// Ten ticks a second. The edits' text signals are not connected here, so a tick is what notices
// typing and updates Merge.
constexpr int kTimerPeriodMs = 100;

}  // namespace

CFwbinderDlg::CFwbinderDlg(CFwbinderApp& app, QWidget* parent) : QDialog(parent), app_(app) {
  setWindowTitle(QStringLiteral("fwbinder"));
  setWindowIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));

  auto* heading = new QLabel(QStringLiteral("<b>System Firmware Generation</b>"));
  auto* description = new QLabel(QStringLiteral(
      "FWBINDER merges the TQPK kernel and your .exe or .com program\n"
      "into one system firmware file."));
  auto* grid = new QGridLayout;
  const binders::PathRow program = binders::AddPathRow(grid, 0, QStringLiteral("EXE file : "));
  const binders::PathRow kernel = binders::AddPathRow(grid, 1, QStringLiteral("Kernel File : "));
  const binders::PathRow firmware =
      binders::AddPathRow(grid, 2, QStringLiteral("System Firmware file : "));
  programEdit_ = program.edit;
  browseProgram_ = program.browse;
  kernelEdit_ = kernel.edit;
  browseKernel_ = kernel.browse;
  firmwareEdit_ = firmware.edit;
  browseFirmware_ = firmware.browse;
  versionEdit_ = binders::AddVersionRow(grid, 3);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(description);
  layout->addLayout(grid);
  const binders::ButtonRow buttons = binders::AddButtonRow(layout, QStringLiteral("Merge"));
  mergeButton_ = buttons.action;
  exitButton_ = buttons.exit;
  setMinimumWidth(ui::ScaleX(this, 520));

  connect(browseProgram_, &QPushButton::clicked, this, &CFwbinderDlg::OnBrowseProgram);
  connect(browseKernel_, &QPushButton::clicked, this, &CFwbinderDlg::OnBrowseKernel);
  connect(browseFirmware_, &QPushButton::clicked, this, &CFwbinderDlg::OnBrowseFirmware);
  connect(mergeButton_, &QPushButton::clicked, this, &CFwbinderDlg::OnOK);
  connect(exitButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(&timer_, &QTimer::timeout, this, &CFwbinderDlg::OnTimer);
  binders::AddAboutAction(this, QStringLiteral("fwbinder"));
  OnInitDialog();
}

void CFwbinderDlg::OnInitDialog() {
  // The edits must hold the app's paths before the first tick, as ReadEdits would otherwise
  // replace those from the command line with empty text.
  binders::FillEdit(programEdit_, app_.programPath);
  binders::FillEdit(kernelEdit_, app_.kernelPath);
  binders::FillEdit(firmwareEdit_, app_.firmwarePath);
  binders::FillEdit(versionEdit_, app_.versionText);
  mergeButton_->setEnabled(PathsComplete());
  timer_.start(kTimerPeriodMs);
}

// Looks at the app's fields, not the edits, so ReadEdits has to run first for typed text to count.
// It asks for text, not for files that exist.
bool CFwbinderDlg::PathsComplete() const {
  return !app_.programPath.empty() && !app_.firmwarePath.empty() && !app_.kernelPath.empty();
}

void CFwbinderDlg::ReadEdits() {
  app_.programPath = binders::ReadEdit(programEdit_);
  app_.kernelPath = binders::ReadEdit(kernelEdit_);
  app_.firmwarePath = binders::ReadEdit(firmwareEdit_);
}

void CFwbinderDlg::OnTimer() {
  ReadEdits();
  mergeButton_->setEnabled(PathsComplete());
}

void CFwbinderDlg::OnBrowseProgram() {
  ReadEdits();
  const QString path =
      binders::ChooseOpenFile(this, QStringLiteral("exe"), {QStringLiteral("EXE File(*.exe)")});
  if (!path.isEmpty()) ChooseProgram(path);
}

void CFwbinderDlg::OnBrowseKernel() {
  ReadEdits();
  const QString path =
      binders::ChooseOpenFile(this, QStringLiteral("rom"), {QStringLiteral("File(*.rom)")});
  if (!path.isEmpty()) ChooseKernel(path);
}

void CFwbinderDlg::OnBrowseFirmware() {
  ReadEdits();
  const QString path = binders::ChooseSaveFile(
      this, QStringLiteral("frm"), {QStringLiteral("File(*.frm)"), QStringLiteral("All File(*.*)")});
  if (!path.isEmpty()) ChooseFirmware(path);
}

// A new program also replaces the firmware path, even a typed one: /w/demo.exe gives /w/demo.frm.
// Fields and edits change together, since a tick would copy an old edit text back over the field.
void CFwbinderDlg::ChooseProgram(const QString& path) {
  app_.programPath = QFile::encodeName(path).toStdString();
  app_.firmwarePath = binders::DerivedPath(app_.programPath, ".frm");
  binders::FillEdit(programEdit_, app_.programPath);
  binders::FillEdit(firmwareEdit_, app_.firmwarePath);
}

void CFwbinderDlg::ChooseKernel(const QString& path) {
  app_.kernelPath = QFile::encodeName(path).toStdString();
  binders::FillEdit(kernelEdit_, app_.kernelPath);
}

void CFwbinderDlg::ChooseFirmware(const QString& path) {
  app_.firmwarePath = QFile::encodeName(path).toStdString();
  binders::FillEdit(firmwareEdit_, app_.firmwarePath);
}

void CFwbinderDlg::OnOK() {
  // The timer is not restarted: from here on Merge keeps the state it has.
  timer_.stop();
  // Takes in what was typed since the last tick.
  ReadEdits();
  app_.versionText = binders::ReadEdit(versionEdit_).substr(0, binders::kVersionTextLength);
  // The extension goes into the field and not into the edit: for "/o/demo" the edit is unchanged,
  // while the merge and the message below use /o/demo.frm.
  if (!app_.firmwarePath.empty() && !HasFrmExtension(app_.firmwarePath)) app_.firmwarePath += ".frm";
  // A failure has shown its message already. Neither way out closes the dialog, so another merge
  // can follow.
  if (!app_.MergeFirmware(this)) return;
  const binders::Reporter reporter(QStringLiteral("fwbinder"), this);
  reporter.Information(
      QStringLiteral("The EXE file has been merged with Vrax OS kernel successfully !\n\n") +
      binders::Reporter::WithPath("                  EXE file : %s", app_.programPath) +
      QStringLiteral("\n") +
      binders::Reporter::WithPath("System Firmware file : %s", app_.firmwarePath));
}
