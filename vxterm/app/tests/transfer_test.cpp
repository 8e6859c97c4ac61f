// File transfer windows: the slot table and its reports, the chooser and prompts, the worker
// with lrzsz on the far side of a pty pair, Stop, the result texts and the auto-download.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "command_ids.h"
#include "messages.h"
#include "pattern_dlg.h"
#include "pattern_send.h"
#include "port_window_fixture.h"
#include "pty_pair.h"
#include "serline/serline.h"
#include "transfer_dlg.h"
#include "transfer_slots.h"
#include "zmodem_far_end.h"

namespace {

TEST(TransferSlots, PercentHeldTo0To100) {
  EXPECT_EQ(TransferPercent(5, 0), 0);
  EXPECT_EQ(TransferPercent(5, -3), 0);
  EXPECT_EQ(TransferPercent(1, 3), 33);
  EXPECT_EQ(TransferPercent(3, 3), 100);
  EXPECT_EQ(TransferPercent(7, 3), 100);
  EXPECT_EQ(TransferPercent(2000000000, 2100000000), 95);
}

TEST(TransferSlots, ReportsOncePerCountAndStopOnAbortOrWithoutSlot) {
  ClearTransferSlots();
  std::vector<TransferProgress> posted;
  auto abort = std::make_shared<AbortEvent>();
  std::vector<int> answers;
  std::thread worker([&] {
    answers.push_back(TransmitProgress(0, 0, 0, 100));  // no slot yet: stop
  });
  worker.join();
  std::mutex m;
  std::condition_variable cv;
  bool added = false;
  std::thread reporter([&] {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return added; });
    }
    answers.push_back(ReceiveProgress(10, 0, 0, 0));
    answers.push_back(ReceiveProgress(10, 0, 0, 0));  // the same count: no report
    answers.push_back(ReceiveProgress(100, 0, 0, 100));
    abort->Set();
    answers.push_back(ReceiveProgress(100, 0, 0, 100));
  });
  char name[] = "file.bin";
  std::thread::id reporter_id = reporter.get_id();
  int slot = AddTransferSlot(reporter_id, abort, name,
                             [&](const TransferProgress& p) { posted.push_back(p); });
  {
    std::lock_guard lock(m);
    added = true;
  }
  cv.notify_all();
  reporter.join();
  EXPECT_EQ(FindTransferSlot(reporter_id), slot);
  RemoveTransferSlot(slot);
  RemoveTransferSlot(-1);
  EXPECT_EQ(answers, (std::vector<int>{-1, 0, 0, 0, -1}));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].percent, 0);  // total 0
  EXPECT_EQ(posted[0].name, "file.bin");
  EXPECT_EQ(posted[1].percent, 100);
}

// serline reports a receive of unknown size with a total of 0, its last count at the end: that
// count reaches the window, however soon it follows the one before.
TEST(TransferSlots, EveryNewCountReachesTheWindow) {
  ClearTransferSlots();
  std::vector<int> posted;
  std::promise<void> added;
  std::thread reporter([&, ready = added.get_future()]() mutable {
    ready.wait();
    for (int done : {10, 20, 20, 30}) ReceiveProgress(done, 0, 0, 0);
  });
  int slot = AddTransferSlot(reporter.get_id(), std::make_shared<AbortEvent>(), nullptr,
                             [&](const TransferProgress& p) { posted.push_back(p.done); });
  added.set_value();
  reporter.join();
  RemoveTransferSlot(slot);
  EXPECT_EQ(posted, (std::vector<int>{10, 20, 30}));
}

// Each Stop is answered with -1 once: serline holds the first for the rest of the transfer, and
// a stopped ZModem receive that drops what the sender still sends goes on until a second one.
TEST(TransferSlots, EachStopIsAnsweredOnce) {
  ClearTransferSlots();
  auto abort = std::make_shared<AbortEvent>();
  std::vector<int> answers;
  std::promise<void> added;
  std::thread reporter([&, ready = added.get_future()]() mutable {
    ready.wait();
    answers.push_back(ReceiveProgress(10, 0, 0, 100));
    abort->Set();
    answers.push_back(ReceiveProgress(10, 0, 0, 100));
    answers.push_back(ReceiveProgress(10, 0, 0, 100));
    answers.push_back(ReceiveProgress(20, 0, 0, 100));
    abort->Set();
    answers.push_back(ReceiveProgress(20, 0, 0, 100));
    answers.push_back(ReceiveProgress(20, 0, 0, 100));
  });
  int slot = AddTransferSlot(reporter.get_id(), abort, nullptr, [](const TransferProgress&) {});
  added.set_value();
  reporter.join();
  RemoveTransferSlot(slot);
  EXPECT_EQ(answers, (std::vector<int>{0, -1, 0, 0, -1, 0}));
}

