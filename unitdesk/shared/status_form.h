// The small "Connect" window that a program shows while it connects to a module; the program sets
// the text and shows or hides the window. The client area differs between the two programs.
#pragma once

#include <QDialog>

class QLabel;

class TStatusForm : public QDialog {
 public:
  // width x height of the client area, in pixels of the original 8-point font.
  explicit TStatusForm(QWidget* parent = nullptr, int width = 196, int height = 76);

  QLabel* StatusStatic;
};
