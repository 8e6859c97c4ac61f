// The receive side and the port commands of the terminal view.
#include "vxterm_view.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QScrollBar>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "child_frame.h"
#include "command_ids.h"
#include "main_frame.h"
#include "messages.h"
#include "notice_dlg.h"
#include "serline/serline.h"
#include "string_table.h"
#include "vxterm_app.h"
#include "vxterm_doc.h"

using namespace vxterm::cmd;
using namespace std::chrono_literals;

namespace {

constexpr int kReadBlock = 4096;
// A stop request cuts this delay short.
constexpr int kDumbStartDelayMs = 1000;

}  // namespace

// screen_ refers to the document's own screen, and the destructor still locks it, so the document
// must outlive the view.
CVxTermView::CVxTermView(CVxTermDoc* doc, QWidget* parent)
    : QAbstractScrollArea(parent), doc_(doc), screen_(doc->Screen()) {
  stop_timer_ = new QTimer(this);
  stop_timer_->setInterval(100);
  connect(stop_timer_, &QTimer::timeout, this, &CVxTermView::OnStopTimer);
  capture_timer_ = new QTimer(this);
  capture_timer_->setInterval(1000);
  connect(capture_timer_, &QTimer::timeout, this, &CVxTermView::OnCaptureTick);
  InitDisplay();
}

CVxTermView::~CVxTermView() {
  // A transfer or pattern still running (only when the program ends under it) stops first.
  transfer_.reset();
  pattern_.reset();
  if (thread_.joinable()) {
    // Only reached when the frame closed without the stop protocol (program end); a thread
    // paused for a transfer is woken too.
    {
      std::lock_guard lock(pause_mutex_);
      stop_ = true;
      pause_cv_.notify_all();
    }
    Wake();
    JoinReceiveThread();
  }
  // Destroying a std::thread that is still joinable terminates the program, so a break in progress
  // is waited for.
  if (break_thread_.joinable()) break_thread_.join();
  std::lock_guard lock(screen_.Mutex());
  CloseCapture();
}

CChildFrame* CVxTermView::Frame() const { return doc_->Frame(); }

void CVxTermView::Wake() {
  if (!wake_fd_.valid()) return;
  // Each write adds 1 to the eventfd's counter, which stays readable until the receive thread
  // reads it back to 0. A wake sent before the thread begins to wait is therefore not lost.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
}

// A thread that cannot start leaves a window without its port's reader: it closes, posted.
void CVxTermView::PostCloseFrame() {
  // Queued, so the frame is still there for the calls that callers make on it after this one.
  QMetaObject::invokeMethod(Frame(), [f = Frame()] { f->close(); }, Qt::QueuedConnection);
}

void CVxTermView::OnInitialUpdate() {
  // Set first, since StartReceiveThread chooses between dumb and recognised display by type_.
  type_ = doc_->term_param.type;
  UpdateTitle();
  if (doc_->IsPortOpen()) {
    // The window takes its size first, so that the view then starts at the first screen row.
    SetViewSizeOfFrame();
    if (doc_->FromOptionFile()) Frame()->SetChildPlace(doc_->child_place);
    if (!StartReceiveThread()) PostCloseFrame();
    Frame()->RefreshLeds(doc_->Port());
    SetPortButton(true);
  } else {
    SetViewSizeOfFrame();
    SetPortButton(false);
  }
  Frame()->RefreshStatus();
}

// The previous thread must be joined before this call: assigning over a joinable std::thread
// terminates the program, and the old thread could still be using the recogniser that is replaced
// here.
bool CVxTermView::StartReceiveThread() {
  // One wake-up fd for the view's life, so that a pausing thread never meets a closed one.
  if (!wake_fd_.valid()) wake_fd_.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_fd_.valid()) {
    vxterm::ShowSystemError(doc_->DeviceName());
    return false;
  }
  stop_ = false;
  thread_ended_ = false;
  {
    std::lock_guard lock(pause_mutex_);
    pause_requested_ = false;
    paused_ = false;
  }
  bool dumb = type_ == kTypeDumb;
  recogniser_.reset();
  // Without a description there is no recogniser, and the thread then shows the bytes as for a
  // Dumb Terminal, whatever type_ says.
  if (!dumb && doc_->TermCap().cap)
    recogniser_ = std::make_unique<SequenceRecogniser>(*doc_->TermCap().cap,
                                                       static_cast<CapabilityTarget&>(*this));
  try {
    thread_ = std::thread([this, dumb] { ReceiveThread(dumb || !recogniser_); });
  } catch (const std::system_error& e) {
    errno = e.code().value();
    vxterm::ShowSystemError(doc_->DeviceName());
    return false;
  }
  {
    std::lock_guard lock(pause_mutex_);
    // Set only once the thread exists. If its start had thrown with receiving_ already true,
    // PauseReceive would wait for an acknowledgement that no thread gives.
    receiving_ = true;
  }
  {
    // The new thread may already be changing the screen, so this read needs the lock as well.
    std::lock_guard lock(screen_.Mutex());
    top_ = screen_.ShadedLines();
  }
  UpdateScrollModel();
  return true;
}

