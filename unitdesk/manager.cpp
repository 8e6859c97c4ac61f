/*
 * Runs the main window: it searches for modules, lists them and starts commands on the selected
 * ones. A search delivers its finds to AddDevices, which stores them in records_ and gives each
 * row the index of its record; sorting moves rows but not records, so a row number is no record
 * index. BrdTimer closes the finished search dialog, refreshes the menus, colours the rows and
 * steps a download. Slow device work runs on device_run_'s worker. A new search detaches the
 * handles and empties records_, so neither may be in use when it starts.
 */
#include "manager.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QItemSelection>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstring>

#include "about_box.h"
#include "board_inf_dlg.h"
#include "config_dlg.h"
#include "device_columns.h"
#include "device_login.h"
#include "downloads.h"
#include "ip_search_dlg.h"
#include "password_dlg.h"
#include "shared/device_error.h"
#include "shared/device_tables.h"
#include "shared/dotted.h"
#include "shared/iphelp.h"
#include "shared/status_form.h"
#include "ui/close_signals.h"
#include "ui/message.h"
#include "ui/scale.h"

namespace {

// Both values sit on column 0 of a row: the index into records_, and the mark that says the row
// belongs to the accepted selection.
constexpr int kRecordRole = Qt::UserRole;
constexpr int kMarkRole = Qt::UserRole + 1;

// A list row; its order in a column is the device list's.
class DeviceItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // sortItems orders rows through this operator, so CompareColumnTexts decides for every column.
  // An item that is in no tree yet compares by column 0.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    return CompareColumnTexts(column, text(column), other.text(column)) < 0;
  }
};

// SP_CustomBase stands for no icon here. With a null hint the status tip stays empty and Qt takes
// the tool tip from the caption.
QAction* MakeAction(QObject* parent, const char* caption, QStyle::StandardPixmap icon,
                    const char* hint) {
  auto* action = new QAction(QString::fromLatin1(caption), parent);
  if (icon != QStyle::SP_CustomBase) action->setIcon(QApplication::style()->standardIcon(icon));
  if (hint != nullptr) {
    action->setStatusTip(QString::fromLatin1(hint));
    action->setToolTip(QString::fromLatin1(hint));
  }
  return action;
}

constexpr std::array<int, kDeviceColumnCount> ColumnWidths() {
  std::array<int, kDeviceColumnCount> widths{};
  for (int i = 0; i < kDeviceColumnCount; ++i) widths[i] = kDeviceColumns[i].width;
  return widths;
}
constexpr std::array<int, kDeviceColumnCount> kColumnWidths = ColumnWidths();

}  // namespace

// The order matters: menus and command dialogs use the actions, and RefreshMenuState reads the
// list. The timer starts last because its first tick touches the list, the search dialog and the
// download state.
TFManager::TFManager() {
  setWindowTitle("TQVUR Ovazizo");
  BuildActions();
  BuildMenus();
  BuildList();
  // Room for every column at its width.
  int columns = 2 * ManListview->frameWidth() +
                style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ManListview);
  for (int i = 0; i < kDeviceColumnCount; ++i) columns += ManListview->columnWidth(i);
  resize(std::max(ui::ScaleX(this, 524), columns), ui::ScaleY(this, 420));
  statusBar()->showMessage("Status");

  BoardInfDlg = new TBoardInfDlg(this);
  AboutBox = new TAboutBox(this);
  IPSearchDlg = new TIPSearchDlg(this);
  FConfig = new TFConfig(this);
  BuildDeviceCommandDialogs();
  StatusForm = new TStatusForm(this);

  // 1 sorts a column ascending and -1 descending.
  sort_direction_.fill(1);
  RefreshMenuState();
  IphelpInit();

  BrdTimer = new QTimer(this);
  BrdTimer->setInterval(100);
  connect(BrdTimer, &QTimer::timeout, this, [this] { BrdTimerFunc(); });
  BrdTimer->start();
}

TFManager::~TFManager() {
  BrdTimer->stop();
  // Workers first: release any worker that waits on this thread, then wait for it, so that
  // nothing uses the library's handles or Iphelp after they are gone.
  ui_.Shutdown();
  StopUpgradeTransfers();  // a transfer ends at its next callback, not at its end
  // Stop also wakes a worker in Pause. With the invoker shut down before, Join does not wait for a
  // worker that is itself waiting for this thread.
  device_run_.Stop();
  device_run_.Join();
  search_.reset();
  debug_slots_.StopAll();  // the consoles run on; their waiters must be done with Iphelp
  IphelpDone();
  ManListview->clearSelection();
  ManListview->clear();
  // Last of all, when the device worker and the search that used these handles are gone.
  for (const DeviceRecord& r : records_) dsc_Detach(r.handle);
}

