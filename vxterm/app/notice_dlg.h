// The modeless "please wait" notice: its owner makes it, does the slow work and destroys it.
#pragma once

#include <QDialog>

class QLabel;

class CNoticeDlg : public QDialog {
 public:
  // Shows itself at once, centred on parent, painted before the slow work starts.
  CNoticeDlg(const QString& text, QWidget* parent);
  QString Text() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;  // Enter and Escape do nothing
  void closeEvent(QCloseEvent* event) override;   // nor does the close box

 private:
  QLabel* text_;
};
