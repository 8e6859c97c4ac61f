// File Transfer: the chooser, the file or folder prompt, the worker that makes the one blocking
// serline call, its progress dialog, the end and the result; and the receive the ZModem
// auto-download detector asks for.
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>

#include "child_frame.h"
#include "messages.h"
#include "serline/serline.h"
#include "setup_sheet.h"
#include "string_table.h"
#include "transfer_dlg.h"
#include "transfer_slots.h"
#include "ui/close_signals.h"
#include "vxterm_doc.h"
#include "vxterm_view.h"

namespace {

constexpr int kAutoDownload = 7;

bool IsFolderReceive(int code) { return code == 101 || code == 105 || code == 106 || code == 107; }

int Transmit(int index, int port, const char* path) {
  using Call = int32_t (*)(int, const char*, SerlineProgress, int);
  static constexpr Call kCalls[] = {serline_send_file_ascii,       serline_send_file_kermit,
                                    serline_send_file_xmodem_1kcrc, serline_send_file_xmodem_checksum,
                                    serline_send_file_xmodem_crc,   serline_send_file_ymodem,
                                    serline_send_file_zmodem};
  return kCalls[index](port, path, TransmitProgress, 27);
}

int Receive(int index, int port, const char* path, const char* folder, char* name) {
  using FolderCall = int32_t (*)(int, const char*, char**, int, SerlineProgress, int);
  char* names[1] = {name};
  FolderCall folder_call = nullptr;
  switch (index) {
    case 0: return serline_receive_file_ascii(port, path, ReceiveProgress, 27, 30);
    case 2:
    case 4: return serline_receive_file_xmodem_crc(port, path, ReceiveProgress, 27);
    case 3: return serline_receive_file_xmodem_checksum(port, path, ReceiveProgress, 27);
    case 1: folder_call = serline_receive_file_kermit; break;
    case 5: folder_call = serline_receive_file_ymodem; break;
    case 6: folder_call = serline_receive_file_zmodem; break;
    default: folder_call = serline_receive_file_zmodem_auto; break;
  }
  return folder_call(port, folder, names, 1, ReceiveProgress, 27);
}

// An existing file to send or a file to write ("*.*": all files), starting in `folder`, which
// becomes the chosen file's folder when it fits the record. Empty on Cancel.
QString AskFile(QWidget* owner, const char* title, vxterm::FixedText<260>& folder, bool save) {
  // "*.*" shows every file, as it does where it comes from: names without a dot too.
  QFileDialog dialog(owner, title, QString::fromLocal8Bit(folder.str()), "*.* (*)");
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  QString file = dialog.selectedFiles().first();
  QString chosen = QFileInfo(file).path() + '/';
  if (vxterm::FitsPathParam(chosen)) folder.assign(chosen.toLocal8Bit().toStdString());
  return file;
}

}  // namespace

struct CVxTermView::TransferRun {
  std::thread thread;
  std::promise<void> go;  // the worker waits until its slot is taken
  std::shared_ptr<AbortEvent> abort = std::make_shared<AbortEvent>();
  QPointer<CTransferProgressDlg> dialog;
  int slot = -1;
  int protocol = 0;
  int direction = 0;  // 0 transmit, 1 receive
  int port = 0;
  std::string path;    // the file of a transmit or a file receive
  std::string folder;  // the folder of a folder receive
  std::array<char, SERLINE_NAME_SIZE> name{};  // the received file's name, as serline writes it

  ~TransferRun() {
    if (!thread.joinable()) return;
    abort->Set();
    serline_abort_read(port);
    serline_abort_write(port);
    thread.join();
  }
};

void CVxTermView::ScanZmodem(const uint8_t* bytes, int length) {
  if (!doc_->path_param.zmodem_auto || !bytes || length <= 0) return;
  if (serline::ScanZmodemHeader(zmodem_, bytes, static_cast<size_t>(length)))
    invoker_.Post([this] { OnZmodemDetected(); });
}

void CVxTermView::ResetZmodem() {
  std::lock_guard lock(screen_.Mutex());
  serline::ResetZmodemDetector(zmodem_);
}

void CVxTermView::OnFileTransfer() {
  CFileTransferDlg dialog(Frame());
  if (dialog.exec() != QDialog::Accepted) return;
  // An auto-download may have started while the dialog was open.
  if (IsRunning() || !doc_->IsPortOpen()) return;
  const vxterm::TransferChoice& c = vxterm::TransferChoiceDefaults();
  if (c.direction == 1) BeginReceive(c.protocol);
  else BeginTransmit(c.protocol);
}

void CVxTermView::BeginTransmit(int protocol) {
  QString file = AskFile(Frame(), "Transmit File", doc_->path_param.transmit_dir, false);
  if (file.isEmpty()) return;
  // A pipe or a device would hold the transfer in its open, or send without end: only a file
  // whose size is known goes, and that is told before anything opens it.
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ui::ShowMessage(this, file + "\nis not a regular file: only a regular file can be sent.",
                    "Transmit File", ui::Icon::Information);
    return;
  }

  auto run = std::make_shared<TransferRun>();
  run->protocol = protocol;
  run->direction = 0;
  run->port = doc_->Port();
  run->path = file.toLocal8Bit().toStdString();
  run->dialog = new CTransmitDlg(Frame(), doc_->DeviceName(), doc_->Port(),
                                 QFileInfo(file).fileName(), protocol, run->abort);
  transfer_ = run;
  StartWorker();
}