void TFManager::BuildActions() {
  using S = QStyle;
  MBroadcast = MakeAction(this, "&Broadcast Search", S::SP_BrowserReload, "Broadcast Search");
  MSearchbyIP = MakeAction(this, "Search by &IP", S::SP_FileDialogContentsView, "Search by IP");
  MLocate = MakeAction(this, "&Locate Gateway", S::SP_DriveNetIcon, "Locate Gateway");
  MExit = MakeAction(this, "&Exit", S::SP_CustomBase, "Exit");
  MSelectAll = MakeAction(this, "&Select All", S::SP_DialogApplyButton, "Select All");
  MClean = MakeAction(this, "D&eselect All", S::SP_DialogResetButton, "Deselect All");
  MConfiguration =
      MakeAction(this, "&Configuration", S::SP_FileDialogDetailedView, "Configuration");
  MAPDownload = MakeAction(this, "Download A&P", S::SP_ArrowUp, "Download AP");
  MACleanAP = MakeAction(this, "Clear &AP", S::SP_TrashIcon, "Clear AP");
  MKernel = MakeAction(this, "Download &Kernel ", S::SP_ArrowForward, "Download Kernel ");
  // The pop-up item's caption has no trailing blank: its own item, which runs the same command.
  PKernel = MakeAction(this, "Download &Kernel", S::SP_ArrowForward, "Download Kernel ");
  // PKernel only forwards: trigger does nothing while MKernel is disabled, and enabledChanged
  // keeps both states equal, as both start enabled.
  connect(PKernel, &QAction::triggered, MKernel, &QAction::trigger);
  connect(MKernel, &QAction::enabledChanged, PKernel, &QAction::setEnabled);
  MFirmware =
      MakeAction(this, "Download System &Firmware", S::SP_DriveFDIcon, "Download System Firmware");
  MMonitor =
      MakeAction(this, "&Run Application / Debug", S::SP_ComputerIcon, "Run Application / Debug");
  MAFactoryDef = MakeAction(this, "&Factory Default", S::SP_CustomBase, nullptr);
  MUsageHelp = MakeAction(this, "&Content", S::SP_DialogHelpButton, "Help");
  MAbout = MakeAction(this, "&About..", S::SP_MessageBoxInformation, "About");
  MUsageHelp->setVisible(false);  // there is no help file to open

  connect(MBroadcast, &QAction::triggered, this, [this] { MBroadcastClick(); });
  connect(MSearchbyIP, &QAction::triggered, this, [this] { MSearchbyIPClick(); });
  connect(MExit, &QAction::triggered, this, [this] { MExitClick(); });
  connect(MSelectAll, &QAction::triggered, this, [this] { MSelectAllClick(); });
  connect(MClean, &QAction::triggered, this, [this] { MCleanClick(); });
  connect(MConfiguration, &QAction::triggered, this, [this] { MConfigurationClick(); });
  connect(MUsageHelp, &QAction::triggered, this, [this] { MUsageHelpClick(); });
  connect(MAbout, &QAction::triggered, this, [this] { MAboutClick(); });
  connect(MMonitor, &QAction::triggered, this, [this] { MMonitorClick(); });
  // Locate, the downloads, Clear AP, Factory Default and the debug console get their handlers
  // with their own units; their states are kept here already.
}

void TFManager::BuildMenus() {
  QMenu* search = menuBar()->addMenu("&Search");
  search->addActions({MBroadcast, MSearchbyIP, MLocate});
  search->addSeparator();
  search->addAction(MExit);
  QMenu* actions = menuBar()->addMenu("&Actions");
  actions->addActions({MSelectAll, MClean});
  actions->addSeparator();
  actions->addActions(
      {MConfiguration, MAPDownload, MACleanAP, MKernel, MFirmware, MMonitor, MAFactoryDef});
  QMenu* help = menuBar()->addMenu("&Help");
  help->addActions({MUsageHelp, MAbout});

  QToolBar* bar = addToolBar("Tools");
  bar->setMovable(false);
  bar->setIconSize(QSize(20, 20));
  bar->addActions({MBroadcast, MSearchbyIP, MLocate});
  bar->addSeparator();
  bar->addActions({MSelectAll, MClean});
  bar->addSeparator();
  bar->addActions({MConfiguration, MAPDownload, MKernel, MFirmware});
  bar->addSeparator();
  bar->addAction(MACleanAP);
  bar->addSeparator();
  bar->addAction(MMonitor);
  bar->addSeparator();
  bar->addActions({MUsageHelp, MAbout});

  PopupMenu1 = new QMenu(this);
  PopupMenu1->addActions({MConfiguration, MAPDownload, MACleanAP, PKernel, MFirmware});
}