// A receive's Stop shows that the transfer stops and that what still arrives is dropped, for as
// long as it comes (a second Stop ends that); a transmit's that it waits for the receiver (its
// verdict on what the line still carries, or its taking of the cancel). An ASCII receive, which
// its Stop ends, and an ASCII send keep their captions.
TEST(TransferDialogs, AReceiveSaysOnStopThatWhatStillArrivesIsDropped) {
  constexpr int kNeverOpened = 250;
  const std::string stopping = "Receive File - stopping, what still arrives is dropped";
  struct Case {
    const char* what;
    std::function<CTransferProgressDlg*(std::shared_ptr<AbortEvent>)> make;
    std::string caption, stopped;
  };
  const Case cases[] = {
      {"ZModem receive",
       [](auto abort) { return new CReceiveDlg(nullptr, "ttyS0", kNeverOpened, "/tmp/", 6, abort); },
       "Receive File", stopping},
      {"XModem-CRC receive",
       [](auto abort) { return new CReceivePlainDlg(nullptr, "ttyS0", kNeverOpened, "f", 4, abort); },
       "Receive File", stopping},
      {"ASCII receive",
       [](auto abort) { return new CReceivePlainDlg(nullptr, "ttyS0", kNeverOpened, "f", 0, abort); },
       "Receive File", "Receive File"},
      {"ZModem transmit",
       [](auto abort) { return new CTransmitDlg(nullptr, "ttyS0", kNeverOpened, "f", 6, abort); },
       "Transmit File", "Transmit File - stopping, waiting for the receiver"},
      {"ASCII transmit",
       [](auto abort) { return new CTransmitDlg(nullptr, "ttyS0", kNeverOpened, "f", 0, abort); },
       "Transmit File", "Transmit File"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto abort = std::make_shared<AbortEvent>();
    std::unique_ptr<CTransferProgressDlg> dialog(c.make(abort));
    EXPECT_EQ(dialog->windowTitle().toStdString(), c.caption);
    dialog->Stop();
    EXPECT_EQ(dialog->windowTitle().toStdString(), c.stopped);
    dialog->Stop();
    EXPECT_EQ(dialog->windowTitle().toStdString(), c.stopped);
    EXPECT_EQ(abort->Times(), 2);
  }
}

TEST(TransferSlots, The257thTransferFindsNoSlot) {
  ClearTransferSlots();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kTransferSlots + 1; ++i)
    threads.emplace_back([&] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
    });
  for (int i = 0; i < kTransferSlots; ++i)
    ASSERT_EQ(AddTransferSlot(threads[i].get_id(), nullptr, nullptr, {}), i);
  EXPECT_EQ(AddTransferSlot(threads.back().get_id(), nullptr, nullptr, {}), -1);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  ClearTransferSlots();
}

TEST(TransferResult, TextsByResultCodeAndDirection) {
  MessageLog log;
  struct Case {
    int result, code, direction;
    const char* text;
    const char* caption;
  };
  const Case cases[] = {
      {-1, 106, 0, "Port is not opened in advance", "COM3"},
      {-2, 106, 0, "Transmit timeout", "COM3"},
      {-2, 106, 1, "Receive timeout", "COM3"},
      {-4, 100, 1, "(COM3) Receive file ok", "File Transfer"},
      {-3, 100, 1, "(COM3) Receive file ok", "File Transfer"},
      {-4, 100, 0, "User abort", "COM3"},
      {-4, 106, 1, "User abort", "COM3"},
      {-5, 102, 1, "Can't open file", "COM3"},
      {-6, 106, 0, "Remote side abort", "COM3"},
      {-7, 106, 0, "File transfer error", "COM3"},
      {-8, 106, 0, "File transfer error", "COM3"},
      {-9, 106, 1,
       "Using ZModem protocol,your COM port receive buffer size \nhave to be larger than 2K bytes\n",
       "COM3"},
      {-42, 106, 1, "File transfer error", "COM3"},
  };
  for (const Case& c : cases) {
    log.messages.clear();
    vxterm::ShowTransferResult(3, c.result, c.code, c.direction, nullptr);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text, c.text) << c.result;
    EXPECT_EQ(log.messages[0].caption, c.caption) << c.result;
  }
}

