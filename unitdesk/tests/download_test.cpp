// Downloads of AP, kernel and firmware files into simulated modules: what each module takes and in
// which order, the checks that keep a wrong file from every module, the bar that creeps to 90 % of
// each module's step, Stop in the middle of a run, the report and the search that follows.
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "board_inf_dlg.h"
#include "clear_ap_dlg.h"
#include "config_dlg.h"
#include "device_columns.h"
#include "downloads.h"
#include "fact_def_dlg.h"
#include "loc_rep_dlg.h"
#include "password_dlg.h"
#include "progress_dlg.h"
#include "search_fixture.h"
#include "testing/ap_file.h"
#include "testing/thread_failures.h"
#include "upg_rep_dlg.h"

using testnet::InsideAddress;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Bytes = modsim::Bytes;

// The AP information of the module's settings (what an AP upload changes), in place of the
// canned reply, so that a search after a download lists what the module took.
void ServeApInfoFromSettings(modsim::Simulator& sim) {
  sim.SetQueryHandler(21, [](modsim::Module& m, std::span<const uint8_t> request) {
    const modsim::Settings& s = m.config.settings;
    Bytes out = Text(s.ap_name, 40);
    out.resize(56, 0);
    kit::PutU32LE(out.data() + 40, s.ap_version);
    std::copy(s.ap_date.begin(), s.ap_date.end(), out.begin() + 44);
    kit::PutU32LE(out.data() + 52, s.ap_size);
    return std::optional<Bytes>(modsim::MakeReply(m.config, request, out));
  });
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + seed);
  return b;
}

// A firmware file: the 96-byte header with two section entries (type, offset, length), then body.
Bytes Firmware(uint16_t type0, uint32_t len0, uint16_t type1, uint32_t len1, const Bytes& body,
               uint32_t off0 = 96) {
  Bytes f(96, 0);
  std::memcpy(f.data(), "*FRM", 4);
  kit::PutU16LE(f.data() + 64, type0);
  kit::PutU32LE(f.data() + 68, off0);
  kit::PutU32LE(f.data() + 72, len0);
  kit::PutU16LE(f.data() + 80, type1);
  kit::PutU32LE(f.data() + 84, 96 + len0);
  kit::PutU32LE(f.data() + 88, len1);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// The session command codes a module received, in order.
std::vector<uint8_t> SessionCodes(const modsim::Module& m) {
  std::vector<uint8_t> codes;
  for (const Bytes& r : m.session_requests) codes.push_back(r[0]);
  return codes;
}

// WhenModal for a dialog that comes only after a run of several seconds (up to a minute).
template <typename T>
std::shared_ptr<bool> WhenModalAfterRun(std::function<void(T*)> fn) {
  auto armed = std::make_shared<bool>(true);
  detail::PollModal<T>(std::move(fn), armed, 12000);
  return armed;
}

// A named pipe that nothing writes to, and a writer that comes only when no one else ends a
// reader's wait: after a grace period it lets go of every reader held in the pipe's open. A check
// that opened the pipe would otherwise hang the test; this way it fails it.
class UnwrittenPipe {
 public:
  explicit UnwrittenPipe(fs::path path) : path_(std::move(path)) {
    ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    thread_ = std::thread([this] { Release(); });
  }
  ~UnwrittenPipe() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
    fs::remove(path_);
  }
  bool ok() const { return ok_; }
  std::string path() const { return path_.string(); }
  bool ReaderWasHeld() const { return held_; }

 private:
  void Release() {
    std::unique_lock lock(mutex_);
    if (ended_.wait_for(lock, 5s, [this] { return done_; })) return;
    while (!done_) {
      // Succeeds only while a reader waits in its open, which it then ends.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        held_ = true;
        ::close(fd);
      }
      ended_.wait_for(lock, 20ms, [this] { return done_; });
    }
  }

  fs::path path_;
  bool ok_ = false;
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

