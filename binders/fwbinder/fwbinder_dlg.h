// fwbinder's main dialog: program, kernel and firmware paths, the AP version, and Merge.
#pragma once

#include <QDialog>
#include <QTimer>

class CFwbinderApp;
class QLineEdit;
class QPushButton;

// Works directly on the app's fields, so paths read from the edits remain there after the dialog
// closes.
class CFwbinderDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CFwbinderDlg(CFwbinderApp& app, QWidget* parent = nullptr);

  // The handlers, callable by tests without the timer or the file dialogs.
  void OnTimer();
  void ChooseProgram(const QString& path);
  void ChooseKernel(const QString& path);
  void ChooseFirmware(const QString& path);
  void OnOK();

  QLineEdit* programEdit() const { return programEdit_; }
  QLineEdit* kernelEdit() const { return kernelEdit_; }
  QLineEdit* firmwareEdit() const { return firmwareEdit_; }
  QLineEdit* versionEdit() const { return versionEdit_; }
  QPushButton* mergeButton() const { return mergeButton_; }
  QTimer& timer() { return timer_; }

 private:
  // Runs once, at the end of the constructor, and starts the timer.
  void OnInitDialog();
  void ReadEdits();
  bool PathsComplete() const;
  void OnBrowseProgram();
  void OnBrowseKernel();
  void OnBrowseFirmware();

  // Held by reference: the app object has to outlive the dialog.
  CFwbinderApp& app_;
  // Null until the constructor builds the rows. The widgets belong to Qt's parent tree, so nothing
  // here deletes them.
  QLineEdit* programEdit_ = nullptr;
  QLineEdit* kernelEdit_ = nullptr;
  QLineEdit* firmwareEdit_ = nullptr;
  QLineEdit* versionEdit_ = nullptr;
  QPushButton* browseProgram_ = nullptr;
  QPushButton* browseKernel_ = nullptr;
  QPushButton* browseFirmware_ = nullptr;
  QPushButton* mergeButton_ = nullptr;
  QPushButton* exitButton_ = nullptr;
  // A member, so it goes with the dialog and no tick can reach a destroyed one.
  QTimer timer_;
};
