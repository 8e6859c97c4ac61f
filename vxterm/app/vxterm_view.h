// The terminal window of one port. Receive side (vxterm_view.cpp): the receive thread, which reads
// the port, runs the recogniser and the screen under the screen's lock and posts one update at a
// time; the port commands; capture. Display side (vxterm_view_draw.cpp): painting the screen's
// ring, scrolling, caret, keys, selection and copy.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QPoint>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "core/sequence_recogniser.h"
#include "core/term_screen.h"
#include "key_writer.h"
#include "serline/zmodem_detector.h"
#include "ui/ui_thread.h"

class QAction;
class QKeyEvent;
class QTimer;
class CChildFrame;
class CNoticeDlg;
class CVxTermDoc;

struct ScreenPos {
  int column = 0;
  int line = 0;
};

class CVxTermView : public QAbstractScrollArea, private CapabilityTarget {
 public:
  CVxTermView(CVxTermDoc* doc, QWidget* parent);
  ~CVxTermView() override;

  CVxTermDoc* Document() const { return doc_; }
  CChildFrame* Frame() const;

  void OnInitialUpdate();
  bool StartReceiveThread();
  // Signals the stop and waits at most 10 ms: true once the thread has ended (or none runs).
  bool StopReceiveThread();
  // Stops the thread through timer 100 (Port Disable) or 101 (the terminal type changed).
  void RequestReceiveStop(int timer_id);
  bool ReceiveThreadRunning() const { return thread_.joinable(); }

  // A file transfer takes the port: Pause returns once the thread reads nothing more; Resume
  // lets it read again.
  void PauseReceive();
  void ResumeReceive();
  // A transfer or pattern runs, or the result box of a transfer is open (it is modal to the port
  // window: no key, command or close reaches the window meanwhile).
  bool IsRunning() const { return running_ || result_open_; }
  void SetRunning(bool running) { running_ = running; }

  // The port commands by id, and their enabling and check marks.
  void OnCommand(int id);
  void UpdateCmdUI(int id, bool& enabled, bool& checked) const;

  void UpdateTitle();
  void SetPortButton(bool open);
  void SetStatusText(const QString& text);
  bool Capturing() const { return capture_on_; }

  // Display.
  void ClearScreenView();
  void SetViewFont(const QFont& font);
  bool DoubleByte() const { return double_byte_; }
  int CharWidth() const { return char_width_; }
  int LineHeight() const { return line_height_; }
  int TopLine() const { return top_; }
  int LeftColumn() const { return left_; }
  int VisibleLines() const { return visible_lines_; }
  QPoint CaretPos() const { return caret_pos_; }
  // Selection, in line numbers and columns, as the mouse left it.
  QPoint SelectionAnchor() const { return anchor_; }
  QPoint SelectionEnd() const { return end_; }
  // The text a Copy puts on the clipboard.
  QString SelectedText() const;
  // Sends bytes to the port as a key does (with the local echo of a Dumb Terminal).
  void SendKeyBytes(const std::string& bytes, bool echo);

  // Takes the screen's record of changes and shows them (UI thread).
  void ApplyScreenChanges();