class DownloadTest : public SearchFixture {
 protected:
  void SetUp() override {
    SearchFixture::SetUp();
    ServeApInfoFromSettings(*sim_);
    dir_ = fs::temp_directory_path() / ("unitdesk-dl-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    SearchFixture::TearDown();
    fs::remove_all(dir_);
  }

  int AddModule(int n, const std::string& name) {
    const int m = Add(SimModule(n, InsideAddress(n)).set(&ModuleSetup::name, name));
    sim_->UpdateModule(m, [](modsim::Module& mod) {
      mod.config.settings.ap_name = "old.exe";
      mod.config.settings.ap_running = true;
    });
    return m;
  }
  std::string File(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                            std::streamsize(bytes.size()));
    return p.string();
  }
  void FindAll() {
    manager_->MBroadcastClick();
    ASSERT_TRUE(manager_->SearchDone());
  }
  void SelectAll() { manager_->MSelectAllClick(); }
  // The file typed as a user would, whole, into the dialog's name field. Typed there the name
  // ends the selection of an earlier choice's row; text set without the field's focus, as a test
  // may find it, does not (the dialog would answer with both files whenever its folder view has
  // not yet listed the new one), so that selection is ended first. `first` runs in the dialog
  // before the choice, `chosen` after it.
  void ChooseFile(const std::string& path, std::function<void()> first = {},
                  std::function<void()> chosen = {}) {
    WhenModal<QFileDialog>([path, first, chosen](QFileDialog* dlg) {
      if (first) first();
      const QString file = QString::fromStdString(path);
      dlg->selectFile(file);
      auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(file);
      static_cast<QDialog*>(dlg)->accept();  // QFileDialog's own: it takes the typed file
      EXPECT_EQ(dlg->selectedFiles().join("|").toStdString(), path);
      if (chosen) chosen();
    });
  }
  // The report's rows when it opens; OK then closes it as a user would.
  std::shared_ptr<bool> ReadReport(std::vector<QStringList>* rows) {
    return WhenModalAfterRun<TUpgRepDlg>([rows](TUpgRepDlg* dlg) {
      for (int i = 0; i < dlg->RepListView->topLevelItemCount(); ++i) {
        QStringList row;
        for (int c = 0; c < 3; ++c) row << dlg->RepListView->topLevelItem(i)->text(c);
        rows->push_back(row);
      }
      dlg->OKBtnClick();
    });
  }
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QApplication::processEvents();
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // A search that has ended after the simulator's first requests_before requests: a new
  // broadcast, and the list refilled.
  bool SearchEnded(size_t requests_before) {
    const auto requests = sim_->Requests();
    size_t searches = 0;
    for (size_t i = requests_before; i < requests.size(); ++i) searches += requests[i].bytes[0] == 1;
    return searches > 0 && manager_->SearchDone() && !manager_->BoardInfDlg->isVisible() &&
           list()->topLevelItemCount() > 0 && !manager_->DeviceRuns().Running();
  }
  // The search that follows a run.
  bool SearchedAgain(size_t requests_before) {
    return WaitUntil([&] { return SearchEnded(requests_before); });
  }
  QString ApNameOf(const QString& module_name) {
    return list()->topLevelItem(RowOfName(module_name))->text(kApNameColumn);
  }

  fs::path dir_;
};

TEST(DownloadProgress, BarCreepsToNinetyPercentOfEachStep) {
  struct Case {
    int c, s, position, last, expect_position, expect_last;
  } cases[] = {
      {20, 0, 0, 0, 1, 0},       {20, 0, 17, 0, 18, 0},    {20, 0, 18, 0, 18, 0},  // waits at 18
      {20, 1, 18, 0, 20, 1},     {20, 1, 37, 1, 38, 1},    {20, 1, 38, 1, 38, 1},
      {250, 0, 224, 0, 225, 0},  {250, 0, 225, 0, 225, 0}, {270, 0, 243, 0, 243, 0},
      {20, 10, 200, 10, 201, 10}, {20, 10, 218, 10, 218, 10},  // the eleventh module too
      {20, 12, 190, 10, 240, 12},                               // a jump over failed logins
      {20, 1, 5, 3, 5, 3},                                      // never back
  };
  for (const Case& c : cases) {
    int last = c.last;
    EXPECT_EQ(CreepPosition(c.c, c.s, c.position, &last), c.expect_position)
        << c.c << " " << c.s << " " << c.position;
    EXPECT_EQ(last, c.expect_last);
  }
  EXPECT_EQ(UpgradeStepSize(kDownloadAp), 20);
  EXPECT_EQ(UpgradeStepSize(kDownloadKernel), 250);
  EXPECT_EQ(UpgradeStepSize(kDownloadFirmware), 270);
}

