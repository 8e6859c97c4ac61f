// The download progress dialog: the module being written, a bar that the main window's timer
// moves, and one button (Stop while the run goes on, Close after it).
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressDlg : public QDialog {
 public:
  explicit TProgressDlg(QWidget* parent);

  // The button's handler (the dialog's only way out), set by the main window.
  std::function<void()> OnClose;

  QLabel* ServName;
  QLabel* IPAddr;
  QLabel* Status;
  QProgressBar* ProgressBar;
  QPushButton* CancelBtn;

 private:
  void reject() override {}  // no close box, no Escape
};