// Each round drains the wake-up, obeys stop and pause, then reads. The thread sleeps only after a
// read of 0 bytes, on the port and wake_fd_ together. The screen's lock is taken per block of at
// most 4096 bytes, so the UI thread can get it in between.
void CVxTermView::ReceiveThread(bool dumb) {
  const int port = doc_->Port();
  if (dumb) {
    std::unique_lock lock(pause_mutex_);
    pause_cv_.wait_for(lock, std::chrono::milliseconds(kDumbStartDelayMs),
                       [this] { return stop_.load(); });
  }
  serline_set_read_timeouts(port, -1, 0);
  uint8_t block[kReadBlock];
  int lost = 0;
  int lost_errno = 0;
  for (;;) {
    uint64_t drained;
    // Drained before the flags are tested. Requesters set their flag first and wake second, so a
    // wake swallowed here has its flag visible below. In the other order, a stop set just after
    // the test could lose its wake to the drain, and the thread would sleep on without a limit.
    [[maybe_unused]] ssize_t d = ::read(wake_fd_.get(), &drained, sizeof drained);
    if (stop_) break;
    {
      std::unique_lock lock(pause_mutex_);
      if (pause_requested_) {
        // Acknowledge before waiting, so that the pausing call returns with nothing read after.
        paused_ = true;
        pause_cv_.notify_all();
        pause_cv_.wait(lock, [this] { return !pause_requested_ || stop_; });
        paused_ = false;
        // Back to the top, not on to the read: the wait may have ended because of stop_.
        continue;
      }
    }
    int n = serline_read(port, block, sizeof block);
    if (n < 0) {
      lost = n;
      // errno is per thread, so the value is carried to OnPortLost on the UI thread by hand.
      lost_errno = errno;
      break;
    }
    if (n == 0) {
      // The port has run dry, so the recogniser's text is flushed before the update is posted and
      // the thread goes to sleep.
      if (recogniser_) {
        std::lock_guard lock(screen_.Mutex());
        recogniser_->FlushText();
      }
      PostUpdate();
      if (serline::WaitReadable(port, wake_fd_.get(), -1) < 0) {
        lost = SERLINE_ERR_PORT;
        break;
      }
      continue;
    }
    {
      std::lock_guard lock(screen_.Mutex());
      if (dumb) DumbDisplay(block, n);
      else recogniser_->Feed(block, static_cast<size_t>(n));
    }
    PostUpdate();
  }
  {
    // Changed under the mutex, so that WaitEnded cannot miss the notification between its test and
    // its sleep.
    std::lock_guard lock(pause_mutex_);
    thread_ended_ = true;
    pause_cv_.notify_all();
  }
  if (lost != 0)
    invoker_.Post([this, lost, lost_errno] { OnPortLost(lost, lost_errno); });
}

void CVxTermView::DispatchCapability(const CapabilityCall& call) {
  // Only calls with index -1 are scanned and captured, so the other capability calls stay out of
  // the capture file. DumbDisplay passes on every byte instead.
  if (call.index == -1) ScanZmodem(call.text, call.length);
  if (call.index == -1) WriteCapture(call.text, call.length);
  screen_.Dispatch(call);
}

void CVxTermView::DumbDisplay(const uint8_t* bytes, int length) {
  ScanZmodem(bytes, length);
  WriteCapture(bytes, length);
  screen_.PutDumbText(bytes, length);
}