TEST(DownloadFiles, ApNameComesFromTheFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/blink.ap", "blink.exe"},
      {"/home/u.v/blink.v2.ap", "blink.exe"},
      {"/home/u.v/blink", "blink.exe"},
      {"blink.ap", "blink.exe"},
      {"/a/" + std::string(60, 'n') + ".ap", std::string(39, 'n')},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ApNameOfPath(path), name) << path;
}

TEST_F(DownloadTest, ApGoesToEachModuleAfterItsApStoppedWithTheBarAtNinetyPercentPerStep) {
  const int a = AddModule(1, "Alpha"), b = AddModule(2, "Beta");
  for (int m : {a, b}) {
    modsim::Behaviour slow;
    slow.write_time = 2500ms;  // longer than the 1.8 s the bar takes to its 90 %
    sim_->SetBehaviour(m, slow);
  }
  modsim::ApFileFields fields;
  fields.name = "blink.ap";
  const Bytes ap = modsim::ApFile(fields, Pattern(900, 1));
  const std::string path = File("blink.ap", ap);
  FindAll();
  SelectAll();
  MessageLog log;
  // The bar and the module being written, sampled on every tick of the run.
  std::vector<std::pair<int, QString>> samples;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (manager_->ProgressDlg->isVisible())
      samples.emplace_back(manager_->ProgressDlg->ProgressBar->value(),
                           manager_->ProgressDlg->ServName->text());
  });
  sampler.start(50);
  std::vector<QStringList> report;
  ReadReport(&report);
  ChooseFile(path);
  const size_t before = sim_->Requests().size();
  manager_->MAPDownloadClick();
  sampler.stop();

  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  EXPECT_EQ(manager_->ProgressDlg->windowTitle(), "Upgrade AP");
  EXPECT_EQ(manager_->ProgressDlg->ProgressBar->maximum(), 40);
  for (int m : {a, b}) {
    const modsim::Module mod = sim_->GetModule(m);
    EXPECT_EQ(mod.config.settings.uploads.at(8), ap);
    const std::vector<uint8_t> codes = SessionCodes(mod);
    EXPECT_EQ(codes, (std::vector<uint8_t>{0, 1, 9, 8})) << m;  // the AP stopped, then the file
    EXPECT_EQ(mod.session_requests[2], (Bytes{9, 1, 0, 1, 0}));
    EXPECT_FALSE(mod.config.settings.ap_running);
  }
  // The bar waited at 18 of the first step and 38 of the second, then stood at 40.
  int first_max = 0, second_max = 0;
  for (const auto& [value, name] : samples) {
    if (value < 20) first_max = std::max(first_max, value);
    if (value >= 20 && value < 40) second_max = std::max(second_max, value);
  }
  EXPECT_EQ(first_max, 18);
  EXPECT_EQ(second_max, 38);
  EXPECT_EQ(manager_->ProgressDlg->ProgressBar->value(), 40);
  EXPECT_EQ(manager_->ProgressDlg->CancelBtn->text(), "Close");
  ASSERT_EQ(report.size(), 2u);
  for (const QStringList& row : report) EXPECT_EQ(row[2], "Ok") << row.join(",").toStdString();
  EXPECT_EQ(report[0][1], list()->topLevelItem(0)->text(kIpAddressColumn));

  // A search follows and lists what the modules now report.
  ASSERT_TRUE(SearchedAgain(before));
  EXPECT_EQ(ApNameOf("Alpha"), "blink.ap");
  EXPECT_EQ(ApNameOf("Beta"), "blink.ap");
  EXPECT_EQ(AttachedCount(), 2);
}

