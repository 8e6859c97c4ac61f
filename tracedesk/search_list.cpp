/*
 * Runs a module search on a worker thread and lists its results in a modal dialog. StartListSearch
 * takes the target from the widgets on the UI thread and starts the worker; there the library
 * hands its records to SearchListProc, which filters them and posts the kept ones to AddRow. When
 * the search is over, EndOfSearch reports errors and frees the buttons. table_ and the list's rows
 * grow together, so a row's index finds its entry, and closing_ is the flag that tells a running
 * search to stop.
 */
#include "search_list.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>

#include "console_tables.h"
#include "shared/dotted.h"

namespace {

// The library's SearchProc carries no context: one list search runs at a time, and this is it.
struct ListSearch {
  ui::UiInvoker* ui;
  const std::atomic<bool>* closing;
  std::function<void(const DSINFO&)> add;
  // Counts the records posted; the search thread cannot ask table_, which belongs to the UI
  // thread.
  int kept = 0;
};
std::atomic<ListSearch*> g_search{nullptr};

}  // namespace

int SearchListProc(const DSINFO* rec) {
  ListSearch* s = g_search.load();
  if (s == nullptr || *s->closing) return 0;
  if (rec == nullptr) return 1;
  const ModelRow* model = FindModel(rec->model_id);
  // Records past the 256th are dropped but still answer 1, so the search goes on to its end.
  if (model == nullptr || IsExcludedProduct(rec->ap_id) || s->kept >= kSearchTableSize) return 1;
  ++s->kept;
  // The posted call may run after this proc has returned, so it carries its own copy of the
  // record.
  DSINFO copy = *rec;
  s->ui->Post([add = s->add, copy] { add(copy); });
  return *s->closing ? 0 : 1;
}