// The far side: a peer command run on the peer end of the pair, with a time limit, under the pty
// shim (a pty's drain returns before the far end has read, so an exit-time flush would drop the
// peer's last answer). Everything the far side needs is made before it is spawned (see
// PreloadEnvironment): a peer that hangs before its exec would leave our side asking for 40 s.
class Peer {
 public:
  Peer(const std::string& peer_link, const std::string& dir, const std::string& command) {
    std::string line = "cd '" + dir + "' && exec timeout 30 " + command + " <'" + peer_link +
                       "' >'" + peer_link + "' 2>/dev/null";
    serline::testing::PreloadEnvironment env(PTY_DRAIN_SHIM);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), line.data(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, env.get()) != 0) pid_ = -1;
  }
  ~Peer() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once it ended within ms, or -1.
  int Wait(int ms) {
    if (pid_ <= 0) return -1;
    int status = 0;
    bool ended = Until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms);
    done_ = ended;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
};

// What a port's receive dialog showed last. The window's queued calls (the start, each report,
// the end) pass through here before they run, so a transfer that starts and ends between two
// looks of the test still leaves what it showed.
class ReceiveDialogWatch : public QObject {
 public:
  explicit ReceiveDialogWatch(CVxTermDoc* doc) : doc_(doc) { doc->View()->installEventFilter(this); }
  ~ReceiveDialogWatch() override { doc_->View()->removeEventFilter(this); }
  QString protocol;  // empty until a receive dialog was seen
  QString name;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MetaCall) return false;
    if (auto* dialog = ChildOf<CReceiveDlg>(doc_->Frame())) {
      protocol = dialog->Field(1017);
      if (!dialog->Field(1019).isEmpty()) name = dialog->Field(1019);
    }
    return false;
  }

 private:
  CVxTermDoc* doc_;
};

class TransferTest : public PortWindowTest {
 protected:
  void SetUp() override {
    PortWindowTest::SetUp();
    ASSERT_TRUE(tmp_.isValid());
    dir_ = tmp_.path().toStdString();
    QDir().mkpath(QString::fromStdString(dir_ + "/peer"));
    QDir().mkpath(QString::fromStdString(dir_ + "/ours"));
    vxterm::TransferChoiceDefaults() = {};
  }
  void TearDown() override {
    PortWindowTest::TearDown();
    tmp_.remove();
  }
  std::string PeerLink(int port) const { return home_.path() + "/peer" + std::to_string(port); }
  static std::string WriteRandom(const std::string& path, size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 rng(7);
    for (char& c : bytes) c = static_cast<char>(rng());
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return bytes;
  }
  static std::string ReadFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
  }
  // Answers dialog 134 with protocol and direction.
  static void Choose(int protocol, int direction) {
    WhenModal<CFileTransferDlg>([protocol, direction](CFileTransferDlg* d) {
      d->protocols[protocol]->setChecked(true);
      (direction == 0 ? d->transmit : d->receive)->setChecked(true);
      d->accept();
    });
  }
  static void AnswerFile(const std::string& path) {
    WhenModal<QFileDialog>([path](QFileDialog* f) {
      f->selectFile(QString::fromStdString(path));
      static_cast<QDialog*>(f)->accept();
    });
  }
  // The Dumb Terminal's receive thread starts reading a second after its window opened: a mark
  // from the far side shows once it reads. Its carriage return takes the cursor back, so that
  // what comes next is written over it.
  void WaitReading(CVxTermDoc* doc, int port) {
    PeerSend(Pair(port), "-\r");
    ASSERT_TRUE(Until([&] { return RowStarts(doc, 0, "-"); }, 20000));
  }
  bool WaitDone(CVxTermDoc* doc, int ms = 20000) {
    return Until([&] { return !doc->View()->IsRunning(); }, ms);
  }
  QString LastMessage() const {
    return messages_.messages.empty() ? QString() : messages_.messages.back().text;
  }
  // Plays an sz run for one file on from our answer to its opening header, which the test has
  // sent: each answer of ours is waited for; `tail` follows the closing header.
  static void PlaySend(serline::testing::zmodem::FarEnd& far, const std::string& name,
                       const std::string& data, const std::string& tail) {
    using namespace serline::testing::zmodem;
    ASSERT_EQ(far.Next(5000).type, ZRINIT);
    ASSERT_TRUE(far.Write(FarEnd::Binary(ZFILE, 0) + FarEnd::Data(FileInfo(name, data.size()), ZCRCW)));
    ASSERT_EQ(far.Next(5000).type, ZRPOS);
    ASSERT_TRUE(far.Write(FarEnd::Binary(ZDATA, 0) + FarEnd::Data(data, ZCRCE) +
                          FarEnd::Hex(ZEOF, static_cast<uint32_t>(data.size()))));
    ASSERT_EQ(far.Next(5000).type, ZRINIT);
    ASSERT_TRUE(far.Write(FarEnd::Hex(ZFIN, 0) + tail));
  }

  QTemporaryDir tmp_;  // the test's own folder
  std::string dir_;
};