void TFManager::BuildList() {
  ManListview = new QTreeWidget(this);
  ManListview->setRootIsDecorated(false);
  ManListview->setUniformRowHeights(true);
  ManListview->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ManListview->setSelectionBehavior(QAbstractItemView::SelectRows);
  ManListview->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ManListview->setContextMenuPolicy(Qt::CustomContextMenu);
  QStringList headers;
  for (const ColumnHeader& c : kDeviceColumns) headers << c.text;
  ManListview->setHeaderLabels(headers);
  ui::FitColumns(ManListview, kColumnWidths);
  // Qt's own sorting stays off; clickable headers only report the click, and
  // ManListviewColumnClick chooses column and direction.
  ManListview->header()->setSectionsClickable(true);
  ManListview->header()->setSortIndicatorShown(false);
  // The mouse events of an item view arrive at its viewport, so a filter on the view itself would
  // miss the release.
  ManListview->viewport()->installEventFilter(this);
  setCentralWidget(ManListview);

  connect(ManListview, &QTreeWidget::itemSelectionChanged, this,
          [this] { ManListviewSelectItem(); });
  connect(ManListview->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { ManListviewColumnClick(column); });
  connect(ManListview, &QTreeWidget::itemDoubleClicked, this, [this] { MConfigurationClick(); });
  connect(ManListview, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (popup_enabled_) PopupMenu1->popup(ManListview->viewport()->mapToGlobal(at));
  });
}

bool TFManager::eventFilter(QObject* watched, QEvent* event) {
  // After the view has handled the release, so that the click sees the new selection.
  if (watched == ManListview->viewport() && event->type() == QEvent::MouseButtonRelease)
    QMetaObject::invokeMethod(
        this, [this] { ManListviewClick(); }, Qt::QueuedConnection);
  return QMainWindow::eventFilter(watched, event);
}

// The row must exist, as topLevelItem gives null for any other. An index that no longer fits
// records_ makes at throw.
DeviceRecord& TFManager::RecordOfRow(int row) {
  return records_.at(ManListview->topLevelItem(row)->data(0, kRecordRole).toInt());
}

bool TFManager::RowMarked(int row) const {
  return ManListview->topLevelItem(row)->data(0, kMarkRole).toBool();
}

void TFManager::SetMark(QTreeWidgetItem* item, bool marked) { item->setData(0, kMarkRole, marked); }

// The indexes come in the order of the rows on screen, not of records_. Callers rely on that when
// they take the first or the last one.
std::vector<int> TFManager::SelectedRecords() const {
  std::vector<int> out;
  for (int i = 0; i < ManListview->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ManListview->topLevelItem(i);
    if (item->isSelected()) out.push_back(item->data(0, kRecordRole).toInt());
  }
  return out;
}

bool TFManager::OpenConsoleHasAddress(uint32_t address) const {
  // Consoles name their module by record index; entries outside the present records are skipped.
  for (int index : consoles_.Entries())
    if (index >= 0 && index < static_cast<int>(records_.size()) &&
        records_[index].info.reply_address == address)
      return true;
  return false;
}

void TFManager::ConflictMessage() {
  ui::ShowMessage(this, "Tervion standard mode and programble mode conflict!", "Error",
                  ui::Icon::Warning);
}

// ---- search ----

void TFManager::ClearSearchResult() {
  // Does nothing until a search has ended. Handles are detached while the records still hold them,
  // and the rows go before the records so that no row is left with an index to nothing.
  if (!search_done_) return;
  search_.reset();  // it has ended: done is its last step
  for (const DeviceRecord& r : records_) dsc_Detach(r.handle);
  ManListview->clear();
  records_.clear();
  search_done_ = false;
}

