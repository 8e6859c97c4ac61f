/*
 * Builds a fixed dialog, an icon beside two text lines in a sunken panel above an OK button,
 * entirely in the constructor.
 */
#include "about_box.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About");
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  // Starts without a parent; adding it to the panel's layout below hands it over and reparents its
  // labels from the dialog to the panel.
  auto* texts = new QVBoxLayout;
  texts->addWidget(new QLabel("VUR Ovazizo Version: 2.9.1", this));
  texts->addWidget(new QLabel("for TQ-7100 Programmable Version", this));
  auto* panel = new QFrame(this);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  auto* panel_layout = new QHBoxLayout(panel);
  panel_layout->addWidget(icon);
  panel_layout->addLayout(texts);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  // Accepting hides the dialog and ends a modal exec(), but does not by itself delete the object.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panel);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
}