void CVxTermView::WriteCapture(const uint8_t* bytes, int length) {
  if (!capture_ || length <= 0) return;
  // Flushed after each block, so that a write error such as a full disk shows up here and not at
  // some later block.
  if (std::fwrite(bytes, 1, static_cast<size_t>(length), capture_) == static_cast<size_t>(length) &&
      std::fflush(capture_) == 0)
    return;
  CloseCapture();
  // This runs on the receive thread, which must not touch widgets. The file is already closed and
  // capture_ null, so later blocks are skipped even before the UI thread reacts.
  invoker_.Post([this] { CaptureFailed(); });
}

void CVxTermView::CaptureFailed() {
  QApplication::beep();
  SetStatusText("Capture file open fail");
  capture_on_ = false;
  capture_timer_->stop();
}

void CVxTermView::CloseCapture() {
  if (capture_) std::fclose(capture_);
  capture_ = nullptr;
}

void CVxTermView::PostUpdate() {
  // While an update is pending, further blocks post nothing, so a fast port cannot fill the UI
  // thread's queue.
  if (update_posted_.exchange(true)) return;
  invoker_.Post([this] { ApplyScreenChanges(); });
}

bool CVxTermView::WaitEnded(std::chrono::milliseconds limit) {
  std::unique_lock lock(pause_mutex_);
  return pause_cv_.wait_for(lock, limit, [this] { return thread_ended_.load(); });
}

void CVxTermView::JoinReceiveThread() {
  if (!thread_.joinable()) return;
  // Joined before the lock is taken, because the thread needs pause_mutex_ on its way out. The
  // caller must hold neither that mutex nor the screen's lock.
  thread_.join();
  std::lock_guard lock(pause_mutex_);
  receiving_ = false;
  pause_cv_.notify_all();
}

bool CVxTermView::StopReceiveThread() {
  if (!thread_.joinable()) return true;
  {
    std::lock_guard lock(pause_mutex_);
    stop_ = true;
    pause_cv_.notify_all();
  }
  Wake();
  // On false the thread still has its stop request, and a later call can finish the join.
  if (!WaitEnded(10ms)) return false;
  JoinReceiveThread();
  return true;
}

// Waits without a limit, so the caller must not hold the screen's lock: the thread may need it to
// finish its block before it can acknowledge.
void CVxTermView::PauseReceive() {
  std::unique_lock lock(pause_mutex_);
  if (!receiving_) return;
  pause_requested_ = true;
  lock.unlock();
  Wake();
  lock.lock();
  pause_cv_.wait(lock, [this] { return paused_ || thread_ended_ || !receiving_; });
}

void CVxTermView::ResumeReceive() {
  std::lock_guard lock(pause_mutex_);
  // A new pause may come before the thread has woken. paused_ is then still true and PauseReceive
  // returns at once, which holds, since the thread tests pause_requested_ again and goes on
  // waiting.
  pause_requested_ = false;
  pause_cv_.notify_all();
}

void CVxTermView::RequestReceiveStop(int timer_id) {
  {
    std::lock_guard lock(pause_mutex_);
    stop_ = true;
    pause_cv_.notify_all();
  }
  Wake();
  // A thread that ends within 100 ms is dealt with at once; a slower one is left to the timer, so
  // that the window stays live. With no thread the continuation runs directly.
  if (!thread_.joinable() || WaitEnded(100ms)) {
    JoinReceiveThread();
    StopContinuation(timer_id);
    return;
  }
  if (stop_pending_) return;
  stop_timer_id_ = timer_id;
  stop_pending_ = true;
  stop_timer_->start();
}

// For a thread that needs 250 ms, the request waits 100 ms and starts the timer; the tick at about
// 200 ms gives up after 10 ms, and the one at about 300 ms joins and continues.
void CVxTermView::OnStopTimer() {
  if (thread_.joinable() && !WaitEnded(10ms)) return;
  JoinReceiveThread();
  stop_timer_->stop();
  stop_pending_ = false;
  StopContinuation(stop_timer_id_);
}

