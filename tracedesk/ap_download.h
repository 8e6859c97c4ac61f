// The dialogs of an AP download: the progress dialog and the one-row report.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

class TProgressDlg : public QDialog {
 public:
  explicit TProgressDlg(QWidget* parent);

  QLabel* ServName;
  QLabel* IPAddr;
  QLabel* Status;
  QProgressBar* ProgressBar;
  QPushButton* CancelBtn;  // "Stop" while the transfer runs, "Close" at the end
};

class TUpgRepDlg : public QDialog {
 public:
  explicit TUpgRepDlg(QWidget* parent);

  QTreeWidget* RepListView;
  QPushButton* OKBtn;
};
