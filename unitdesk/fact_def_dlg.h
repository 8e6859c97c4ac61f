// The confirmation before Factory Default: Next goes on, Cancel ends the command.
#pragma once

#include <QDialog>

class TFactDefDlg : public QDialog {
 public:
  explicit TFactDefDlg(QWidget* parent);
};
