// A plain dialog with one control per PortParam and TermParam field, in place of the settings
// sheet until that lands. It keeps the sheet's process-wide values and stores the records as the
// sheet does.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "settings_records.h"

class QCheckBox;
class QComboBox;
class QRadioButton;

namespace vxterm {

// The values a sheet last loaded or confirmed: the next new port's defaults.
struct SheetValues {
  int port_index = 0;  // COM1..COM256
  int baud_index = 14;
  int data_index = 3;
  int parity_index = 0;
  int stop_index = 0;
  bool rts_cts = false;
  bool xon_xoff = false;
  int dtr_choice = 0;  // 0 ON, 1 OFF
  int rts_choice = 0;
  int type_index = 2;  // Dumb Terminal
  bool local_echo = false;
  int enter_index = 0;
  int cr_index = 2;  // into (0, 2, 3)
  int lf_index = 2;  // into (0, 1, 3)
  bool zmodem_auto = true;
  // The folder pages: given once loaded from a record.
  bool path_given = false;
  QString receive_dir;
  QString capture_file;
};

SheetValues& SheetDefaults();

// Loading from and storing into the records, as the sheet's pages do. folder is the program's
// folder for the defaults that were not given.
void LoadSheet(SheetValues& v, const PortParam& port, const TermParam& term, const PathParam& path);
void StoreSheet(const SheetValues& v, const QString& folder, PortParam& port, TermParam& term,
                PathParam& path);

// The device a port number opens, for the port list; empty when unknown.
using DeviceOfPort = std::function<QString(int port)>;

}  // namespace vxterm

class CSettingsDlg : public QDialog {
 public:
  // editing: the Properties of an open port (the port cannot change).
  CSettingsDlg(QWidget* parent, bool editing, vxterm::DeviceOfPort device_of);

  // Controls to and from the process-wide values.
  void ShowValues(const vxterm::SheetValues& v);
  void TakeValues(vxterm::SheetValues& v) const;

  QComboBox* port;
  QComboBox* baud;
  QComboBox* data_bits;
  QComboBox* parity;
  QComboBox* stop_bits;
  QCheckBox* rts_cts;
  QCheckBox* xon_xoff;
  QComboBox* dtr;
  QComboBox* rts;
  QComboBox* type;
  QCheckBox* local_echo;
  QComboBox* enter;
  QComboBox* cr_trans;
  QComboBox* lf_trans;
  QCheckBox* zmodem_auto;

 private:
  void EnableDumbOptions();
  void EnableRts();
};