TEST_F(DownloadTest, KernelGoesAsAFileOrAsAFirmwarePackage) {
  const int m = AddModule(1, "Alpha");
  const Bytes rom = Pattern(3000, 2);
  const Bytes section0 = Pattern(500, 3), section1 = Pattern(700, 4);
  Bytes body = section0;
  body.insert(body.end(), section1.begin(), section1.end());
  const Bytes package = Firmware(3, 500, 1, 700, body);
  FindAll();
  MessageLog log;
  for (const Bytes* file : {&rom, &package}) {
    SelectAll();  // again after each run's search
    sim_->UpdateModule(m, [](modsim::Module& mod) {
      mod.session_requests.clear();
      mod.config.settings.uploads.clear();
    });
    sim_->ClearRequests();
    std::vector<QStringList> report;
    ReadReport(&report);
    ChooseFile(File(file == &rom ? "k.rom" : "k2.rom", *file));
    manager_->MKernelClick();  // the report's OK closes the progress dialog
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0][2], "Ok");
    const modsim::Settings s = sim_->GetModule(m).config.settings;
    bool asked_fs = false;
    for (const modsim::Request& r : sim_->Requests()) asked_fs |= r.module == m && r.bytes[0] == 17;
    if (file == &rom) {
      EXPECT_EQ(s.uploads.at(5), rom);
      EXPECT_EQ(s.uploads.count(8), 0u);
      EXPECT_FALSE(asked_fs);
    } else {
      EXPECT_EQ(s.uploads.at(8), section0);
      EXPECT_EQ(s.uploads.at(5), section1);
      EXPECT_TRUE(asked_fs);  // the module's file system, read before the package goes
    }
    ASSERT_TRUE(SearchedAgain(0));
  }
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
}

TEST_F(DownloadTest, FirmwareSendsBothSections) {
  const int m = AddModule(1, "Alpha");
  const Bytes ap = modsim::ApFile({}, Pattern(300, 5));
  const Bytes kernel = Pattern(800, 6);
  Bytes body = ap;
  body.insert(body.end(), kernel.begin(), kernel.end());
  FindAll();
  SelectAll();
  MessageLog log;
  std::vector<QStringList> report;
  ReadReport(&report);
  ChooseFile(File("system.frm", Firmware(3, uint32_t(ap.size()), 1, 800, body)));
  manager_->MFirmwareClick();
  EXPECT_EQ(manager_->ProgressDlg->windowTitle(), "Upgrade Firmware");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0][2], "Ok");
  const modsim::Settings s = sim_->GetModule(m).config.settings;
  EXPECT_EQ(s.uploads.at(8), ap);
  EXPECT_EQ(s.uploads.at(5), kernel);
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  ASSERT_TRUE(SearchedAgain(0));
}

TEST_F(DownloadTest, WrongFilesReachNoModule) {
  const int m = AddModule(1, "Alpha");
  const Bytes body = Pattern(400, 7);
  struct Case {
    const char* name;
    int type;
    Bytes file;
  } cases[] = {
      {"AP with mixed-case magic", kDownloadAp, Bytes{'A', 'p', 0, 0}},
      {"empty AP", kDownloadAp, {}},
      {"empty kernel", kDownloadKernel, {}},
      {"firmware without magic", kDownloadFirmware, Bytes(200, 0)},
      {"firmware shorter than its header", kDownloadFirmware, Bytes{'*', 'F', 'R', 'M', 0}},
      {"firmware section of unknown type", kDownloadFirmware, Firmware(3, 300, 4, 100, body)},
      {"firmware section 1 past the end", kDownloadFirmware, Firmware(3, 300, 1, 101, body)},
      {"firmware section 0 past the end", kDownloadFirmware, Firmware(3, 300, 1, 100, body, 200)},
      {"kernel package with a bad section", kDownloadKernel, Firmware(3, 300, 9, 100, body)},
  };
  FindAll();
  SelectAll();
  for (const Case& c : cases) {
    sim_->UpdateModule(m, [](modsim::Module& mod) { mod.session_requests.clear(); });
    MessageLog log;
    ChooseFile(File("wrong", c.file));
    if (c.type == kDownloadAp) manager_->MAPDownloadClick();
    if (c.type == kDownloadKernel) manager_->MKernelClick();
    if (c.type == kDownloadFirmware) manager_->MFirmwareClick();
    EXPECT_EQ(log.Texts(), QStringList{"File type error!"}) << c.name;
    EXPECT_TRUE(sim_->GetModule(m).session_requests.empty()) << c.name;
    EXPECT_FALSE(manager_->ProgressDlg->isVisible()) << c.name;
  }
  // A kernel file of one byte is sent.
  std::vector<QStringList> report;
  ReadReport(&report);
  ChooseFile(File("one.rom", {0x5A}));
  manager_->MKernelClick();
  EXPECT_EQ(sim_->GetModule(m).config.settings.uploads.at(5), Bytes{0x5A});
  ASSERT_TRUE(SearchedAgain(0));
}

