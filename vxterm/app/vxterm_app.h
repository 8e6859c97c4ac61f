// The application object: the port-in-use table, the option files (.vxt) that reopen a set of
// ports, the Profile commands and the documents of the program.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "option_file.h"
#include "settings_records.h"
#include "ui/ui_thread.h"

class CMainFrame;
class CVxTermDoc;

class CVxTermApp : public QObject {
 public:
  CVxTermApp();
  ~CVxTermApp() override;
  CVxTermApp(const CVxTermApp&) = delete;
  CVxTermApp& operator=(const CVxTermApp&) = delete;

  // The one application object of the process (null before it is made).
  static CVxTermApp* Instance();

  // Reads the settings, makes the main window and opens the option file that args names (the
  // first argument after the program). False when the start fails. With close_on_signals the
  // window ends on SIGTERM, SIGINT and SIGHUP as Exit ends it, from the start on.
  bool InitInstance(const QStringList& args, bool close_on_signals = false);
  // True while InitInstance runs: its messages show before the program's loop does.
  bool Starting() const { return starting_; }
  void ExitInstance();

  CMainFrame* MainFrame() const { return main_frame_; }
  // Work that serline's threads hand to the UI thread.
  ui::UiInvoker& Invoker() { return invoker_; }

  // The folder for files the user writes (receive and capture folders, option files), with its
  // trailing slash: the home folder.
  QString ProgramFolder() const { return program_folder_; }
  // The folder that holds a terminal type's description file, with its trailing slash: the
  // program's own folder, else the installed data folder (share/vxterm); the program's folder
  // when neither has it.
  QString TermcapFolder(int type) const;
  QString LinkPath() const { return link_path_; }
  void SetLinkPath(const QString& path) { link_path_ = path; }
  QString OptionFilePath() const { return option_path_; }
  QString OptionFolder() const { return option_folder_; }
  QString OptionFileTitle() const { return option_title_; }
  QString ReceiveFolder() const { return program_folder_; }
  QString TransmitFolder() const { return program_folder_; }

  // Port-in-use table, ports 1..256.
  void MarkPortUsed(int port);
  void UnmarkPortUsed(int port);
  bool IsPortUsed(int port) const;
  int PortsInUse() const { return ports_in_use_; }

  // Option files; every failure is shown here, so callers only stop.
  bool LoadOptionFile(const QString& path);
  bool ReadPortRecord(vxterm::PortRecord& out);
  bool SaveOptionFile(bool save_as);
  bool IsLoadingProfile() const { return loaded_; }
  bool HasRecordLeft() const { return next_record_ < static_cast<int>(pending_.records.size()); }
  int RecordCount() const { return static_cast<int>(pending_.records.size()); }

  void SetSettingsChanged() { settings_changed_ = true; }
  void MarkSaved();
  bool IsSetChanged() const;
  bool AnyViewRunning() const;

  // The documents, in the order they were made.
  const std::vector<CVxTermDoc*>& Documents() const { return documents_; }
  void AddDocument(CVxTermDoc* doc);
  void RemoveDocument(CVxTermDoc* doc);

  // Commands.
  void OnFileNew();  // also makes the next record's document while a file is loaded
  void OnProfileOpen();
  void OnProfileSave();
  void OnProfileSaveAs();
  void OnCloseAll();
  void OnAppExit();
  void OnAppAbout();
  bool CanSave() const { return ports_in_use_ > 0; }
  bool CanOpenOrCloseAll() const { return !AnyViewRunning(); }

  // The parts of Profile Open and Close All that run once every receive thread has ended.
  void ContinueProfileOpen();
  void ContinueCloseAll();
  // The main window's WM_REOPEN_PROFILE: loads the chosen file and opens its ports.
  void ReopenProfile();

  // Where a save without a dialog would write; tests set the dialog's answer with this too.
  void SetSaveDialogAnswer(std::function<QString()> answer) { save_dialog_ = std::move(answer); }
  void SetOpenDialogAnswer(std::function<QString()> answer) { open_dialog_ = std::move(answer); }

  // Closes every port window at once.
  void CloseAllDocuments();

 private:
  void OpenRecords();
  QString AskSavePath();
  QString AskOpenPath();
  void CreateShortcut(const QString& target, const QString& shortcut, const QString& title);

  static CVxTermApp* instance_;
  CMainFrame* main_frame_ = nullptr;
  QString program_folder_;
  QString option_path_;
  QString option_folder_;
  QString option_title_;
  QString link_path_;
  QString chosen_path_;  // the path Profile Open chose
  std::array<int, 257> port_used_{};
  int ports_in_use_ = 0;
  int saved_mark_ = 0;   // the port count at the last save or load
  int next_record_ = 0;  // the next record to read while a file is loaded
  bool settings_changed_ = false;
  bool loaded_ = false;
  bool starting_ = false;
  bool active_ = false;
  vxterm::OptionFileData pending_;
  std::vector<CVxTermDoc*> documents_;
  std::function<QString()> save_dialog_;
  std::function<QString()> open_dialog_;
  ui::UiInvoker invoker_{this};
};
