/*
 * Shows a small non-modal box while its owner works; Enter, Escape and close requests do not
 * dismiss it.
 */
#include "notice_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/scale.h"

CNoticeDlg::CNoticeDlg(const QString& text, QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Wating....");
  setWindowIcon(QApplication::windowIcon());
  text_ = new QLabel(text, this);
  text_->setObjectName("1048");
  text_->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  setMinimumSize(ui::ScaleSize(160, 40));
  setModal(false);
  show();
  if (parent) move(parent->geometry().center() - rect().center());
  // The owner goes on with slow work right away: paint now.
  repaint();
  // User input stays queued here, so no click or key is handled before the owner goes on.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString CNoticeDlg::Text() const { return text_->text(); }

void CNoticeDlg::keyPressEvent(QKeyEvent* event) {
  // Swallowed because QDialog would reject, and so hide, the box on Escape.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
      event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// An ignored close event keeps the box open, so its close button has no effect.
void CNoticeDlg::closeEvent(QCloseEvent* event) { event->ignore(); }