TEST_F(DownloadTest, APipeIsRefusedAtOnceAsEveryType) {
  const int m = AddModule(1, "Alpha");
  FindAll();
  SelectAll();
  for (int type : {kDownloadAp, kDownloadKernel, kDownloadFirmware}) {
    SCOPED_TRACE(type);
    UnwrittenPipe pipe(dir_ / "pipe.frm");
    ASSERT_TRUE(pipe.ok());
    MessageLog log;
    ChooseFile(pipe.path());
    if (type == kDownloadAp) manager_->MAPDownloadClick();
    if (type == kDownloadKernel) manager_->MKernelClick();
    if (type == kDownloadFirmware) manager_->MFirmwareClick();
    EXPECT_FALSE(pipe.ReaderWasHeld()) << "the window waited for a writer";
    EXPECT_EQ(log.Texts(), QStringList{"File type error!"});
    EXPECT_TRUE(sim_->GetModule(m).session_requests.empty());
  }
}

TEST(DownloadFiles, OnlyRegularFilesAreSent) {
  // A device never ends: as a kernel it would be streamed for ever.
  for (int type : {kDownloadAp, kDownloadKernel, kDownloadFirmware})
    EXPECT_FALSE(CheckDownloadFile(type, "/dev/zero")) << type;
  const fs::path dir = fs::temp_directory_path() / ("unitdesk-dl-dir-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_FALSE(CheckDownloadFile(kDownloadKernel, dir.string()));
  fs::remove_all(dir);
}

TEST_F(DownloadTest, StopInTheSecondOfThreeSlowWritesFailsTheRestAndReportsAll) {
  const int ids[] = {AddModule(1, "M1"), AddModule(2, "M2"), AddModule(3, "M3")};
  for (int m : ids) {
    modsim::Behaviour slow;
    slow.write_time = 3000ms;
    sim_->SetBehaviour(m, slow);
  }
  FindAll();
  SelectAll();
  // The modules in list order, as the run takes them.
  std::vector<int> order;
  for (int row = 0; row < 3; ++row) order.push_back(ids[list()->topLevelItem(row)->text(1).back().digitValue() - 1]);
  MessageLog log;
  const std::string path = File("slow.ap", modsim::ApFile({}, Pattern(600, 8)));
  // Stop once the second module has the file and writes it.
  WhenModal<TProgressDlg>([&](TProgressDlg* dlg) {
    ASSERT_TRUE(WaitUntil([&] { return sim_->GetModule(order[1]).config.settings.uploads.count(8) > 0; }));
    dlg->CancelBtn->click();
  });
  std::vector<QStringList> report;
  ReadReport(&report);
  ChooseFile(path);
  manager_->MAPDownloadClick();  // returns when Stop has closed the dialog
  manager_->RefreshMenuState();
  const bool still_running = manager_->DeviceRuns().Running();
  if (still_running) {
    for (QAction* a : {manager_->MAPDownload, manager_->MKernel, manager_->MFirmware,
                       manager_->MBroadcast, manager_->MLocate, manager_->MACleanAP,
                       manager_->MAFactoryDef, manager_->MMonitor, manager_->MConfiguration})
      EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  }
  EXPECT_TRUE(still_running);
  ASSERT_TRUE(WaitUntil([&] { return report.size() == 3; }));
  for (int row = 0; row < 3; ++row)
    EXPECT_EQ(report[size_t(row)][2], row == 0 ? "Ok" : "Fail") << row;
  EXPECT_TRUE(SessionCodes(sim_->GetModule(order[2])).empty());  // never touched
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  ASSERT_TRUE(SearchedAgain(0));
  manager_->RefreshMenuState();
  EXPECT_TRUE(manager_->MAPDownload->isEnabled());
  // No handle keeps the run's callback.
  EXPECT_EQ(AttachedCount(), 3);
}

// After Stop the progress dialog is gone, so the report's close is what brings the search that
// ends every kernel or firmware run; each way of closing it does.
TEST_F(DownloadTest, EveryWayOfClosingTheReportAfterAStopSearchesAgain) {
  const int m = AddModule(1, "Alpha");
  modsim::Behaviour slow;
  slow.write_time = 3000ms;
  sim_->SetBehaviour(m, slow);
  const std::string path = File("k.rom", Pattern(2000, 10));
  FindAll();
  const std::pair<const char*, std::function<void(TUpgRepDlg*)>> ways[] = {
      {"Return", [](TUpgRepDlg* dlg) { QTest::keyClick(dlg->RepListView, Qt::Key_Return); }},
      {"Escape", [](TUpgRepDlg* dlg) { QTest::keyClick(dlg, Qt::Key_Escape); }},
      {"close box", [](TUpgRepDlg* dlg) { dlg->close(); }},
  };
  MessageLog log;
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    SelectAll();
    sim_->UpdateModule(m, [](modsim::Module& mod) { mod.config.settings.uploads.clear(); });
    sim_->ClearRequests();
    WhenModal<TProgressDlg>([&](TProgressDlg* dlg) {
      ASSERT_TRUE(WaitUntil([&] { return sim_->GetModule(m).config.settings.uploads.count(5) > 0; }));
      dlg->CancelBtn->click();
    });
    bool closed = false;
    WhenModalAfterRun<TUpgRepDlg>([&](TUpgRepDlg* dlg) {
      close(dlg);
      closed = !dlg->isVisible();
    });
    ChooseFile(path);
    manager_->MKernelClick();  // returns at the Stop
    ASSERT_TRUE(WaitUntil([&] { return closed; }));
    ASSERT_TRUE(SearchedAgain(0));
  }
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
}

