// The file transfer's dialogs: the chooser (134) and the modeless progress dialogs of a transmit
// (132), a folder receive (133) and a file receive (135). Stop releases the blocked transfer and
// marks it aborted (a receive's caption says that it stops and drops what still arrives, a second
// Stop ending that at once; a transmit's that it waits for the receiver); the view's done handler
// closes the dialog.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QString>
#include <memory>

#include "abort_event.h"
#include "transfer_slots.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace vxterm {

// The protocol names by index 0..7 (7, the auto-download, shows as "ZModem").
QString ProtocolName(int index);

// The chooser's last confirmed choice, for every port.
struct TransferChoice {
  int protocol = 0;   // 0 ASCII .. 6 ZModem
  int direction = 0;  // 0 Transmit, 1 Receive
};
TransferChoice& TransferChoiceDefaults();

}  // namespace vxterm

class CFileTransferDlg : public QDialog {
 public:
  explicit CFileTransferDlg(QWidget* parent);
  void accept() override;

  QRadioButton* protocols[7];
  QRadioButton* transmit;
  QRadioButton* receive;
};

// What the three progress dialogs share: their texts, the Stop button and Escape.
class CTransferProgressDlg : public QDialog {
 public:
  void reject() override { Stop(); }
  void Stop();
  virtual void OnProgress(const TransferProgress& p) = 0;
  QString Field(int id) const;

 protected:
  CTransferProgressDlg(QWidget* parent, const char* caption, bool transmit,
                       std::shared_ptr<AbortEvent> abort, int port);
  QLabel* AddField(const char* label, int id, const QString& value = QString());
  void AddBar(int id);
  void AddButton(const char* text, int id);
  void SetField(int id, const QString& value);
  void timerEvent(QTimerEvent* event) override;

  QProgressBar* bar_ = nullptr;
  const char* stopping_caption_ = nullptr;  // shown from the first Stop on

 private:
  void Release();
  class QFormLayout* form_;
  bool transmit_;
  std::shared_ptr<AbortEvent> abort_;
  int port_;
  QBasicTimer stop_timer_;
};

class CTransmitDlg : public CTransferProgressDlg {
 public:
  CTransmitDlg(QWidget* parent, const QString& device, int port, const QString& file, int protocol,
               std::shared_ptr<AbortEvent> abort);
  void OnProgress(const TransferProgress& p) override;
};

class CReceiveDlg : public CTransferProgressDlg {
 public:
  CReceiveDlg(QWidget* parent, const QString& device, int port, const QString& folder,
              int protocol, std::shared_ptr<AbortEvent> abort);
  void OnProgress(const TransferProgress& p) override;

 private:
  QString folder_;
};

class CReceivePlainDlg : public CTransferProgressDlg {
 public:
  CReceivePlainDlg(QWidget* parent, const QString& device, int port, const QString& name,
                   int protocol, std::shared_ptr<AbortEvent> abort);
  void OnProgress(const TransferProgress& p) override;
};
