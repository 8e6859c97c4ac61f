// The search progress dialog: what is being searched, the modules found so far, and Stop.
#pragma once

#include <QDialog>
#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

class TBoardInfDlg : public QDialog {
 public:
  explicit TBoardInfDlg(QWidget* parent);

  // Sets the caption and text, enables Stop and restarts the animation: before each search.
  void Restart(const QString& caption, const QString& text);
  // The list of answers: model, reply address, MAC.
  void ClearFound();
  void AddFound(const QString& model, const QString& address, const QString& mac);

  // Disables Stop, which asks the running search to stop.
  void BrdStopClick();
  // Read by the search thread.
  const std::atomic<bool>& StopRequested() const { return stop_; }

  QLabel* StaticText1;
  QProgressBar* Animate1;  // stands in for the system's find-computer animation
  QTreeWidget* BrdListView;
  QPushButton* BrdStop;

 private:
  void reject() override {}  // no close box, no Escape: the search ends the dialog
  // Widens the columns where a text would be cut, and the dialog to hold them.
  void FitWidth();

  std::atomic<bool> stop_{false};
};