TEST_F(TransferTest, ZModemTransmitToRz) {
  CVxTermDoc* doc = Open(41);
  ASSERT_NE(doc, nullptr);
  std::string bytes = WriteRandom(dir_ + "/ours/data.bin", 100000);
  Peer peer(PeerLink(41), dir_ + "/peer", "rz -q");
  Choose(6, 0);
  AnswerFile(dir_ + "/ours/data.bin");
  doc->View()->OnCommand(vxterm::cmd::kFileTransfer);
  ASSERT_TRUE(doc->View()->IsRunning());
  auto* dialog = ChildOf<CTransmitDlg>(doc->Frame());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->Field(1011), "ZModem");
  EXPECT_EQ(dialog->Field(1013), "data.bin");
  // The UI thread answers while the transfer runs (a loaded machine may be slow to, but not for
  // the retry time that a transfer on the UI thread would hold it).
  bool answered = false;
  QMetaObject::invokeMethod(app_->MainFrame(), [&] { answered = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(Until([&] { return answered; }, 4000));
  ASSERT_TRUE(WaitDone(doc));
  EXPECT_EQ(peer.Wait(5000), 0);
  EXPECT_EQ(LastMessage(), "(COM41) Transmit file ok");
  EXPECT_EQ(ReadFile(dir_ + "/peer/data.bin"), bytes);
  EXPECT_EQ(doc->View()->Transfer(), nullptr);
  EXPECT_EQ(QString::fromStdString(doc->path_param.transmit_dir.str()),
            QString::fromStdString(dir_ + "/ours/"));
}

TEST_F(TransferTest, YModemReceiveFromSbIntoTheChosenFolder) {
  CVxTermDoc* doc = Open(42);
  ASSERT_NE(doc, nullptr);
  std::string bytes = WriteRandom(dir_ + "/peer/sent.bin", 400000);
  Peer peer(PeerLink(42), dir_ + "/peer", "sb -q sent.bin");
  Choose(5, 1);
  WhenModal<QFileDialog>([this](QFileDialog* f) {
    f->setDirectory(QString::fromStdString(dir_ + "/ours"));
    f->selectFile(QString::fromStdString(dir_ + "/ours"));
    static_cast<QDialog*>(f)->accept();
  });
  ReceiveDialogWatch watch(doc);
  doc->View()->OnCommand(vxterm::cmd::kFileTransfer);
  ASSERT_TRUE(doc->View()->IsRunning());
  ASSERT_NE(ChildOf<CReceiveDlg>(doc->Frame()), nullptr);
  EXPECT_TRUE(WaitDone(doc));
  EXPECT_EQ(peer.Wait(5000), 0);
  EXPECT_EQ(LastMessage(), "(COM42) Receive file ok");
  EXPECT_EQ(ReadFile(dir_ + "/ours/sent.bin"), bytes);
  EXPECT_EQ(watch.name, QString::fromStdString(dir_ + "/ours/sent.bin"));
  EXPECT_EQ(QString::fromStdString(doc->path_param.receive_dir.str()),
            QString::fromStdString(dir_ + "/ours/"));
}

// Each call's argument form through the window: a file to send, a file or a folder to receive.
// rx and rb run behind socat: lrzsz flushes its tty both ways on exit, and on a pty that also drops
// its last ACK (to the EOT, to the closing YModem block) before socat has passed it on.
TEST_F(TransferTest, ProtocolsBothWaysThroughTheWindow) {
  struct Case {
    int protocol;
    int direction;
    const char* peer;
    const char* file;
  };
  const Case cases[] = {
      {1, 1, "gkermit -q -s k1.bin", "k1.bin"},
      {1, 0, "gkermit -q -r", "k2.bin"},
      {4, 0, "socat - EXEC:'rx -c -q x1.bin'", "x1.bin"},
      {2, 1, "sx -k -q x2.bin", "x2.bin"},
      {5, 0, "socat - EXEC:'rb -q'", "y1.bin"},
  };
  int port = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    CVxTermDoc* doc = Open(++port);
    ASSERT_NE(doc, nullptr);
    std::string from = dir_ + (c.direction == 0 ? "/ours/" : "/peer/") + c.file;
    std::string to = dir_ + (c.direction == 0 ? "/peer/" : "/ours/") + c.file;
    std::string bytes = WriteRandom(from, 3000);
    Choose(c.protocol, c.direction);
    bool folder = c.direction == 1 && c.protocol == 1;
    if (folder) {
      WhenModal<QFileDialog>([this](QFileDialog* f) {
        f->setDirectory(QString::fromStdString(dir_ + "/ours"));
        f->selectFile(QString::fromStdString(dir_ + "/ours"));
        static_cast<QDialog*>(f)->accept();
      });
    } else {
      AnswerFile(c.direction == 0 ? from : to);
    }
    doc->View()->OnCommand(vxterm::cmd::kFileTransfer);
    ASSERT_TRUE(doc->View()->IsRunning());
    // The far side starts once ours waits: the terminal would have shown its first bytes.
    Peer peer(PeerLink(port), dir_ + "/peer", c.peer);
    ASSERT_TRUE(WaitDone(doc, 40000));
    EXPECT_EQ(peer.Wait(5000), 0);
    EXPECT_EQ(LastMessage(), QString("(COM%1) %2 file ok").arg(port).arg(c.direction == 0 ? "Transmit" : "Receive"));
    // XModem pads its last block with 0x1A: no size goes with the file.
    std::string got = ReadFile(to);
    if (c.protocol >= 2 && c.protocol <= 4) {
      ASSERT_GE(got.size(), bytes.size());
      EXPECT_EQ(got.substr(0, bytes.size()), bytes);
      EXPECT_EQ(got.find_first_not_of('\x1a', bytes.size()), std::string::npos);
    } else {
      EXPECT_EQ(got, bytes);
    }
  }
}