// The search that falls due after a run waits while the next command's file dialog is open: it
// would empty the list under the command, which goes on with the rows selected when it began.
TEST_F(DownloadTest, ASearchDueAfterARunWaitsWhileTheNextFileIsChosen) {
  const int m = AddModule(1, "Alpha");
  FindAll();
  SelectAll();
  std::vector<QStringList> report;
  ReadReport(&report);
  ChooseFile(File("k.rom", Pattern(100, 11)));
  manager_->MKernelClick();  // its report's OK makes a search due a second later
  ASSERT_EQ(report.size(), 1u);
  sim_->ClearRequests();
  report.clear();
  ReadReport(&report);
  bool searched_while_choosing = true;
  // The next file is chosen slowly, well past that second.
  ChooseFile(File("a.ap", modsim::ApFile({}, Pattern(100, 12))), [&] {
    searched_while_choosing = WaitUntil([&] { return SearchEnded(0); }, 3s);
  });
  manager_->MAPDownloadClick();
  EXPECT_FALSE(searched_while_choosing);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0][2], "Ok");
  EXPECT_EQ(sim_->GetModule(m).config.settings.uploads.count(8), 1u);
  ASSERT_TRUE(SearchedAgain(0));
}

TEST_F(DownloadTest, PasswordCancelAndLoginFailureMarkOnlyThatModule) {
  const int a = Add(SimModule(1, InsideAddress(1)).set(&ModuleSetup::name, "Alpha")
                        .set(&ModuleSetup::kernel_flags, 1).set(&ModuleSetup::password, "pw"));
  const int b = AddModule(2, "Beta");
  FindAll();
  SelectAll();
  MessageLog log;
  WhenModal<TPasswordDlg>([](TPasswordDlg* dlg) { dlg->findChildren<QPushButton*>()[1]->click(); });
  std::vector<QStringList> report;
  ReadReport(&report);
  ChooseFile(File("a.ap", modsim::ApFile({}, Pattern(100, 9))));
  manager_->MAPDownloadClick();
  ASSERT_EQ(report.size(), 2u);
  for (const QStringList& row : report)
    EXPECT_EQ(row[2], row[0] == "Alpha" ? "Fail" : "Ok") << row.join(",").toStdString();
  EXPECT_TRUE(sim_->GetModule(a).config.settings.uploads.empty());
  EXPECT_EQ(sim_->GetModule(b).config.settings.uploads.count(8), 1u);
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  ASSERT_TRUE(SearchedAgain(0));
}

