/*
 * Creates the rows and buttons of the binder dialogs, moves paths between edits and byte strings,
 * and runs the file dialogs. The row functions hand back plain pointers for the caller to connect;
 * the widgets themselves come to belong to the dialog that holds the layout.
 */
#include "binders/dialog_fields.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace binders {

PathRow AddPathRow(QGridLayout* grid, int row, const QString& label) {
  PathRow r;
  r.edit = new QLineEdit;
  r.browse = new QPushButton;
  r.browse->setIcon(r.browse->style()->standardIcon(QStyle::SP_DirOpenIcon));
  // Push buttons in a dialog are auto-default unless told otherwise; without this, Enter could
  // press the browse button instead of the action button.
  r.browse->setAutoDefault(false);
  auto* text = new QLabel(label);
  // Makes a shortcut letter in the label, if there is one, move the focus to the edit.
  text->setBuddy(r.edit);
  grid->addWidget(text, row, 0, Qt::AlignRight);
  grid->addWidget(r.edit, row, 1);
  grid->addWidget(r.browse, row, 2);
  return r;
}

QLineEdit* AddVersionRow(QGridLayout* grid, int row) {
  constexpr int kVersionEditLimit = 15;
  auto* edit = new QLineEdit;
  edit->setMaxLength(kVersionEditLimit);
  grid->addWidget(new QLabel(QStringLiteral("AP Version : ")), row, 0, Qt::AlignRight);
  grid->addWidget(edit, row, 1);
  return edit;
}

ButtonRow AddButtonRow(QBoxLayout* layout, const QString& action) {
  ButtonRow r;
  r.action = new QPushButton(action);
  r.action->setDefault(true);
  r.exit = new QPushButton(QStringLiteral("Exit"));
  r.exit->setAutoDefault(false);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(r.action);
  row->addWidget(r.exit);
  layout->addLayout(row);
  return r;
}

// The reverse of FillEdit: encodeName and decodeName are a pair, so both must change together.
std::string ReadEdit(const QLineEdit* edit) { return QFile::encodeName(edit->text()).toStdString(); }

void FillEdit(QLineEdit* edit, const std::string& text) {
  edit->setText(QFile::decodeName(QByteArray::fromStdString(text)));
  edit->end(false);
}

namespace {

QString RunFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& suffix,
                      const QStringList& filters) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(mode);
  // Opening needs a file that exists, while saving also accepts a new name.
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  // Added to a name typed without an extension.
  dialog.setDefaultSuffix(suffix);
  dialog.setNameFilters(filters);
  // Cancelling gives an empty string, which callers must test for before filling an edit.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

}  // namespace

QString ChooseOpenFile(QWidget* parent, const QString& suffix, const QStringList& filters) {
  return RunFileDialog(parent, QFileDialog::AcceptOpen, suffix, filters);
}

QString ChooseSaveFile(QWidget* parent, const QString& suffix, const QStringList& filters) {
  return RunFileDialog(parent, QFileDialog::AcceptSave, suffix, filters);
}

}  // namespace binders
