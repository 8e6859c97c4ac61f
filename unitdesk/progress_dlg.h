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
  // No close box, no Escape. A signal that ends the program cancels the dialog as its button
  // does: the run stops, as with Stop.
  void reject() override;
};