// A download whose worker cannot start says so, holds nothing, and the next one (from the tool
// bar, as the user gives it) runs.
TEST_F(DownloadTest, ADownloadWhoseWorkerCannotStartSaysSoAndTheNextOneRuns) {
  const int m = AddModule(1, "Alpha");
  manager_->show();
  FindAll();
  SelectAll();
  const std::string path = File("a.ap", modsim::ApFile({}, Pattern(100, 13)));
  MessageLog log;
  ChooseFile(path, {}, [] { testfault::FailNextThreadStarts(1); });
  EXPECT_NO_THROW(manager_->MAPDownloadClick());
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].text, "Create thread fail! Resource temporarily unavailable");
  EXPECT_FALSE(manager_->ProgressDlg->isVisible());
  EXPECT_TRUE(sim_->GetModule(m).session_requests.empty());

  ASSERT_TRUE(WaitUntil([&] { return manager_->MAPDownload->isEnabled(); }, 3s));
  std::vector<QStringList> report;
  ReadReport(&report);
  ChooseFile(path);
  QTest::mouseClick(manager_->findChild<QToolBar*>()->widgetForAction(manager_->MAPDownload),
                    Qt::LeftButton);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0][2], "Ok");
  EXPECT_EQ(sim_->GetModule(m).config.settings.uploads.count(8), 1u);
  EXPECT_EQ(log.messages.size(), 1u) << log.Texts().join("|").toStdString();
  ASSERT_TRUE(SearchedAgain(0));
}