TEST_F(TransferTest, StopEndsAZModemReceiveAsUserAbort) {
  CVxTermDoc* doc = Open(43);
  ASSERT_NE(doc, nullptr);
  doc->path_param.receive_dir.assign(dir_ + "/ours/");
  doc->View()->StartReceive(106, QString::fromStdString(dir_ + "/ours/"));
  ASSERT_TRUE(doc->View()->IsRunning());
  // A binary protocol owns the line: a key typed meanwhile stays out of its stream.
  QTest::keyClick(doc->View(), Qt::Key_Exclam);
  EXPECT_EQ(PeerDrain(Pair(43), 300).find('!'), std::string::npos);
  auto* dialog = ChildOf<CReceiveDlg>(doc->Frame());
  ASSERT_NE(dialog, nullptr);
  QElapsedTimer timer;
  timer.start();
  dialog->Stop();
  // Well within the receive's retry time, which a Stop that went unheard would wait out.
  ASSERT_TRUE(WaitDone(doc, 4000));
  EXPECT_LT(timer.elapsed(), 4000);
  EXPECT_EQ(LastMessage(), "User abort");
  EXPECT_TRUE(QDir(QString::fromStdString(dir_ + "/ours")).entryList(QDir::Files).isEmpty());
}

// An ASCII receive is started, then the command that prints the file is typed: keys go out.
TEST_F(TransferTest, AsciiReceiveKeepsWhatArrivedAndTypedKeysGoOut) {
  CVxTermDoc* doc = Open(44);
  ASSERT_NE(doc, nullptr);
  Choose(0, 1);
  AnswerFile(dir_ + "/ours/log.txt");
  doc->View()->OnCommand(vxterm::cmd::kFileTransfer);
  ASSERT_TRUE(doc->View()->IsRunning());
  QTest::keyClicks(doc->View(), "cat");
  QTest::keyClick(doc->View(), Qt::Key_Return);
  EXPECT_EQ(PeerRead(Pair(44), 5), "cat\r\n");
  PeerSend(Pair(44), "line one\r\n");
  // Stopped once the receive has counted all of it (the dialog stays until the end).
  auto* dialog = ChildOf<CReceivePlainDlg>(doc->Frame());
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(Until([&] { return dialog->Field(1021) == "10"; }, 5000));
  dialog->Stop();
  ASSERT_TRUE(WaitDone(doc, 3000));
  EXPECT_EQ(LastMessage(), "(COM44) Receive file ok");
  EXPECT_EQ(ReadFile(dir_ + "/ours/log.txt"), "line one\r\n");
  // The terminal reads again.
  PeerSend(Pair(44), "after");
  EXPECT_TRUE(Until([&] { return RowStarts(doc, 0, "after") || RowStarts(doc, 1, "after"); }));
}

