// The pattern sender's worker and its modeless progress dialog (137). The worker writes the
// pattern again and again, at most once per 10 ms, until the count is reached or the user stops;
// it hands its count and its end to the UI thread as queued calls and never waits for it.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "abort_event.h"

class QLabel;

struct PatternJob {
  int port = 0;
  int mode = 2;  // 0 ASCII, 1 HEX, 2 Range
  std::array<uint8_t, 40> pattern{};
  int pattern_length = 0;
  int range_start = 0;
  int range_end = 0;
  int count_mode = 0;  // 0 until stopped, 1 repeat count
  uint32_t repeat_count = 1;
  std::shared_ptr<AbortEvent> abort;
  // Queued to the UI thread: the patterns sent so far (about once a second), and the end.
  std::function<void(long)> post_count;
  std::function<void()> post_done;
};

// The bytes one repetition sends.
std::string PatternBytes(const PatternJob& job);

// The worker; returns the number of complete patterns written.
long PatternSendThread(const PatternJob& job);

class CPatternProgressDlg : public QDialog {
 public:
  CPatternProgressDlg(const QString& device, const QString& pattern, const QString& repeat,
                      std::shared_ptr<AbortEvent> abort, int port, QWidget* parent);

  // WM_PATTERN_COUNT.
  void SetCount(long count);
  QString CountText() const;
  // Stop and Escape: the blocked write returns, and the worker sees the abort.
  void Stop();

  void reject() override { Stop(); }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  QBasicTimer stop_timer_;
  QLabel* count_;
  std::shared_ptr<AbortEvent> abort_;
  int port_;
};
