#include "vxterm_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <cerrno>
#include <utility>
#include <vector>

#include "about_box.h"
#include "child_frame.h"
#include "core/termcap.h"
#include "main_frame.h"
#include "messages.h"
#include "notice_dlg.h"
#include "ui/close_signals.h"
#include "string_table.h"
#include "registry.h"
#include "transfer_slots.h"
#include "vxterm_doc.h"
#include "vxterm_view.h"

using vxterm::OptionFileStatus;

CVxTermApp* CVxTermApp::instance_ = nullptr;

namespace {

QString WithSlash(QString folder) {
  if (!folder.endsWith('/')) folder += '/';
  return folder;
}

// A value in a desktop entry's Exec key: quoted, with the characters the format reserves
// escaped, so that a path with blanks or quotes stays one argument and runs nothing else.
QString ExecArgument(const QString& arg) {
  QString out = "\"";
  for (QChar c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  out += '"';
  // The key's value is itself a string in which a backslash is escaped once more, and a line
  // break is written as an escape so that a file name cannot start a key of its own.
  out.replace("\\", "\\\\");
  out.replace("\n", "\\n");
  out.replace("\r", "\\r");
  return out;
}

}  // namespace

CVxTermApp::CVxTermApp() {
  ClearTransferSlots();
  instance_ = this;
  program_folder_ = WithSlash(QDir::homePath());
  option_folder_ = program_folder_;
}

CVxTermApp::~CVxTermApp() {
  // The windows that go with the main frame find it gone.
  delete std::exchange(main_frame_, nullptr);
  if (instance_ == this) instance_ = nullptr;
}

CVxTermApp* CVxTermApp::Instance() { return instance_; }

QString CVxTermApp::TermcapFolder(int type) const {
  const QString program = WithSlash(QCoreApplication::applicationDirPath());
  const QString name = QString::fromLatin1(TermcapFileName(type));
  if (QFileInfo(program + name).isFile()) return program;
  const QString data = WithSlash(QDir::cleanPath(program + VXTERM_DATA_FROM_BIN));
  return QFileInfo(data + name).isFile() ? data : program;
}

bool CVxTermApp::InitInstance(const QStringList& args, bool close_on_signals) {
  link_path_ = vxterm::OpenRegistry()->value("Link_Path").toString();
  main_frame_ = new CMainFrame;
  if (close_on_signals) ui::CloseOnSignals(main_frame_);
  starting_ = true;
  if (args.size() > 1 && !args[1].isEmpty()) {
    main_frame_->show();
    auto* notice = new CNoticeDlg("Initializing...", main_frame_);
    if (LoadOptionFile(args[1])) OpenRecords();
    notice->deleteLater();
    notice->hide();
  } else {
    main_frame_->show();
  }
  starting_ = false;
  return true;
}

void CVxTermApp::ExitInstance() {}

void CVxTermApp::MarkPortUsed(int port) {
  if (port < 1 || port > 256 || port_used_[port]) return;
  port_used_[port] = 1;
  ++ports_in_use_;
}

void CVxTermApp::UnmarkPortUsed(int port) {
  if (port < 1 || port > 256 || !port_used_[port]) return;
  port_used_[port] = 0;
  --ports_in_use_;
}

bool CVxTermApp::IsPortUsed(int port) const { return port >= 1 && port <= 256 && port_used_[port]; }

void CVxTermApp::MarkSaved() {
  settings_changed_ = false;
  saved_mark_ = ports_in_use_;
}

bool CVxTermApp::IsSetChanged() const {
  return (ports_in_use_ != saved_mark_ && ports_in_use_ != 0) || (loaded_ && settings_changed_);
}

bool CVxTermApp::AnyViewRunning() const {
  for (CVxTermDoc* doc : documents_)
    if (doc->View() && doc->View()->IsRunning()) return true;
  return false;
}

void CVxTermApp::AddDocument(CVxTermDoc* doc) { documents_.push_back(doc); }

void CVxTermApp::RemoveDocument(CVxTermDoc* doc) { std::erase(documents_, doc); }

bool CVxTermApp::LoadOptionFile(const QString& path) {
  vxterm::OptionFileData data;
  OptionFileStatus status = vxterm::ReadOptionFile(QFile::encodeName(path).toStdString(), data);
  if (status != OptionFileStatus::kOk) {
    pending_ = {};
    next_record_ = 0;
    vxterm::ShowStringMessage(static_cast<int>(status), path);
    return false;
  }
  pending_ = std::move(data);
  next_record_ = 0;
  if (main_frame_) main_frame_->ApplyPlacement(pending_.placement);
  option_path_ = path;
  option_folder_ = WithSlash(QFileInfo(path).absolutePath());
  loaded_ = true;
  active_ = true;
  return true;
}

bool CVxTermApp::ReadPortRecord(vxterm::PortRecord& out) {
  if (!HasRecordLeft()) return false;
  out = pending_.records[next_record_++];
  return true;
}

void CVxTermApp::OpenRecords() {
  // A record whose port cannot be opened makes no window; the next one is tried.
  while (HasRecordLeft()) OnFileNew();
  // As saved: the file's set. A record that opened no port leaves the set changed.
  saved_mark_ = RecordCount();
}

QString CVxTermApp::AskSavePath() {
  if (save_dialog_) return save_dialog_();
  // The dialog adds the extension itself, so that its overwrite question is about the file
  // that is then written.
  QFileDialog dialog(main_frame_, "Save Setting to Option File", option_folder_ + "vxterm.vxt",
                     "Vxterm file(*.vxt)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("vxt");
  dialog.setOptions(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString CVxTermApp::AskOpenPath() {
  if (open_dialog_) return open_dialog_();
  return QFileDialog::getOpenFileName(main_frame_, QString(), option_folder_,
                                      "Vxterm file(*.vxt)");
}

bool CVxTermApp::SaveOptionFile(bool save_as) {
  QString path = option_path_;
  QString title = option_title_;
  QString shortcut;
  bool asked = false;
  if (!active_ || save_as) {
    path = AskSavePath();
    if (path.isEmpty()) return false;
    title = QFileInfo(path).completeBaseName();
    if (!link_path_.isEmpty()) shortcut = WithSlash(link_path_) + title + ".desktop";
    asked = true;
  }

  vxterm::OptionFileData data;
  for (CVxTermDoc* doc : documents_) {
    vxterm::PortRecord r{doc->port_param, doc->term_param, doc->path_param, {}};
    if (doc->Frame()) r.place = doc->Frame()->GetChildPlace();
    data.records.push_back(r);
  }
  if (main_frame_) data.placement = main_frame_->Placement();
  OptionFileStatus status = vxterm::WriteOptionFile(QFile::encodeName(path).toStdString(), data);
  if (status != OptionFileStatus::kOk) {
    // The path, title and shortcut change only with a file that was written.
    vxterm::ShowStringMessage(static_cast<int>(status), path);
    return false;
  }
  option_path_ = path;
  option_title_ = title;
  option_folder_ = WithSlash(QFileInfo(path).absolutePath());
  if (asked && !shortcut.isEmpty()) CreateShortcut(path, shortcut, title);
  active_ = true;
  return true;
}

// A launcher that starts this program with the option file: a link to the data file itself
// would start nothing.
void CVxTermApp::CreateShortcut(const QString& target, const QString& shortcut,
                                const QString& title) {
  QSaveFile file(shortcut);
  if (!file.open(QIODevice::WriteOnly)) return;
  QString exec = ExecArgument(QCoreApplication::applicationFilePath()) + " " +
                 ExecArgument(QFileInfo(target).absoluteFilePath());
  QString name = title;
  name.replace('\n', ' ');
  name.replace('\r', ' ');
  QString text = "[Desktop Entry]\nType=Application\nName=" + name + "\nComment=" + name +
                 "\nExec=" + exec + "\nTerminal=false\n";
  file.write(text.toUtf8());
  if (file.commit()) QFile::setPermissions(shortcut, QFile::permissions(shortcut) | QFile::ExeUser);
}

void CVxTermApp::OnFileNew() {
  auto doc = std::make_unique<CVxTermDoc>();
  if (!doc->OnNewDocument()) return;
  auto* frame = new CChildFrame(std::move(doc));
  main_frame_->MdiArea()->addSubWindow(frame);
  frame->show();
  frame->View()->OnInitialUpdate();
  main_frame_->UpdateCommandUI();
}

void CVxTermApp::OnProfileOpen() {
  if (AnyViewRunning()) return;
  if (IsSetChanged()) {
    ui::Answer a = vxterm::ShowStringMessage(74, {}, ui::Buttons::YesNoCancel, ui::Icon::Question);
    if (a == ui::Answer::Cancel) return;
    // A failed save keeps the ports open: nothing the user meant to keep is lost.
    if (a == ui::Answer::Yes && !SaveOptionFile(false)) return;
    MarkSaved();
  }
  QString path = AskOpenPath();
  if (path.isEmpty()) return;
  chosen_path_ = path;
  if (ports_in_use_ > 0 && !main_frame_->AllViewsStopped()) {
    main_frame_->StartProfileOpenTimer();
    return;
  }
  ContinueProfileOpen();
}

void CVxTermApp::ContinueProfileOpen() {
  auto* notice = new CNoticeDlg("Initializing...", main_frame_);
  CloseAllDocuments();
  notice->hide();
  notice->deleteLater();
  main_frame_->PostReopenProfile();
}

void CVxTermApp::ReopenProfile() {
  pending_ = {};
  next_record_ = 0;
  saved_mark_ = 0;
  loaded_ = false;
  active_ = false;
  if (LoadOptionFile(chosen_path_)) OpenRecords();
}

void CVxTermApp::OnProfileSave() {
  if (!CanSave()) return;
  if (SaveOptionFile(false)) {
    MarkSaved();
    vxterm::ShowStringMessage(73, {}, ui::Buttons::Ok, ui::Icon::Information);
  }
}

void CVxTermApp::OnProfileSaveAs() {
  if (!CanSave()) return;
  if (SaveOptionFile(true)) {
    MarkSaved();
    vxterm::ShowStringMessage(73, {}, ui::Buttons::Ok, ui::Icon::Information);
  }
}

void CVxTermApp::OnCloseAll() {
  if (AnyViewRunning()) return;
  if (ports_in_use_ > 0 && !main_frame_->AllViewsStopped()) {
    main_frame_->StartCloseAllTimer();
    return;
  }
  ContinueCloseAll();
}

void CVxTermApp::ContinueCloseAll() {
  // A second pass, half a second later, closes any window that was still busy the first time;
  // a window opened meanwhile (a Profile Open right after) is not one of them.
  if (!main_frame_) return;
  std::vector<QPointer<QMdiSubWindow>> windows;
  for (QMdiSubWindow* w : main_frame_->MdiArea()->subWindowList()) windows.emplace_back(w);
  CloseAllDocuments();
  QTimer::singleShot(500, main_frame_, [this, windows] {
    for (const QPointer<QMdiSubWindow>& w : windows)
      if (w) w->close();
    main_frame_->UpdateCommandUI();
  });
}

void CVxTermApp::CloseAllDocuments() {
  if (!main_frame_) return;
  for (QMdiSubWindow* w : main_frame_->MdiArea()->subWindowList()) w->close();
  main_frame_->UpdateCommandUI();
}

void CVxTermApp::OnAppExit() {
  if (main_frame_) QTimer::singleShot(0, main_frame_, [f = main_frame_] { f->close(); });
}

void CVxTermApp::OnAppAbout() {
  CAboutBox box(main_frame_);
  box.exec();
}