void CVxTermView::StopContinuation(int timer_id) {
  {
    std::lock_guard lock(screen_.Mutex());
    CloseCapture();
  }
  capture_on_ = false;
  capture_timer_->stop();
  // The thread has been joined by now, so it can no longer read the port or use the description
  // that is released with it.
  doc_->ClosePort();
  if (timer_id == 100) {
    SetPortButton(false);
    Frame()->RefreshStatus();
    return;
  }
  SetPortButton(false);
  // The port rests a moment before it opens again with the new type.
  QTimer::singleShot(100, this, [this] {
    // OpenComPortAndScreen also returns true for a port that failed its configuration, so
    // IsPortOpen has to be asked too.
    if (!doc_->OpenComPortAndScreen() || !doc_->IsPortOpen()) {
      doc_->RestoreFallback();
      Frame()->RefreshStatus();
      return;
    }
    SetViewSizeOfFrame();
    if (!StartReceiveThread())
      PostCloseFrame();
    SetPortButton(true);
    ClearScreenView();
    UpdateTitle();
    Frame()->RefreshStatus();
  });
}

// The device went away under the thread (unplugged, peer gone): closed as Port Disable does.
void CVxTermView::OnPortLost(int code, int code_errno) {
  // The thread posts this call as its last act, so the join is short.
  JoinReceiveThread();
  // Takes over a stop that still waits on the timer; its next tick would otherwise run the
  // continuation a second time.
  if (stop_pending_) {
    stop_timer_->stop();
    stop_pending_ = false;
  }
  StopContinuation(100);
  // Put back only now, as the closing calls above can change errno.
  errno = code_errno;
  vxterm::ShowSerlineError(doc_->DeviceName(), code);
}

void CVxTermView::UpdateCmdUI(int id, bool& enabled, bool& checked) const {
  bool open = doc_->IsPortOpen();
  bool idle = !IsRunning();
  checked = false;
  switch (id) {
    case kPortDisable: enabled = open && idle; checked = true; break;
    case kPortEnable: enabled = !open; break;
    case kProperties: enabled = idle; break;
    case kDtr: enabled = open && idle; checked = doc_->port_param.dtr == 1; break;
    case kRts:
      enabled = open && idle && (doc_->port_param.flow & vxterm::kFlowRtsCts) == 0;
      checked = doc_->port_param.rts == 1;
      break;
    // The break thread stays joinable until its notice is taken down, which keeps a second break
    // from starting.
    case kSendBreak: enabled = open && idle && !break_thread_.joinable(); break;
    case kCapture: enabled = open && idle; checked = capture_on_; break;
    case kClosePort: enabled = open && idle; break;
    case kCopy: enabled = anchor_ != end_; break;
    case kClearScreenCommand: enabled = true; break;
    case kDoubleByte: enabled = idle; checked = double_byte_; break;
    case kFont:
    case kFileTransfer:
    case kSendPattern: enabled = open && idle; break;
    default: enabled = false;
  }
}

void CVxTermView::OnCommand(int id) {
  switch (id) {
    case kPortDisable: OnPortDisable(); break;
    case kPortEnable: OnPortEnable(); break;
    case kProperties: OnProperties(); break;
    case kDtr: OnDtr(); break;
    case kRts: OnRts(); break;
    case kSendBreak: OnSendBreak(); break;
    case kCapture: OnCapture(); break;
    case kCopy: OnCopy(); break;
    case kClearScreenCommand: ClearScreenView(); break;
    case kDoubleByte: OnDoubleByte(); break;
    case kFileTransfer: OnFileTransfer(); break;
    case kSendPattern: OnSendPattern(); break;
    default: break;
  }
}

void CVxTermView::OnPortDisable() {
  RequestReceiveStop(100);
  setFocus();
  SetPortButton(false);
}

void CVxTermView::OnPortEnable() {
  if (!doc_->IsPortOpen()) {
    // Only the port is opened, without InitScreen, so the screen keeps its contents. The second
    // test catches a port that opened but failed its configuration.
    if (!doc_->OpenComPort() || !doc_->IsPortOpen()) return;
  }
  if (!StartReceiveThread())
    PostCloseFrame();
  Frame()->RefreshLeds(doc_->Port());
  setFocus();
  SetPortButton(true);
  Frame()->RefreshStatus();
}