// Replaces the message sink while it lives.
class MessageSinkScope {
 public:
  explicit MessageSinkScope(ui::MessageSink sink) : previous_(ui::SetMessageSink(std::move(sink))) {}
  ~MessageSinkScope() { ui::SetMessageSink(previous_); }

 private:
  ui::MessageSink previous_;
};

// The result box is modal to its port window: while it is open no key reaches the port, and
// nothing can start a second transfer (and a second box) there.
TEST_F(TransferTest, TheResultBoxHoldsItsPortWindowUntilAnswered) {
  CVxTermDoc* doc = Open(51);
  ASSERT_NE(doc, nullptr);
  CVxTermView* view = doc->View();
  doc->View()->StartReceive(106, QString::fromStdString(dir_ + "/ours/"));
  ASSERT_TRUE(view->IsRunning());
  RunFor(300);
  int boxes = 0;
  std::string typed;
  bool transfer_enabled = true, pattern_enabled = true, running = false;
  MessageSinkScope scope([&](const ui::Message&) {
    ++boxes;
    PeerDrain(Pair(51), 300);  // the receive's own cancel
    QTest::keyClick(view, Qt::Key_Exclam);
    typed = PeerDrain(Pair(51), 300);
    bool checked = false;
    view->UpdateCmdUI(vxterm::cmd::kFileTransfer, transfer_enabled, checked);
    view->UpdateCmdUI(vxterm::cmd::kSendPattern, pattern_enabled, checked);
    running = view->IsRunning();
    return ui::Answer::Ok;
  });
  ChildOf<CReceiveDlg>(doc->Frame())->Stop();
  ASSERT_TRUE(Until([&] { return boxes > 0 && !view->IsRunning(); }, 3000));
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(typed.find('!'), std::string::npos);
  EXPECT_FALSE(transfer_enabled);
  EXPECT_FALSE(pattern_enabled);
  EXPECT_TRUE(running);
  // Answered: the window is the user's again.
  QTest::keyClick(view, Qt::Key_Exclam);
  EXPECT_EQ(PeerRead(Pair(51), 1), "!");
}

// "*.*" lists every file, names without a dot too; a pipe is refused before anything opens it.
TEST_F(TransferTest, TheFileDialogListsEveryFileAndAPipeIsRefusedAtOnce) {
  CVxTermDoc* doc = Open(52);
  ASSERT_NE(doc, nullptr);
  WriteRandom(dir_ + "/ours/noext", 10);
  WriteRandom(dir_ + "/ours/a.txt", 10);
  const std::string pipe = dir_ + "/ours/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  doc->path_param.transmit_dir.assign(dir_ + "/ours/");
  Choose(0, 0);
  QStringList listed;
  WhenModal<QFileDialog>([&](QFileDialog* f) {
    auto* list = f->findChild<QListView*>("listView");
    Until([&] {
      listed.clear();
      for (int r = 0; list && r < list->model()->rowCount(list->rootIndex()); ++r)
        listed << list->model()->index(r, 0, list->rootIndex()).data().toString();
      return listed.contains("a.txt");
    });
    SaveGrab(f, "transmit_file_dialog");
    // Typed, as a user names a file the list does not show (a pipe is not listed).
    f->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(pipe));
    static_cast<QDialog*>(f)->accept();
    if (f->isVisible()) f->reject();
  });
  doc->View()->OnCommand(vxterm::cmd::kFileTransfer);
  const bool started = doc->View()->IsRunning();
  // A transfer that did open the pipe is let go.
  EXPECT_TRUE(Until([&] {
    int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    return !doc->View()->IsRunning();
  }, 10000));
  EXPECT_TRUE(listed.contains("noext")) << listed.join(' ').toStdString();
  EXPECT_FALSE(started);
  ASSERT_FALSE(messages_.messages.empty());
  EXPECT_TRUE(messages_.messages[0].text.contains("not a regular file"))
      << messages_.messages[0].text.toStdString();
}

