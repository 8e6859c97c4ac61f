// The main window: the list of found modules, the commands on them and the 100 ms timer that
// picks up what the worker threads did.
#pragma once

#include <QMainWindow>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "broadcast_thrd.h"
#include "debug_slot.h"
#include "device_record.h"
#include "device_run.h"
#include "open_consoles.h"
#include "ui/ui_thread.h"

class QAction;
class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TAboutBox;
class TBoardInfDlg;
class TFConfig;
class TIPSearchDlg;

class TFManager : public QMainWindow {
 public:
  TFManager();
  ~TFManager() override;  // FormDestroy

  // Commands.
  void MBroadcastClick();
  void MSearchbyIPClick();
  void MExitClick();
  void MSelectAllClick();
  void MCleanClick();
  void MConfigurationClick();
  void MUsageHelpClick();
  void MAboutClick();
  void MMonitorClick();  // console_launch.cpp

  // List events, and the timer's work.
  void ManListviewSelectItem();
  void ManListviewClick();
  void ManListviewColumnClick(int column);
  void RefreshMenuState();
  void BrdTimerFunc();
  // The UI thread's half of a search: keeps the records and lists them.
  void AddDevices(std::vector<DeviceRecord> found);

  // The record of a list row, and the rows' marks.
  DeviceRecord& RecordOfRow(int row);
  bool RowMarked(int row) const;
  const std::vector<DeviceRecord>& Records() const { return records_; }
  OpenConsoleList& OpenConsoles() { return consoles_; }
  DebugSlots& Consoles() { return debug_slots_; }
  bool SearchDone() const { return search_done_; }
  bool PopupEnabled() const { return popup_enabled_; }
  int SortColumn() const { return sort_column_; }
  int SelectedCount() const { return selected_count_; }
  int FirstSelected() const { return first_selected_; }
  // Set after a command restarted modules: the next broadcast search waits a second first.
  void SetRestart() { restart_ = true; }
  // The device operation that runs on a worker (one at a time); while it runs, the commands that
  // talk to modules are disabled.
  DeviceRun& DeviceRuns() { return device_run_; }

  QTreeWidget* ManListview;
  QTimer* BrdTimer;
  QMenu* PopupMenu1;
  TBoardInfDlg* BoardInfDlg;
  TAboutBox* AboutBox;
  TIPSearchDlg* IPSearchDlg;
  TFConfig* FConfig;

  QAction* MBroadcast;
  QAction* MSearchbyIP;
  QAction* MLocate;
  QAction* MExit;
  QAction* MSelectAll;
  QAction* MClean;
  QAction* MConfiguration;
  QAction* MAPDownload;
  QAction* MACleanAP;
  QAction* MKernel;
  QAction* PKernel;  // the pop-up menu's item of the kernel download
  QAction* MFirmware;
  QAction* MMonitor;
  QAction* MAFactoryDef;
  QAction* MUsageHelp;
  QAction* MAbout;

 private:
  void BuildActions();
  void BuildMenus();
  void BuildList();
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Detaches and clears the result of the last search, when the list holds one.
  void ClearSearchResult();
  void StartSearch(std::optional<uint32_t> target);
  void SortList();
  void PaintRows();
  // The record indexes of the selected rows, in list order.
  std::vector<int> SelectedRecords() const;
  bool OpenConsoleHasAddress(uint32_t address) const;
  void SetMark(QTreeWidgetItem* item, bool marked);
  void ConflictMessage();

  ui::UiInvoker ui_{this};
  DeviceRun device_run_{ui_};
  std::vector<DeviceRecord> records_;
  int config_device_count_ = 0;  // what the configuration dialog reads
  std::unique_ptr<BroadcastThrd> search_;
  OpenConsoleList consoles_;
  DebugSlots debug_slots_{consoles_};
  int selected_count_ = 0;
  int first_selected_ = -1;
  QString address_text_;  // of a search by IP
  std::atomic<bool> search_done_{false};
  bool search_by_ip_ = false;
  std::atomic<bool> restart_{false};
  int sort_column_ = 0;
  std::array<int8_t, 11> sort_direction_;
  int8_t FirstSelectedMode = -1;
  bool popup_enabled_ = false;
  bool syncing_selection_ = false;
};
