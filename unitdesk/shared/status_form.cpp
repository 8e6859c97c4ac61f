/*
 * Builds a fixed-size window with one status label and centres it on the primary screen.
 */
#include "shared/status_form.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "ui/scale.h"

TStatusForm::TStatusForm(QWidget* parent, int width, int height) : QDialog(parent) {
  setWindowTitle("Connect");
  // A dialog border with the minimise icon alone: no close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowMinimizeButtonHint);
  setFixedSize(ui::ScaleSize(width, height));
  StatusStatic = new QLabel(this);
  // Keeps Qt from reading markup into a status text that contains tags.
  StatusStatic->setTextFormat(Qt::PlainText);
  StatusStatic->setGeometry(ui::ScaleX(16), ui::ScaleY(24), ui::ScaleX(161), ui::ScaleY(25));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // size() is valid here because setFixedSize has already run; with no screen the position stays
    // unset.
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}