  // File transfer (vxterm_view_transfer.cpp) and pattern sender (vxterm_view_pattern.cpp).
  void OnFileTransfer();
  void OnSendPattern();
  void OnPatternDone();  // WM_PATTERN_DONE
  // A running pattern or transfer stops as its dialog's Stop button stops it; its done handler
  // follows.
  void StopPattern();
  void StopTransfer();
  struct PatternRun;
  PatternRun* Pattern() const { return pattern_.get(); }
  void BeginTransmit(int protocol);
  void BeginReceive(int protocol);
  void StartReceive(int code, const QString& folder);
  void OnTransferDone(int result, int error);  // WM_TX_DONE, WM_RX_DONE
  void OnZmodemDetected();                     // WM_ZMODEM_DETECTED
  struct TransferRun;
  TransferRun* Transfer() const { return transfer_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;  // Tab goes to the port
  bool event(QEvent* event) override;

 private:
  // Receive side.
  void ReceiveThread(bool dumb);
  void DispatchCapability(const CapabilityCall& call) override;  // receive thread, lock held
  void DumbDisplay(const uint8_t* bytes, int length);           // lock held
  void WriteCapture(const uint8_t* bytes, int length);          // lock held
  void PostUpdate();
  void Wake();
  void JoinReceiveThread();
  void PostCloseFrame();
  bool WaitEnded(std::chrono::milliseconds limit);
  void CaptureFailed();
  void OnPortLost(int code, int code_errno);
  void OnStopTimer();
  void StopContinuation(int timer_id);
  void CloseCapture();  // lock held
  void OnPortDisable();
  void OnPortEnable();
  void OnProperties();
  void OnDtr();
  void OnRts();
  void OnSendBreak();
  void OnCapture();
  void OnCaptureTick();
  void OnCopy();
  void OnDoubleByte();

  // Display side.
  void InitDisplay();
  void UpdateScrollModel();
  void EnsureVisible(int column, int line);
  void ScrollTo(int top, int left);
  void UpdateCaretPos();
  QPoint CellAt(QPoint pos) const;
  std::string BytesOfText(const QString& text) const;
  std::string KeyBytes(const QKeyEvent& event) const;
  bool ClaimsKey(const QKeyEvent& event) const;
  QAction* CommandOfKey(const QKeyEvent& event) const;  // the program's own key, or null
  void SetHighlight(bool on);
  void SetViewSizeOfFrame();
  QString CellText(const uint8_t* bytes, int count) const;
  void DrawRun(QPainter& p, const uint8_t* chars, uint16_t attr, int first_column, int y,
               int count, const QColor& background, const QColor& text);

  CVxTermDoc* doc_;
  CTermScreen& screen_;
  int type_ = 2;

  // Receive thread and its signals: stop and pause flags with a wake-up fd, and the pause
  // handshake under pause_mutex_.
  std::thread thread_;
  kit::UniqueFd wake_fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> thread_ended_{false};
  std::mutex pause_mutex_;
  std::condition_variable pause_cv_;
  bool pause_requested_ = false;
  bool paused_ = false;
  bool receiving_ = false;  // a thread was started and not yet joined
  std::condition_variable ended_cv_;
  std::atomic<bool> update_posted_{false};
  std::unique_ptr<SequenceRecogniser> recogniser_;
  bool stop_pending_ = false;
  int stop_timer_id_ = 0;
  QTimer* stop_timer_;
  std::atomic<bool> running_{false};
  bool result_open_ = false;

  // Capture: the file is written and closed under the screen's lock.
  std::FILE* capture_ = nullptr;
  bool capture_on_ = false;
  bool capture_blink_ = false;
  QTimer* capture_timer_;

  std::thread break_thread_;
  KeyWriter keys_;
  std::shared_ptr<PatternRun> pattern_;
  std::shared_ptr<TransferRun> transfer_;
  // The ZModem auto-download detector: fed on the receive thread under the screen's lock.
  serline::ZmodemDetector zmodem_;
  void ScanZmodem(const uint8_t* bytes, int length);  // lock held
  void ResetZmodem();
  void StartWorker();
  bool TakesKeys() const;  // no transfer runs, or an ASCII one; no result box is open
  QString file_to_receive_;  // the file a file receive asked for

  // Display.
  QFont font_;
  int char_width_ = 8;
  int line_height_ = 16;
  int underline_offset_ = 2;
  int top_ = 0;
  int left_ = 0;
  int visible_lines_ = 0;
  int visible_columns_ = 0;
  bool partial_line_ = false;
  bool partial_column_ = false;
  QPoint anchor_{0, 0};  // (column, line)
  QPoint end_{0, 0};
  bool selecting_ = false;
  QPoint caret_pos_;
  bool double_byte_ = false;
  bool setting_bars_ = false;

  // The receive and break threads' way to the window.
  ui::UiInvoker invoker_{this};
};
