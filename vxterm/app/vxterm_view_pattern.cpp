// Send Pattern: the dialog, then the worker with its progress dialog, and the end.
#include <QPointer>
#include <system_error>

#include "child_frame.h"
#include "messages.h"
#include "pattern_dlg.h"
#include "pattern_send.h"
#include "serline/serline.h"
#include "vxterm_doc.h"
#include "vxterm_view.h"

// Sends a test pattern to the open port from a worker thread while a progress dialog shows the
// count. OnSendPattern gathers the settings, starts the worker and sets pattern_ and running_
// last. The worker reports through invoker_, whose posted calls update the dialog and finally
// reach OnPatternDone, which joins the thread and clears that state. If a run is destroyed with
// its thread unjoined, its destructor aborts and joins it first.
struct CVxTermView::PatternRun {
  std::thread thread;
  std::shared_ptr<AbortEvent> abort = std::make_shared<AbortEvent>();
  QPointer<CPatternProgressDlg> dialog;
  int port = 0;

  ~PatternRun() {
    if (!thread.joinable()) return;
    abort->Set();
    // The flag is set first, so a worker whose write ends here already finds the abort.
    serline_abort_write(port);
    thread.join();
  }
};

void CVxTermView::OnSendPattern() {
  CSendPatternDlg dialog(Frame());
  if (dialog.exec() != QDialog::Accepted) return;
  // Something else may have started while the dialog was open (an auto-download).
  if (IsRunning() || !doc_->IsPortOpen()) return;
  const vxterm::PatternValues& v = vxterm::PatternDefaults();
  QString repeat = v.count_mode == 0 ? QString("Until user break") : QString::number(v.repeat_count);

  auto run = std::make_shared<PatternRun>();
  run->port = doc_->Port();
  run->dialog = new CPatternProgressDlg(doc_->DeviceName(), dialog.PatternText(), repeat,
                                        run->abort, doc_->Port(), Frame());
  // Closing deletes the dialog, and the QPointer then reads null, hence the checks before each
  // later use.
  run->dialog->setAttribute(Qt::WA_DeleteOnClose);
  run->dialog->show();

  PatternJob job;
  job.port = doc_->Port();
  job.mode = v.mode;
  std::copy(v.pattern.begin(), v.pattern.begin() + 40, job.pattern.begin());
  job.pattern_length = dialog.PatternLength();
  job.range_start = vxterm::HexFieldValue(v.start_text);
  job.range_end = vxterm::HexFieldValue(v.end_text);
  job.count_mode = v.count_mode;
  job.repeat_count = v.repeat_count;
  job.abort = run->abort;
  job.post_count = [this](long count) {
    invoker_.Post([this, count] {
      if (pattern_ && pattern_->dialog) pattern_->dialog->SetCount(count);
    });
  };
  job.post_done = [this] { invoker_.Post([this] { OnPatternDone(); }); };
  try {
    run->thread = std::thread([job] { PatternSendThread(job); });
  } catch (const std::system_error&) {
    // pattern_ and running_ are still unset here, so only the dialog needs undoing.
    delete run->dialog.data();
    return;
  }
  pattern_ = std::move(run);
  running_ = true;
}

void CVxTermView::StopPattern() {
  if (pattern_ && pattern_->dialog) pattern_->dialog->Stop();
}

void CVxTermView::OnPatternDone() {
  if (!pattern_) return;
  // Joined before the reset, so the destructor skips its abort.
  if (pattern_->thread.joinable()) pattern_->thread.join();
  if (pattern_->dialog) delete pattern_->dialog.data();
  pattern_.reset();
  running_ = false;
}