void TFManager::MBroadcastClick() {
  if (ui::SignalledToClose()) return;  // the search that ends a command: the program ends instead
  // Open consoles refer to records by index, and the new search would empty records_ under them.
  // This also runs without a menu click, after a download and after Save&Restart.
  if (consoles_.Any()) {
    ui::ShowMessage(this, "Please close debug windows!", "Error", ui::Icon::Error);
    return;
  }
  search_by_ip_ = false;
  ClearSearchResult();
  address_text_.clear();
  BoardInfDlg->Restart("Broadcast",
                       QString("%1\n%2").arg("Search Tervion.", "Broadcast Searching....."));
  StartSearch(std::nullopt);
}

void TFManager::MSearchbyIPClick() {
  if (consoles_.Any()) {
    ui::ShowMessage(this, "Please close debug windows!", "Error", ui::Icon::Error);
    return;
  }
  search_by_ip_ = true;
  IPSearchDlg->Reset();
  // The old result is cleared only after this point, so a cancelled prompt leaves the list as it
  // was.
  if (IPSearchDlg->exec() != QDialog::Accepted || !IPSearchDlg->Address()) return;
  const uint32_t address = *IPSearchDlg->Address();
  address_text_ = DottedText(address);
  ClearSearchResult();
  BoardInfDlg->Restart("Search by IP", QString("%1\nIP: %2").arg("Search Tervion.", address_text_));
  StartSearch(address);
}

// Without a target the search is a broadcast. The callbacks touch widgets and so belong on the UI
// thread, which stays in exec below until BrdTimerFunc sees search_done_ or the user closes the
// dialog.
void TFManager::StartSearch(std::optional<uint32_t> target) {
  search_.reset();
  SearchClient client;
  client.clear_found = [this] { BoardInfDlg->ClearFound(); };
  client.add_found = [this](const DeviceRecord& r) {
    BoardInfDlg->AddFound(QString::fromLatin1(FindModel(r.info.model_id)->model_name),
                          DottedText(r.info.reply_address), MacText(r.info.mac));
  };
  client.add_devices = [this](std::vector<DeviceRecord> found) { AddDevices(std::move(found)); };
  search_ = std::make_unique<BroadcastThrd>(ui_, std::move(client), target,
                                            BoardInfDlg->StopRequested(), restart_, search_done_);
  BoardInfDlg->exec();
}

void TFManager::AddDevices(std::vector<DeviceRecord> found) {
  for (DeviceRecord& r : found) {
    // A module beyond the limit gets no record, so nothing would detach its handle later; it is
    // released at once.
    if (static_cast<int>(records_.size()) >= kMaxDevices) {
      dsc_Detach(r.handle);
      continue;
    }
    // Taken before the push, so the first module gets index 0. Growing records_ may move its
    // elements, which is why rows keep an index and no pointer.
    const int index = static_cast<int>(records_.size());
    records_.push_back(std::move(r));
    auto* item = new DeviceItem(DeviceColumnTexts(records_.back()));
    item->setData(0, kRecordRole, index);
    SetMark(item, false);  // a click on empty space must not select a row nobody chose
    ManListview->addTopLevelItem(item);
    SortList();
  }
  ui::FitColumns(ManListview, kColumnWidths);
  config_device_count_ = static_cast<int>(records_.size());
}

// ---- list ----

