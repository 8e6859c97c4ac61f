/*
 * Edits the application object's paths and version in a window and runs its Convert. The
 * application object holds the state and the edits mirror it: OnInitDialog copies it into the
 * edits, and a timer then keeps copying the two path edits back and enables the button only while
 * both have text. The version is read only when Convert is pressed. The dialog keeps a reference,
 * so the application object must outlive it.
 */
#include "apbinder_dlg.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "apbinder_app.h"
#include "binders/about_dlg.h"
#include "binders/ap_writer.h"
#include "binders/binder_messages.h"
#include "binders/binder_paths.h"
#include "binders/dialog_fields.h"
#include "ui/scale.h"

namespace {

// Typed paths reach the application object and the Convert button within about this time.
constexpr int kTimerPeriodMs = 100;

}  // namespace

CApbinderDlg::CApbinderDlg(CApbinderApp& app, QWidget* parent) : QDialog(parent), app_(app) {
  setWindowTitle(QStringLiteral("apbinder"));
  setWindowIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));

  auto* description = new QLabel(QStringLiteral(
      "APBINDER converts a .com or .exe program into an .ap file\n"
      "that can be downloaded to a module as its AP."));
  auto* grid = new QGridLayout;
  const binders::PathRow program = binders::AddPathRow(grid, 0, QStringLiteral("EXE file : "));
  const binders::PathRow ap = binders::AddPathRow(grid, 1, QStringLiteral("AP file : "));
  programEdit_ = program.edit;
  browseProgram_ = program.browse;
  apEdit_ = ap.edit;
  browseAp_ = ap.browse;
  versionEdit_ = binders::AddVersionRow(grid, 2);

  // Installed on the dialog, this layout makes the widgets added to it children of the dialog,
  // which deletes them with itself.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(description);
  layout->addLayout(grid);
  const binders::ButtonRow buttons = binders::AddButtonRow(layout, QStringLiteral("Convert"));
  convertButton_ = buttons.action;
  exitButton_ = buttons.exit;
  setMinimumWidth(ui::ScaleX(this, 480));

  connect(browseProgram_, &QPushButton::clicked, this, &CApbinderDlg::OnBrowseProgram);
  connect(browseAp_, &QPushButton::clicked, this, &CApbinderDlg::OnBrowseApFile);
  connect(convertButton_, &QPushButton::clicked, this, &CApbinderDlg::OnOK);
  connect(exitButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(&timer_, &QTimer::timeout, this, &CApbinderDlg::OnTimer);
  binders::AddAboutAction(this, QStringLiteral("apbinder"));
  // Comes last because it fills the edits and sets the button created above, then starts the timer
  // whose handler uses them.
  OnInitDialog();
}

void CApbinderDlg::OnInitDialog() {
  binders::FillEdit(programEdit_, app_.programPath);
  binders::FillEdit(apEdit_, app_.apPath);
  binders::FillEdit(versionEdit_, app_.versionText);
  convertButton_->setEnabled(!app_.programPath.empty() && !app_.apPath.empty());
  timer_.start(kTimerPeriodMs);
}

// Leaves the version out, so versionText keeps its earlier value until OnOK replaces it.
void CApbinderDlg::ReadEdits() {
  app_.programPath = binders::ReadEdit(programEdit_);
  app_.apPath = binders::ReadEdit(apEdit_);
}

void CApbinderDlg::OnTimer() {
  ReadEdits();
  convertButton_->setEnabled(!app_.programPath.empty() && !app_.apPath.empty());
}

void CApbinderDlg::OnBrowseProgram() {
  ReadEdits();
  const QString path =
      binders::ChooseOpenFile(this, QStringLiteral("exe"), {QStringLiteral("EXE File(*.exe)")});
  if (!path.isEmpty()) ChooseProgram(path);
}

void CApbinderDlg::OnBrowseApFile() {
  ReadEdits();
  const QString path = binders::ChooseSaveFile(
      this, QStringLiteral("ap"), {QStringLiteral("File(*.ap)"), QStringLiteral("All File(*.*)")});
  if (!path.isEmpty()) ChooseApFile(path);
}

// Replaces an AP path typed earlier: choosing /a/tool.exe sets /a/tool.ap. The edits must be
// refilled along with the fields, or the next timer tick would copy the old texts back.
void CApbinderDlg::ChooseProgram(const QString& path) {
  app_.programPath = QFile::encodeName(path).toStdString();
  app_.apPath = binders::DerivedPath(app_.programPath, ".ap");
  binders::FillEdit(programEdit_, app_.programPath);
  binders::FillEdit(apEdit_, app_.apPath);
}

void CApbinderDlg::ChooseApFile(const QString& path) {
  app_.apPath = QFile::encodeName(path).toStdString();
  binders::FillEdit(apEdit_, app_.apPath);
}

void CApbinderDlg::OnOK() {
  // The timer is not restarted: from here on Convert keeps the state it has.
  timer_.stop();
  // Picks up what was typed since the last tick, and on later presses, with the timer stopped, is
  // what brings in new paths.
  ReadEdits();
  // Cuts the text to 16 characters; an empty edit leaves the version to the marker in the program.
  app_.versionText = binders::ReadEdit(versionEdit_).substr(0, binders::kVersionTextLength);
  if (!app_.apPath.empty() && !HasApExtension(app_.apPath)) app_.apPath += ".ap";
  // Convert has already shown its own message on failure, and the dialog stays open for another
  // try.
  if (!app_.Convert(this)) return;
  const binders::Reporter reporter(QStringLiteral("apbinder"), this);
  reporter.Information(QStringLiteral("The EXE file has been converted successfully !\n\n  ") +
                       binders::Reporter::WithPath("   EXE file : %s", app_.programPath) +
                       QStringLiteral("\n  ") +
                       binders::Reporter::WithPath("      AP File : %s", app_.apPath));
}
