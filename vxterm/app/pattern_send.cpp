/*
 * Sends a byte pattern repeatedly from a worker and shows the progress. PatternSendThread builds
 * the bytes once, then loops: wait up to 10 ms on the abort event, write, count, and report
 * through the job's callbacks. The dialog shares that AbortEvent with the worker; Stop sets it and
 * breaks off a write in progress. The job must carry an event, as it is used without a null test.
 */
#include "pattern_send.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <chrono>

#include "serline/serline.h"

using namespace std::chrono_literals;

std::string PatternBytes(const PatternJob& job) {
  std::string bytes;
  if (job.mode == 2) {
    // An int counter, since a byte would wrap from 0xFF to 0 and never end the loop. A start above
    // the end gives no bytes.
    for (int b = job.range_start; b <= job.range_end && b <= 0xFF; ++b)
      bytes.push_back(static_cast<char>(b));
  } else {
    bytes.assign(reinterpret_cast<const char*>(job.pattern.data()),
                 static_cast<size_t>(job.pattern_length));
  }
  return bytes;
}

long PatternSendThread(const PatternJob& job) {
  const std::string bytes = PatternBytes(job);
  const int length = static_cast<int>(bytes.size());
  // A moment for the progress dialog; then writes wait as long as the line holds them.
  job.abort->WaitFor(100ms);
  int saved_timeout = 100;
  serline_get_write_timeout(job.port, &saved_timeout);
  serline_set_write_timeout(job.port, 0);
  long count = 0;
  auto last_report = std::chrono::steady_clock::now();
  for (;;) {
    // One wait does two jobs: it paces the writes and notices the abort.
    if (job.abort->WaitFor(10ms)) {
      serline_flush(job.port, SERLINE_FLUSH_BOTH);
      break;
    }
    // A short write counts nothing: the whole pattern goes again.
    if (length <= 0 || serline_write(job.port, bytes.data(), length) < length) continue;
    ++count;
    auto now = std::chrono::steady_clock::now();
    // Counts go out no oftener than once a second, so a short run may post none; the return value
    // has the total.
    if (now - last_report > 1000ms) {
      if (job.post_count) job.post_count(count);
      last_report = now;
    }
    if (job.count_mode == 1 && count >= static_cast<long>(job.repeat_count)) break;
  }
  // Both ways out of the loop pass here, so the port has its old timeout again before post_done
  // goes out.
  serline_set_write_timeout(job.port, saved_timeout);
  if (job.post_done) job.post_done();
  return count;
}

CPatternProgressDlg::CPatternProgressDlg(const QString& device, const QString& pattern,
                                         const QString& repeat, std::shared_ptr<AbortEvent> abort,
                                         int port, QWidget* parent)
    : QDialog(parent), abort_(std::move(abort)), port_(port) {
  setWindowTitle("Transmit Pattern");
  setModal(false);
  auto label = [this](const QString& text, const char* id) {
    auto* l = new QLabel(text, this);
    l->setObjectName(id);
    return l;
  };
  count_ = label("", "1045");
  auto* form = new QFormLayout;
  form->addRow("Port:", label(device, "1047"));
  form->addRow("Transmit Pattern(Hex): ", label(pattern, "1044"));
  form->addRow("Repeat Count :", label(repeat, "1046"));
  form->addRow("Transmit Count :", count_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* stop = buttons->addButton("Stop", QDialogButtonBox::RejectRole);
  stop->setObjectName("stop");
  connect(stop, &QPushButton::clicked, this, &CPatternProgressDlg::Stop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CPatternProgressDlg::SetCount(long count) {
  count_->setText(QString::number(count));
  count_->repaint();
}

QString CPatternProgressDlg::CountText() const { return count_->text(); }

// The dialog stays until the view's done handler destroys it. A write that began just after
// the abort is woken by the next round of the timer.
void CPatternProgressDlg::Stop() {
  // Set before the write is broken off: a worker woken first would find no abort and start writing
  // again.
  abort_->Set();
  serline_abort_write(port_);
  if (!stop_timer_.isActive()) stop_timer_.start(100, this);
}

void CPatternProgressDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == stop_timer_.timerId()) serline_abort_write(port_);
  QDialog::timerEvent(event);
}