void TFManager::SortList() {
  ManListview->sortItems(
      sort_column_, sort_direction_[sort_column_] > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// A second click on the same column turns its order round; leaving a column sets it back to
// ascending. Click column 2 twice and then column 5: column 2 returns to 1 and column 5 sorts
// ascending, as does column 2 when it is chosen again.
void TFManager::ManListviewColumnClick(int column) {
  if (column < 0 || column >= kDeviceColumnCount) return;
  if (column == sort_column_)
    sort_direction_[column] = static_cast<int8_t>(-sort_direction_[column]);
  else
    sort_direction_[sort_column_] = 1;
  sort_column_ = column;
  SortList();
}

// Marks hold the selection that the program accepts, while Qt's selection is what the user tried.
// This handler checks the attempt and updates the marks; ManListviewClick then copies the marks
// back into the view. The flag keeps changes made by the program from being checked again.
void TFManager::ManListviewSelectItem() {
  if (syncing_selection_) return;
  const int selected = static_cast<int>(ManListview->selectedItems().size());
  // An emptied selection leaves the marks alone, so after a click on empty space ManListviewClick
  // selects the marked rows again.
  if (selected == 0) return;
  for (int i = 0; i < ManListview->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ManListview->topLevelItem(i);
    if (!item->isSelected()) {
      SetMark(item, false);
      continue;
    }
    const int8_t mode = static_cast<int8_t>(RecordOfRow(i).programmable);
    // Rows selected several at once (a range, select-all keys) before any single one: the first
    // of them sets the kind, so the check holds on every path that selects.
    if (selected <= 1 || FirstSelectedMode == -1) FirstSelectedMode = mode;
    // Programmable and standard modules may not be selected together. If a standard row is
    // selected first and the range then reaches a programmable one, the first keeps its mark, the
    // second gets none, and the loop stops; rows further down keep the marks they had.
    if (mode != FirstSelectedMode) {
      ConflictMessage();
      // The refused rows are deselected again, also where no click follows (keys).
      QMetaObject::invokeMethod(
          this, [this] { ManListviewClick(); }, Qt::QueuedConnection);
      break;
    }
    SetMark(item, true);
  }
}

// Makes the view show exactly the marked rows. It runs queued, after a mouse release or a refused
// selection.
void TFManager::ManListviewClick() {
  QItemSelection selection;
  for (int i = 0; i < ManListview->topLevelItemCount(); ++i) {
    if (!RowMarked(i)) continue;
    QModelIndex left = ManListview->model()->index(i, 0);
    // Covers the row from its first to its last column, as the view selects whole rows.
    selection.select(left, left.siblingAtColumn(kDeviceColumnCount - 1));
  }
  // The selection now follows the marks, which need no new visit.
  syncing_selection_ = true;
  // One ClearAndSelect replaces the old selection; its change signal arrives during this call,
  // while the flag is still set.
  ManListview->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  syncing_selection_ = false;
}

void TFManager::MSelectAllClick() {
  const int rows = ManListview->topLevelItemCount();
  // Comparing each row with row 0 is enough to find a mix, and it is done before any mark changes,
  // so a refusal leaves the selection untouched. With no rows or one, the loop does not run.
  for (int i = 1; i < rows; ++i) {
    if (RecordOfRow(i).programmable != RecordOfRow(0).programmable) {
      ConflictMessage();
      return;
    }
  }
  syncing_selection_ = true;
  // The marks are set by hand because the selection handler is muted here.
  for (int i = 0; i < rows; ++i) SetMark(ManListview->topLevelItem(i), true);
  ManListview->selectAll();
  syncing_selection_ = false;
}

void TFManager::MCleanClick() {
  syncing_selection_ = true;
  // Clearing only the view would not last: the next mouse release in the list would select the
  // marked rows again.
  for (int i = 0; i < ManListview->topLevelItemCount(); ++i)
    SetMark(ManListview->topLevelItem(i), false);
  ManListview->clearSelection();
  syncing_selection_ = false;
}

// Called on each tick, so the handlers that change the list, the selection or a run need not
// update the menus themselves.
void TFManager::RefreshMenuState() {
  const std::vector<int> selected = SelectedRecords();
  bool programmable = false;
  for (int index : selected) programmable = records_[index].programmable != 0;  // the last decides
  for (QAction* a : {MMonitor, MAPDownload, MACleanAP, MAFactoryDef, MFirmware})
    a->setEnabled(programmable);
  popup_enabled_ = programmable;
  for (QAction* a : {MConfiguration, MLocate, MKernel, MClean}) a->setEnabled(!selected.empty());
  // The searches stay enabled (an open console refuses them with a message); only a running
  // device operation holds them off, below: a search would detach the handles that it uses.
  for (QAction* a : {MBroadcast, MSearchbyIP}) a->setEnabled(true);
  if (device_run_.Running())
    for (QAction* a : {MBroadcast, MSearchbyIP, MLocate, MConfiguration, MAPDownload, MACleanAP,
                       MKernel, MFirmware, MMonitor, MAFactoryDef})
      a->setEnabled(false);
  const int rows = ManListview->topLevelItemCount();
  // Off for an empty list and when every row is already selected.
  MSelectAll->setEnabled(rows > 0 && static_cast<int>(selected.size()) < rows);
}

void TFManager::PaintRows() {
  for (int i = 0; i < ManListview->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ManListview->topLevelItem(i);
    const QBrush brush(consoles_.Contains(item->data(0, kRecordRole).toInt()) ? Qt::red
                                                                              : Qt::black);
    // A row has one colour in all its columns, so column 0 tells whether it must change; this
    // spares a repaint on each tick.
    if (item->foreground(0) != brush)
      for (int c = 0; c < kDeviceColumnCount; ++c) item->setForeground(c, brush);
  }
}

void TFManager::BrdTimerFunc() {
  // search_done_ stays true after a search, until ClearSearchResult resets it. It must be false
  // before the dialog opens again, or the first tick would close the new search.
  if (search_done_ && BoardInfDlg->isVisible()) BoardInfDlg->done(QDialog::Accepted);
  RefreshMenuState();
  PaintRows();
  DownloadTimerStep();
}

// ---- configuration ----

void TFManager::MConfigurationClick() {
  // One dialog configures the whole selection, so all modules must share the model and the
  // configuration layout, and none may have an address that an open console uses. These checks end
  // the command before any login.
  const std::vector<int> selected = SelectedRecords();
  if (selected.empty()) return;
  const uint16_t model = records_[selected.front()].info.model_id;
  bool old_layout = false, new_layout = false;
  for (int index : selected) {
    const DeviceRecord& r = records_[index];
    if (r.info.model_id != model) {
      ui::ShowMessage(this, "Please select the same Tervion device!", "Error", ui::Icon::Error);
      return;
    }
    if (OpenConsoleHasAddress(r.info.reply_address)) {
      ui::ShowMessage(this,
                      "Please make sure only one unique IP address Tervion SDK device with TCP.",
                      "Warning", ui::Icon::Warning);
      return;
    }
    (r.OldKernelLayout() ? old_layout : new_layout) = true;
    // Versions from 0x2000000 have the new layout: 0x1FFFFFF together with 0x2000000 sets both
    // flags and is refused.
    if (old_layout && new_layout) {
      ui::ShowMessage(this, "Kernel version conflict.", "Error", ui::Icon::Error);
      return;
    }
  }
  selected_count_ = static_cast<int>(selected.size());
  first_selected_ = selected.front();
  // A login probe, so that a wrong password is known before the dialog opens. It runs on a worker:
  // a module that has gone would hold the window for the library's retries.
  bool probed = false;
  // The lambda may capture locals by reference, as Run returns only when the work has ended.
  // Meanwhile the window's input is held, and the search commands are disabled, so the indexes
  // stay valid.
  const bool ran = device_run_.Run(this, [&](DeviceRun& run) {
    for (int index : selected) {
      if (run.Stopping()) return;
      DeviceRecord& r = records_[index];
      // These modules are not logged in to here; their PPP data is set to zero so that nothing
      // from an earlier dialog is shown.
      if (r.OldKernelLayout()) {
        for (auto& s : r.ppp_dial_out) s.fill(0);
        for (auto& p : r.ppp_records) p.fill(0);
        std::fill(r.ppp_auth.begin(), r.ppp_auth.end(), 0);
        continue;
      }
      std::optional<int> rc = LoginOnWorker(run, this, r);
      if (!rc) return;
      if (*rc != DSC_OK) {
        run.OnUi([&] { ShowDeviceError(nullptr, r.info.reply_address, "Login fail! Error code:", *rc); });
        // With the cached password emptied, LoginOnWorker prompts again at the next attempt
        // instead of repeating the refused one.
        std::memset(r.password, 0, sizeof r.password);
        return;
      }
      // The login only tested the password, which stays cached in the record for later commands.
      dsc_Logout(r.handle);
    }
    // Reached only when the loop has passed every module; a stop, a cancelled prompt or a failed
    // login returns earlier and the dialog stays shut.
    probed = true;
  });
  if (!ran || !probed) return;
  // The dialog works on records_ itself through a pointer, so the list must not be replaced while
  // it is open. A search due after a download waits for that, as it does not start under a modal
  // dialog.
  FConfig->LoadConfigPages({&records_, selected, &restart_, &device_run_});
  // Save&Restart ends with a search for the modules with their new settings.
  if (FConfig->exec() == QDialog::Accepted) MBroadcastClick();
}

// ---- help, about, exit ----

void TFManager::MUsageHelpClick() {
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/unitdeskhlp.chm"));
}

void TFManager::MAboutClick() { AboutBox->show(); }

// Goes through the window's close event, as its close box does; Qt ends the event loop once the
// last window has closed.
void TFManager::MExitClick() { close(); }
