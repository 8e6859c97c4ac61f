// The search list of a console started without arguments: searches by broadcast or at one address
// on a worker thread, lists the modules of known models (the first 256), and lets the user pick one.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <vector>

#include "device_entry.h"
#include "ui/ui_thread.h"
#include "worker.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

inline constexpr int kSearchTableSize = 256;

// The SearchProc of the list's searches (on the search thread): hands each module of a known
// model to the UI thread; 0 once the list is closing.
int SearchListProc(const DSINFO* rec);

class TSListDlg : public QDialog {
 public:
  // search_now: the console was started without arguments, so the first search starts at once.
  TSListDlg(QWidget* parent, bool search_now);
  ~TSListDlg() override;  // FormDestroy

  void StartListSearch();
  void SListViewClick();
  void RescanBtnClick();
  void BrdRadBtnClick();
  void CalBtnClick();
  void OKBtnClick();

  bool Searching() const { return search_.Busy(); }
  const DeviceEntry& Chosen() const { return chosen_; }
  const std::vector<DeviceEntry>& SearchTable() const { return table_; }

  QRadioButton* BrdRadBtn;
  QRadioButton* IPRadBtn;
  QLineEdit* IPEdit;
  QTreeWidget* SListView;
  QLabel* SearchText;
  QPushButton* RescanBtn;
  QPushButton* OKBtn;
  QPushButton* CalBtn;

 private:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  // Ends a running search and waits for it.
  void AbortSearch();
  void AddRow(const DSINFO& rec);
  void EndOfSearch(int result);

  ui::UiInvoker ui_{this};
  std::vector<DeviceEntry> table_;  // UI thread's
  DeviceEntry chosen_;
  std::atomic<bool> closing_{false};
  bool finished_ = false;  // the first search has finished
  uint32_t target_ = 0;    // of a search by IP
  bool unicast_ = false;
  Worker search_;
};