void CVxTermView::BeginReceive(int protocol) {
  int code = protocol + 100;
  QString receive_dir = QString::fromLocal8Bit(doc_->path_param.receive_dir.str());
  if (IsFolderReceive(code)) {
    QString folder;
    if (!vxterm::SelectFolder(Frame(), folder, receive_dir)) return;
    if (vxterm::FitsPathParam(folder)) doc_->path_param.receive_dir.assign(folder.toLocal8Bit().toStdString());
    StartReceive(code, folder);
    return;
  }
  QString file = AskFile(Frame(), "Receive File", doc_->path_param.receive_dir, true);
  if (file.isEmpty()) return;
  file_to_receive_ = file;
  StartReceive(code, QFileInfo(file).path() + '/');
}

void CVxTermView::StartReceive(int code, const QString& folder) {
  int protocol = code == 107 ? kAutoDownload : code - 100;
  auto run = std::make_shared<TransferRun>();
  run->protocol = protocol;
  run->direction = 1;
  run->port = doc_->Port();
  run->folder = folder.toLocal8Bit().toStdString();
  run->path = file_to_receive_.toLocal8Bit().toStdString();
  file_to_receive_.clear();
  // Every receive starts with an empty name buffer, the auto-download too.
  run->name.fill(0);
  if (code >= 105)
    run->dialog = new CReceiveDlg(Frame(), doc_->DeviceName(), doc_->Port(), folder,
                                  protocol == kAutoDownload ? 6 : protocol, run->abort);
  else
    run->dialog = new CReceivePlainDlg(Frame(), doc_->DeviceName(), doc_->Port(),
                                       IsFolderReceive(code) ? QString() : QString::fromLocal8Bit(run->path.c_str()),
                                       protocol, run->abort);
  transfer_ = run;
  StartWorker();
}

// Pauses the receive thread, starts the worker, takes its slot (a full table aborts it at its
// first report) and lets it go.
void CVxTermView::StartWorker() {
  std::shared_ptr<TransferRun> run = transfer_;
  run->dialog->setAttribute(Qt::WA_DeleteOnClose);
  run->dialog->show();
  PauseReceive();
  std::shared_future<void> go = run->go.get_future().share();
  TransferRun* raw = run.get();
  try {
    run->thread = std::thread([this, raw, go] {
      go.wait();
      int result = raw->direction == 0
                       ? Transmit(raw->protocol, raw->port, raw->path.c_str())
                       : Receive(raw->protocol, raw->port, raw->path.c_str(), raw->folder.c_str(),
                                 raw->name.data());
      int error = errno;
      invoker_.Post([this, result, error] { OnTransferDone(result, error); });
    });
  } catch (const std::system_error&) {
    delete run->dialog.data();
    ResumeReceive();
    transfer_.reset();
    return;
  }
  run->slot = AddTransferSlot(run->thread.get_id(), run->abort,
                              run->direction == 1 ? run->name.data() : nullptr,
                              [this](const TransferProgress& p) {
                                invoker_.Post([this, p] {
                                  if (transfer_ && transfer_->dialog) transfer_->dialog->OnProgress(p);
                                });
                              });
  if (run->slot < 0) run->abort->Set();
  running_ = true;
  run->go.set_value();
}

void CVxTermView::StopTransfer() {
  if (transfer_ && transfer_->dialog) transfer_->dialog->Stop();
}

void CVxTermView::OnTransferDone(int result, int error) {
  if (!transfer_) return;
  std::shared_ptr<TransferRun> run = std::move(transfer_);
  if (run->thread.joinable()) run->thread.join();
  if (run->dialog) delete run->dialog.data();
  ResetZmodem();
  ResumeReceive();
  RemoveTransferSlot(run->slot);
  running_ = false;
  int port = run->port;
  int code = run->protocol + 100;
  int direction = run->direction;
  run.reset();
  if (ui::SignalledToClose()) return;  // the program ends: nobody reads the result
  // The box is modal to the port window: until it is answered the window takes no key, starts
  // nothing (one box per window) and does not close.
  result_open_ = true;
  if (result < 0) {
    errno = error;
    vxterm::ShowTransferResult(port, result, code, direction, this);
  } else {
    QString text = vxterm::StringOf(direction == 0 ? 62 : 63).replace("%1", QString("COM%1").arg(port));
    ui::ShowMessage(this, text, "File Transfer", ui::Icon::Information);
  }
  result_open_ = false;
}

bool CVxTermView::TakesKeys() const {
  // A binary protocol owns the line; an ASCII receive is used by typing the command that makes
  // the far side print the file.
  return !result_open_ && (!transfer_ || transfer_->protocol == 0);
}

void CVxTermView::OnZmodemDetected() {
  // One operation at a time: a request while something runs or a dialog is open is dropped;
  // the sender's repeated header starts it later.
  if (IsRunning() || transfer_ || QApplication::activeModalWidget() || !doc_->IsPortOpen()) {
    ResetZmodem();
    return;
  }
  StartReceive(107, QString::fromLocal8Bit(doc_->path_param.receive_dir.str()));
}

namespace vxterm {

void ShowTransferResult(int port, int result, int code, int direction, QWidget* owner) {
  QString caption = QString("COM%1").arg(port);
  QString text;
  switch (result) {
    case -1: text = StringOf(64); break;
    case -2: text = StringOf(direction == 0 ? 65 : 66); break;
    case -3:
    case -4:
      // An ASCII receive has no end of its own: Stop ends it as it should.
      if (code == 100 && direction == 1) {
        ui::ShowMessage(owner, StringOf(63).replace("%1", caption), "File Transfer",
                        ui::Icon::Information);
        return;
      }
      text = StringOf(67);
      break;
    case -5: text = StringOf(68); break;
    case -6: text = StringOf(69); break;
    case -9: text = StringOf(70); break;
    case -10: text = QString::fromLocal8Bit(std::strerror(errno)); break;
    default: text = StringOf(72); break;
  }
  ui::ShowMessage(owner, text, caption, ui::Icon::Information);
}

}  // namespace vxterm