void CVxTermView::OnProperties() {
  doc_->KeepFallback();
  int old_type = type_;
  if (!doc_->RunSettingsSheet(true)) return;
  CVxTermApp::Instance()->SetSettingsChanged();
  type_ = doc_->term_param.type;
  if (doc_->IsPortOpen()) {
    // A new type needs another description and screen, so the thread is stopped and the port
    // reopened through 101. With the type unchanged, the open port is configured in place while
    // the thread goes on reading.
    if (type_ != old_type) {
      RequestReceiveStop(101);
    } else if (!doc_->ConfigurePort()) {
      doc_->RestoreFallback();
      type_ = doc_->term_param.type;
      return;
    }
  }
  UpdateTitle();
  Frame()->RefreshStatus();
}

void CVxTermView::OnDtr() {
  // Any value but 1 counts as off, as in ConfigurePort, so the toggle turns it into 1.
  doc_->port_param.dtr = doc_->port_param.dtr == 1 ? 0 : 1;
  serline_set_dtr(doc_->Port(), doc_->port_param.dtr);
}

void CVxTermView::OnRts() {
  doc_->port_param.rts = doc_->port_param.rts == 1 ? 0 : 1;
  serline_set_rts(doc_->Port(), doc_->port_param.rts);
}

// The break runs on its own thread: the line is held for a while, and the window stays live.
void CVxTermView::OnSendBreak() {
  if (break_thread_.joinable()) return;
  auto* notice = new CNoticeDlg("Sending Break ...", Frame());
  int port = doc_->Port();
  break_thread_ = std::thread([this, port, notice] {
    serline_send_break(port, 2);
    invoker_.Post([this, notice] {
      QTimer::singleShot(500, this, [this, notice] {
        // The thread has nothing left to do after its post, so this join does not hold up the
        // window. The half second keeps the notice readable after a short break.
        if (break_thread_.joinable()) break_thread_.join();
        notice->hide();
        notice->deleteLater();
      });
    });
  });
}

void CVxTermView::OnCapture() {
  if (capture_on_) {
    std::lock_guard lock(screen_.Mutex());
    CloseCapture();
    capture_on_ = false;
    capture_timer_->stop();
    return;
  }
  std::string path = doc_->path_param.capture_file.str();
  // Opened without O_TRUNC and then moved to the end, so a new capture is added to what the file
  // already holds. A new file is readable and writable by its owner only.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "r+b") : nullptr;
  // A failed fdopen leaves the descriptor open, so it is closed here.
  if (!file && fd >= 0) ::close(fd);
  if (file && std::fseek(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    file = nullptr;
  }
  if (!file) {
    SetStatusText("Capture file open fail");
    QApplication::beep();
    return;
  }
  {
    // The receive thread tests and uses capture_ under this lock, so the finished file is handed
    // over under it.
    std::lock_guard lock(screen_.Mutex());
    capture_ = file;
  }
  capture_on_ = true;
  capture_blink_ = true;
  capture_timer_->start();
}

void CVxTermView::OnCaptureTick() {
  if (!capture_on_) return;
  // Ticks come every 1000 ms and alternate, so the text shows for one second and is blank for the
  // next.
  SetStatusText(capture_blink_ ? "Capturing..." : "");
  capture_blink_ = !capture_blink_;
}

void CVxTermView::UpdateTitle() {
  const vxterm::PortParam& p = doc_->port_param;
  QString title = vxterm::StringOf(1) + QString::number(doc_->port_param.port) + ",";
  title += vxterm::BaudText(p.baud_index) + ",";
  title += vxterm::ParityText(p.parity_index) + ",";
  title += vxterm::DataBitsText(p.data_index) + ",";
  title += vxterm::StopBitsText(p.stop_index) + ",";
  // Compared with the whole mask, so a flow setting is named only when all its bits are set; with
  // both set, both names appear, RTS/CTS first.
  if ((p.flow & vxterm::kFlowRtsCts) == vxterm::kFlowRtsCts) title += "RTS/CTS,";
  if ((p.flow & vxterm::kFlowXonXoff) == vxterm::kFlowXonXoff) title += "XON/XOFF,";
  title += vxterm::TermTypeText(doc_->term_param.type);
  doc_->SetTitle(title);
  if (Frame()) Frame()->SetPortTitle(title);
}

void CVxTermView::SetPortButton(bool open) {
  if (Frame()) Frame()->SetPortButton(open);
}

void CVxTermView::SetStatusText(const QString& text) {
  if (Frame()) Frame()->ShowNotice(text);
}
