// The settings sheet of one port: "Communication Parameter", "Terminal", "File Transfer" and
// "Capturing". The pages' values live process-wide (SheetDefaults), so whatever a sheet last
// loaded or confirmed is what the next new port's sheet shows; the folder pages also keep a
// folder of their own and whether it was given (from a record or Browse).
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

#include "settings_records.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace vxterm {

// The process-wide page values, with their values at program start.
struct SheetValues {
  // Communication Parameter.
  int port_index = 0;  // COM1..COM256
  int baud_index = 14;
  int data_index = 3;
  int parity_index = 0;
  int stop_index = 0;
  bool rts_cts = false;
  bool xon_xoff = false;
  int dtr_choice = 0;  // 0 ON, 1 OFF
  int rts_choice = 0;
  bool rts_lock = false;  // RTS/CTS on: RTS is the flow control's
  // Terminal.
  int type_index = 2;  // Dumb Terminal
  bool local_echo = false;
  int enter_index = 0;  // 3 (send nothing) only from a record; the list offers 0..2
  int cr_index = 2;     // into (0, 2, 3)
  int lf_index = 2;     // into (0, 1, 3)
  // File Transfer.
  bool zmodem_auto = true;
  // Capturing.
  QString capture_file;
};

SheetValues& SheetDefaults();

// The longest path a PathParam field holds (its bytes without the closing NUL).
inline constexpr int kMaxPathBytes = 259;
bool FitsPathParam(const QString& path);

// Asks for a folder, starting at `start`; true with `output` the chosen folder and a trailing
// '/', false on Cancel.
bool SelectFolder(QWidget* owner, QString& output, const QString& start);

}  // namespace vxterm

class CPSet : public QWidget {
 public:
  explicit CPSet(QWidget* parent);
  void Load(const vxterm::PortParam& port, bool editing);
  void Store(vxterm::PortParam& port) const;
  // Controls from the values (each time the page shows) and back (when it is left).
  void ShowValues();
  void TakeValues();
  void OnRtsCtsClicked();

  QComboBox* port;
  QComboBox* baud;
  QComboBox* data_bits;
  QComboBox* parity;
  QComboBox* stop_bits;
  QCheckBox* rts_cts;
  QCheckBox* xon_xoff;
  QRadioButton* dtr_on;
  QRadioButton* dtr_off;
  QRadioButton* rts_on;
  QRadioButton* rts_off;

 private:
  void CheckRtsRadios();
  bool editing_ = false;
};

class COption : public QWidget {
 public:
  explicit COption(QWidget* parent);
  void Load(const vxterm::TermParam& term);
  void Store(vxterm::TermParam& term) const;
  void ShowValues();
  void TakeValues();

  QComboBox* type;
  QCheckBox* local_echo;
  QComboBox* enter;
  QComboBox* cr_trans;
  QComboBox* lf_trans;

 private:
  void EnableDumbOptions(int type_index);
};

class CFtOpt : public QWidget {
 public:
  explicit CFtOpt(QWidget* parent);
  void Load(const vxterm::PathParam& path);
  void Store(vxterm::PathParam& path) const;
  void OnSetActive();
  void TakeValues();
  void OnBrowse();
  QString Folder() const { return folder_; }
  bool Given() const { return given_; }

  QLabel* folder_text;
  QPushButton* browse;
  QCheckBox* zmodem_auto;

 private:
  QString folder_;
  bool given_ = false;
};

class CCapOpt : public QWidget {
 public:
  explicit CCapOpt(QWidget* parent);
  void Load(const vxterm::PathParam& path);
  void Store(vxterm::PathParam& path) const;
  void OnSetActive();
  void TakeValues() {}
  void OnBrowse();
  bool Given() const { return given_; }

  QLabel* file_text;
  QPushButton* browse;

 private:
  static QString DefaultName(const QString& folder);
  QString folder_;
  bool given_ = false;
};

class CSetup : public QDialog {
 public:
  explicit CSetup(QWidget* parent);

  void LoadSettings(const vxterm::PortParam& port, const vxterm::TermParam& term,
                    const vxterm::PathParam& path, bool editing);
  void StoreSettings(vxterm::PortParam& port, vxterm::TermParam& term,
                     vxterm::PathParam& path) const;
  // The title-bar close box was used: the caller takes it as Cancel.
  bool Closed() const { return closed_; }

  QTabWidget* Tabs() const { return tabs_; }
  CPSet* pset;
  COption* option;
  CFtOpt* ftopt;
  CCapOpt* capopt;

  void accept() override;
  int exec() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Activate(int index);
  void Leave(int index);

  QTabWidget* tabs_;
  int current_ = 0;
  bool closed_ = false;
};