TEST_F(TransferTest, SzOnTheFarSideStartsAnAutoDownloadIntoTheReceiveFolder) {
  CVxTermDoc* doc = Open(45);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->path_param.zmodem_auto, 1);
  doc->path_param.receive_dir.assign(dir_ + "/ours/");
  std::string bytes = WriteRandom(dir_ + "/peer/auto.bin", 400000);
  ASSERT_NO_FATAL_FAILURE(WaitReading(doc, 45));
  ReceiveDialogWatch watch(doc);
  Peer peer(PeerLink(45), dir_ + "/peer", "sz -q auto.bin");
  // The download may start and end between two looks at the window: its result stays.
  ASSERT_TRUE(Until([&] { return !messages_.messages.empty() && !doc->View()->IsRunning(); }, 30000));
  EXPECT_EQ(peer.Wait(5000), 0);
  EXPECT_EQ(LastMessage(), "(COM45) Receive file ok");
  EXPECT_EQ(ReadFile(dir_ + "/ours/auto.bin"), bytes);
  EXPECT_EQ(watch.protocol, "ZModem");
  EXPECT_EQ(watch.name, QString::fromStdString(dir_ + "/ours/auto.bin"));
}

// The sender's last header, its "OO" and what its shell writes next come in one piece: the
// receive takes its part, and the terminal shows the rest.
TEST_F(TransferTest, WhatFollowsAnAutoDownloadIsShown) {
  using namespace serline::testing::zmodem;
  CVxTermDoc* doc = Open(46);
  ASSERT_NE(doc, nullptr);
  doc->path_param.receive_dir.assign(dir_ + "/ours/");
  ASSERT_NO_FATAL_FAILURE(WaitReading(doc, 46));
  FarEnd far(Pair(46).peer());
  ASSERT_TRUE(far.Write("rz\r" + FarEnd::Hex(ZRQINIT, 0)));
  ASSERT_TRUE(Until([&] { return doc->View()->IsRunning(); }, 5000));
  // The receive runs on its worker: the far end may hold this thread meanwhile.
  ASSERT_NO_FATAL_FAILURE(PlaySend(far, "f.txt", "hello", "OOprompt$ "));
  ASSERT_TRUE(WaitDone(doc));
  EXPECT_EQ(LastMessage(), "(COM46) Receive file ok");
  EXPECT_EQ(ReadFile(dir_ + "/ours/f.txt"), "hello");
  auto shows = [&](const std::string& text) {
    for (int r = 0; r < doc->Screen().Rows(); ++r)
      if (Row(doc, r).find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(Until([&] { return shows("OOprompt$ "); }, 3000));
}

// The far end plays the sender with one header each time: no repeated header can start a
// download that the first should have started. Each step waits for what lasts (what the screen
// shows, a receive held by the far end, the result), not for a state that may come and go
// between two looks.
TEST_F(TransferTest, AnAutoDownloadDuringAPatternIsDroppedALaterOneWorks) {
  using namespace serline::testing::zmodem;
  CVxTermDoc* doc = Open(46);
  ASSERT_NE(doc, nullptr);
  doc->path_param.receive_dir.assign(dir_ + "/ours/");
  WhenModal<CSendPatternDlg>([](CSendPatternDlg* d) {
    d->mode_range->click();
    d->start->setText("41");
    d->end->setText("41");
    d->until_break->click();
    d->accept();
  });
  doc->View()->OnCommand(vxterm::cmd::kSendPattern);
  ASSERT_NE(doc->View()->Pattern(), nullptr);
  // A ZRQINIT header arrives while the pattern runs. The detector has asked for the download
  // by the time the terminal shows the header; that request is handled while the pattern runs.
  FarEnd far(Pair(46).peer());
  ASSERT_TRUE(far.Write(FarEnd::Hex(ZRQINIT, 0)));
  ASSERT_TRUE(Until([&] { return Row(doc, 0).find("\x18" "B00000000000000") != std::string::npos; }, 10000));
  QCoreApplication::sendPostedEvents();
  ASSERT_NE(doc->View()->Pattern(), nullptr);
  EXPECT_EQ(doc->View()->Transfer(), nullptr);
  EXPECT_TRUE(messages_.messages.empty());
  ChildOf<CPatternProgressDlg>(doc->Frame())->Stop();
  ASSERT_TRUE(Until([&] { return !doc->View()->IsRunning(); }));
  PeerDrain(Pair(46), 200);
  EXPECT_EQ(doc->View()->Transfer(), nullptr);
  // A later header, sent once, starts it; the far end holds the receive until it answers.
  std::string bytes = WriteRandom(dir_ + "/peer/later.bin", 3000);
  ASSERT_TRUE(far.Write("rz\r" + FarEnd::Hex(ZRQINIT, 0)));
  ASSERT_TRUE(Until([&] { return doc->View()->Transfer() != nullptr; }, 5000));
  ASSERT_NO_FATAL_FAILURE(PlaySend(far, "later.bin", bytes, "OO"));
  ASSERT_TRUE(WaitDone(doc));
  EXPECT_EQ(LastMessage(), "(COM46) Receive file ok");
  EXPECT_EQ(ReadFile(dir_ + "/ours/later.bin"), bytes);
}

TEST_F(TransferTest, TwoPortsReceiveAtOnceEachIntoItsOwnFolder) {
  CVxTermDoc* a = Open(48);
  CVxTermDoc* b = Open(49);
  ASSERT_TRUE(a && b);
  QDir().mkpath(QString::fromStdString(dir_ + "/ours/b"));
  std::string one = WriteRandom(dir_ + "/peer/one.bin", 1 << 20);
  std::string two = WriteRandom(dir_ + "/peer/two.bin", 3 << 20);
  Peer peer_a(PeerLink(48), dir_ + "/peer", "sz -q one.bin");
  Peer peer_b(PeerLink(49), dir_ + "/peer", "sz -q two.bin");
  a->View()->StartReceive(106, QString::fromStdString(dir_ + "/ours/"));
  b->View()->StartReceive(106, QString::fromStdString(dir_ + "/ours/b/"));
  ASSERT_TRUE(a->View()->IsRunning() && b->View()->IsRunning());
  RunFor(300);
  if (auto* dialog = ChildOf<CReceiveDlg>(b->Frame())) SaveGrab(dialog, "receive_dialog");
  // The UI thread keeps answering while both run.
  int answered = 0;
  while (b->View()->IsRunning() && answered < 50) {
    bool done = false;
    QMetaObject::invokeMethod(app_->MainFrame(), [&] { done = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(Until([&] { return done; }, 10000));
    ++answered;
    RunFor(20);
  }
  ASSERT_TRUE(WaitDone(a) && WaitDone(b, 60000));
  EXPECT_EQ(peer_a.Wait(5000), 0);
  EXPECT_EQ(peer_b.Wait(5000), 0);
  EXPECT_EQ(ReadFile(dir_ + "/ours/one.bin"), one);
  EXPECT_EQ(ReadFile(dir_ + "/ours/b/two.bin"), two);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_ + "/ours/two.bin")));
}

TEST_F(TransferTest, WithTheOptionOffTheHeaderIsText) {
  CVxTermDoc* doc = Open(50, [](CSetup* sheet) {
    sheet->Tabs()->setCurrentIndex(2);
    sheet->ftopt->zmodem_auto->setChecked(false);
  });
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->path_param.zmodem_auto, 0);
  ASSERT_NO_FATAL_FAILURE(WaitReading(doc, 50));
  PeerSend(Pair(50), std::string("**\x18" "B00000000000000\r\n", 20));
  EXPECT_TRUE(Until([&] { return RowStarts(doc, 0, "**\x18" "B0000"); }));
  RunFor(300);
  EXPECT_FALSE(doc->View()->IsRunning());
}

TEST_F(TransferTest, ANewCaptureFileIsForItsOwnerOnly) {
  CVxTermDoc* doc = Open(47);
  ASSERT_NE(doc, nullptr);
  std::string path = dir_ + "/ours/cap.txt";
  doc->path_param.capture_file.assign(path);
  doc->View()->OnCommand(vxterm::cmd::kCapture);
  ASSERT_TRUE(doc->View()->Capturing());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  doc->View()->OnCommand(vxterm::cmd::kCapture);
}

}  // namespace