TSListDlg::TSListDlg(QWidget* parent, bool search_now) : QDialog(parent) {
  setWindowTitle("Search List");
  setModal(true);
  BrdRadBtn = new QRadioButton("Broadcast Search", this);
  IPRadBtn = new QRadioButton("Search by IP", this);
  IPEdit = new QLineEdit(this);
  SListView = new QTreeWidget(this);
  SListView->setRootIsDecorated(false);
  SListView->setHeaderLabels({"No", "Model", "IP Address", "MAC Address"});
  SListView->setColumnWidth(1, 100);
  SListView->setColumnWidth(2, 100);
  SListView->setColumnWidth(3, 100);
  SListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  SListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SearchText = new QLabel(this);
  SearchText->setTextFormat(Qt::PlainText);
  RescanBtn = new QPushButton("Rescan", this);
  OKBtn = new QPushButton("OK", this);
  CalBtn = new QPushButton("Cancel", this);
  BrdRadBtn->setChecked(true);

  connect(BrdRadBtn, &QRadioButton::clicked, this, [this] { BrdRadBtnClick(); });
  connect(IPRadBtn, &QRadioButton::clicked, this, [this] { BrdRadBtnClick(); });
  connect(SListView, &QTreeWidget::itemSelectionChanged, this, [this] { SListViewClick(); });
  connect(RescanBtn, &QPushButton::clicked, this, [this] { RescanBtnClick(); });
  connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(CalBtn, &QPushButton::clicked, this, [this] { CalBtnClick(); });

  auto* choice = new QHBoxLayout;
  choice->addWidget(BrdRadBtn);
  choice->addWidget(IPRadBtn);
  choice->addWidget(new QLabel("IP Address", this));
  choice->addWidget(IPEdit);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(SearchText, 1);
  buttons->addWidget(RescanBtn);
  buttons->addWidget(OKBtn);
  buttons->addWidget(CalBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Search Result", this));
  layout->addLayout(choice);
  layout->addWidget(SListView, 1);
  layout->addLayout(buttons);
  resize(460, 300);

  if (!search_now) return;
  OKBtn->setEnabled(false);
  CalBtn->setEnabled(false);
  RescanBtn->setEnabled(false);
  // setChecked emits no clicked signal, so the state of the IP field is set by a direct call.
  BrdRadBtnClick();
  SearchText->setText("Searching...");
  StartListSearch();
}

TSListDlg::~TSListDlg() {
  ui_.Shutdown();
  // The worker uses this dialog, ui_ and closing_, so it must have ended before the members are
  // destroyed.
  AbortSearch();
}

void TSListDlg::AbortSearch() {
  closing_ = true;
  search_.Join();
  // Lowered only after the join; left raised, it would make the next search stop at its first
  // record.
  closing_ = false;
}

void TSListDlg::StartListSearch() {
  // g_search has room for one search, so a second start is dropped.
  if (search_.Busy()) return;
  if (BrdRadBtn->isChecked()) {
    unicast_ = false;
  } else {
    std::optional<uint32_t> address = ParseDotted(IPEdit->text());
    // 0.0.0.0 and 255.255.255.255 name no module.
    if (!address || *address == 0 || *address == 0xFFFFFFFFu) {
      ShowConsoleMessage("Invalid IP Address.");
      // No search starts, so EndOfSearch will not free the buttons; it is done here. The rows of
      // the last search stay.
      OKBtn->setEnabled(false);
      CalBtn->setEnabled(true);
      RescanBtn->setEnabled(true);
      SearchText->clear();
      return;
    }
    target_ = *address;
    unicast_ = true;
  }
  table_.clear();
  SListView->clear();
  // The worker gets the target by value and so reads neither the widgets nor target_.
  const uint32_t target = unicast_ ? target_ : 0xFFFFFFFFu;
  auto add = [this](const DSINFO& rec) { AddRow(rec); };
  search_.Start(ui_, [this, target, add]() -> Worker::Completion {
    ListSearch search{&ui_, &closing_, add};
    g_search = &search;
    dsc_SetSearchOpt(1000, 3);
    const int result = dsc_EnumSearch(target, SearchListProc);
    // search is a local of this lambda, so the global pointer to it is cleared before it goes.
    g_search = nullptr;
    // An aborted search hands back no completion: no message appears and no button changes.
    if (closing_) return nullptr;
    return [this, result] { EndOfSearch(result); };
  });
}

void TSListDlg::AddRow(const DSINFO& rec) {
  if (int(table_.size()) >= kSearchTableSize) return;
  // SearchListProc has already dropped unknown models, so a row is found here.
  const ModelRow* model = FindModel(rec.model_id);
  DeviceEntry entry;
  entry.info = rec;
  table_.push_back(entry);
  auto* item = new QTreeWidgetItem(SListView);
  item->setText(0, QString::number(table_.size()));
  item->setText(1, QString::fromLatin1(model->model_name));
  item->setText(2, DottedText(rec.reply_address));
  item->setText(3, MacText(rec.mac));
}

void TSListDlg::EndOfSearch(int result) {
  if (result == DSC_ERR_SOCKET) ShowConsoleMessage("Network connection fail.");
  if (result == DSC_ERR_TIMEOUT) ShowConsoleMessage("Specified device not found.");
  finished_ = true;
  CalBtn->setEnabled(true);
  RescanBtn->setEnabled(true);
  SearchText->clear();
}

void TSListDlg::SListViewClick() {
  QList<QTreeWidgetItem*> selected = SListView->selectedItems();
  // No row can be picked until a first search has finished. clearSelection raises the signal
  // again, but that nested call finds nothing selected and returns.
  if (!finished_) {
    if (!selected.isEmpty()) SListView->clearSelection();
    return;
  }
  const int row = selected.isEmpty() ? -1 : SListView->indexOfTopLevelItem(selected.first());
  if (row < 0 || row >= int(table_.size())) {
    OKBtn->setEnabled(false);
    return;
  }
  // A copy, so the choice outlives the clearing of table_ by a later rescan.
  chosen_ = table_[size_t(row)];
  OKBtn->setEnabled(true);
}

void TSListDlg::RescanBtnClick() {
  OKBtn->setEnabled(false);
  CalBtn->setEnabled(false);
  RescanBtn->setEnabled(false);
  SearchText->setText("Searching...");
  StartListSearch();
}

void TSListDlg::BrdRadBtnClick() {
  const bool by_ip = IPRadBtn->isChecked();
  IPEdit->setEnabled(by_ip);
}

void TSListDlg::CalBtnClick() {
  AbortSearch();
  // 2 is neither QDialog::Accepted (1) nor QDialog::Rejected (0), so a caller has to compare with
  // the number.
  done(2);
}

void TSListDlg::OKBtnClick() {
  AbortSearch();
  done(1);
}

// Escape arrives here and stops the search as Cancel does, even while the Cancel button is
// disabled.
void TSListDlg::reject() { CalBtnClick(); }

void TSListDlg::closeEvent(QCloseEvent* event) {
  // CalBtnClick ends the dialog through done, so the close event itself is refused.
  event->ignore();
  CalBtnClick();
}
