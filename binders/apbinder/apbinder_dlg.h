// apbinder's main dialog: program and AP file paths, the AP version, and Convert.
#pragma once

#include <QDialog>
#include <QTimer>

class CApbinderApp;
class QLineEdit;
class QPushButton;

class CApbinderDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CApbinderDlg(CApbinderApp& app, QWidget* parent = nullptr);

  // The handlers, callable by tests without the timer or the file dialogs.
  void OnTimer();
  void ChooseProgram(const QString& path);
  void ChooseApFile(const QString& path);
  void OnOK();

  QLineEdit* programEdit() const { return programEdit_; }
  QLineEdit* apEdit() const { return apEdit_; }
  QLineEdit* versionEdit() const { return versionEdit_; }
  QPushButton* convertButton() const { return convertButton_; }
  QTimer& timer() { return timer_; }

 private:
  void OnInitDialog();
  void ReadEdits();
  void OnBrowseProgram();
  void OnBrowseApFile();

  CApbinderApp& app_;
  QLineEdit* programEdit_ = nullptr;
  QLineEdit* apEdit_ = nullptr;
  QLineEdit* versionEdit_ = nullptr;
  QPushButton* browseProgram_ = nullptr;
  QPushButton* browseAp_ = nullptr;
  QPushButton* convertButton_ = nullptr;
  QPushButton* exitButton_ = nullptr;
  QTimer timer_;
};