// However a device command ends, every command is enabled again as the selection says, and both
// searches start again from the tool bar and from the Search menu. Each run waits a while at a
// password prompt (or for a slow module), so that the window's timer ticks while it runs.
TEST_F(DownloadTest, AfterEveryDeviceCommandTheSearchesRunAgainFromToolBarAndMenu) {
  const int m = Add(SimModule(1, InsideAddress(1))
                        .set(&ModuleSetup::name, "Alpha")
                        .set(&ModuleSetup::kernel_flags, 1)
                        .set(&ModuleSetup::password, "pw"));
  sim_->UpdateModule(m, [](modsim::Module& mod) { mod.config.settings.ap_running = false; });
  manager_->show();
  FindAll();
  const std::string ap = File("a.ap", modsim::ApFile({}, Pattern(600, 14)));

  QString answer;  // at the next prompt; empty: Cancel
  QPointer<TPasswordDlg> prompt;
  auto prompt_since = std::chrono::steady_clock::now();
  bool held_off = false;  // a search was refused while the run went on
  QTimer prompter;
  QObject::connect(&prompter, &QTimer::timeout, [&] {
    held_off = held_off || !manager_->MBroadcast->isEnabled();
    auto* open = dynamic_cast<TPasswordDlg*>(QApplication::activeModalWidget());
    if (open != prompt) prompt_since = std::chrono::steady_clock::now();
    prompt = open;
    if (open == nullptr || std::chrono::steady_clock::now() - prompt_since < 300ms) return;
    prompt = nullptr;
    if (answer.isEmpty()) return open->reject();
    open->Password->setText(answer);
    open->findChildren<QPushButton*>()[0]->click();
  });
  prompter.start(20);
  auto slow_replies = [&](std::chrono::milliseconds delay) {
    modsim::Behaviour b;
    b.delay = delay;
    sim_->SetBehaviour(m, b);
  };

  struct Case {
    const char* name;
    std::function<void()> run;
    QStringList messages = {};
    bool runs = true;  // on the worker
  };
  const Case cases[] = {
      {"Configuration, Save&Restart",
       [&] {
         answer = "pw";
         WhenModal<TFConfig>([](TFConfig* d) {
           d->ServerChkBox->click();
           d->Servername->setText("Alpha2");
           d->BitBtn1->click();
         });
         manager_->MConfigurationClick();
       }},
      {"Clear AP",
       [&] {
         answer = "pw";
         WhenModal<TClearApDlg>([](TClearApDlg* d) { d->OKBtnClick(); });
         manager_->MACleanAPClick();
       }},
      {"Factory Default",
       [&] {
         answer = "pw";
         WhenModal<TFactDefDlg>([](TFactDefDlg* d) { d->accept(); });
         WhenModal<TUpgRepDlg>([](TUpgRepDlg* d) { d->OKBtnClick(); });
         manager_->MAFactoryDefClick();
       }},
      {"Factory Default, the prompt cancelled",
       [&] {
         answer.clear();
         WhenModal<TFactDefDlg>([](TFactDefDlg* d) { d->accept(); });
         manager_->MAFactoryDefClick();
       }},
      {"Locate",
       [&] {
         slow_replies(300ms);
         WhenModal<TLocRepDlg>([](TLocRepDlg* d) { d->accept(); });
         manager_->MLocateClick();
         slow_replies(0ms);
       }},
      {"AP download",
       [&] {
         answer = "pw";
         std::vector<QStringList> report;
         ReadReport(&report);
         ChooseFile(ap);
         const size_t before = sim_->Requests().size();
         manager_->MAPDownloadClick();
         EXPECT_EQ(report.size(), 1u);
         EXPECT_TRUE(SearchedAgain(before));
       }},
      {"AP download, stopped",
       [&] {
         answer = "pw";
         modsim::Behaviour slow;
         slow.write_time = 3000ms;
         sim_->SetBehaviour(m, slow);
         // Stop once the module has the file and writes it (looked at on every tick of this
         // timer: no wait inside a dialog's loop holds the prompt off).
         QTimer stopper;
         QObject::connect(&stopper, &QTimer::timeout, [&] {
           if (!manager_->ProgressDlg->isVisible() ||
               sim_->GetModule(m).config.settings.uploads.count(8) == 0)
             return;
           stopper.stop();
           manager_->ProgressDlg->CancelBtn->click();
         });
         stopper.start(20);
         std::vector<QStringList> report;
         ReadReport(&report);
         ChooseFile(ap);
         const size_t before = sim_->Requests().size();
         manager_->MAPDownloadClick();
         EXPECT_FALSE(stopper.isActive()) << "stopped";
         EXPECT_TRUE(SearchedAgain(before));
         EXPECT_EQ(report.size(), 1u);
         sim_->SetBehaviour(m, {});
       }},
      {"AP download, its worker not started",
       [&] {
         ChooseFile(ap, {}, [] { testfault::FailNextThreadStarts(1); });
         manager_->MAPDownloadClick();
       },
       {"Create thread fail! Resource temporarily unavailable"}, false},
  };
  bool tool_bar = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectAll();
    sim_->UpdateModule(m, [](modsim::Module& mod) {
      mod.session_requests.clear();
      mod.config.settings.uploads.clear();
    });
    MessageLog log;
    held_off = false;
    EXPECT_NO_THROW(c.run());
    EXPECT_EQ(log.Texts(), c.messages);
    ASSERT_TRUE(WaitUntil([&] {
      return !manager_->DeviceRuns().Running() && QApplication::activeModalWidget() == nullptr;
    }));
    EXPECT_EQ(held_off, c.runs);
    QTest::qWait(300);  // the timer's ticks
    EXPECT_TRUE(manager_->MBroadcast->isEnabled());
    EXPECT_TRUE(manager_->MSearchbyIP->isEnabled());
    SelectAll();
    QTest::qWait(300);
    for (QAction* a : {manager_->MLocate, manager_->MConfiguration, manager_->MAPDownload,
                       manager_->MACleanAP, manager_->MKernel, manager_->MFirmware,
                       manager_->MMonitor, manager_->MAFactoryDef, manager_->MClean})
      EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(SearchFrom(manager_->MBroadcast, tool_bar));
    EXPECT_TRUE(SearchFrom(manager_->MSearchbyIP, !tool_bar, InsideAddress(1)));
    tool_bar = !tool_bar;
    ASSERT_EQ(list()->topLevelItemCount(), 1);
  }
}

}  // namespace
