// Pieces that both binder dialogs are built from: a labelled path edit with its browse button,
// the file dialogs, and reading and filling the edits.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <string>

#include "ui/close_signals.h"

class QBoxLayout;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace binders {

struct PathRow {
  QLineEdit* edit = nullptr;
  QPushButton* browse = nullptr;
};

// Adds "label  [edit] [browse]" as a row of the grid.
PathRow AddPathRow(QGridLayout* grid, int row, const QString& label);

// Adds "AP Version : [edit]" as a row of the grid; the edit takes "a.b.c.d" of 15 characters.
QLineEdit* AddVersionRow(QGridLayout* grid, int row);

struct ButtonRow {
  QPushButton* action = nullptr;  // the default button: Convert or Merge
  QPushButton* exit = nullptr;
};

// Adds the right-aligned action and Exit buttons under the dialog's fields.
ButtonRow AddButtonRow(QBoxLayout* layout, const QString& action);

// Paths are kept in the file system's encoding.
std::string ReadEdit(const QLineEdit* edit);
void FillEdit(QLineEdit* edit, const std::string& text);  // caret at the end

// Modal file dialogs; an empty result when the user cancels.
QString ChooseOpenFile(QWidget* parent, const QString& suffix, const QStringList& filters);
QString ChooseSaveFile(QWidget* parent, const QString& suffix, const QStringList& filters);

// Runs the program's main dialog modally over the application object; the exit status.
template <typename Dialog, typename App>
int ShowBinderDialog(App& app, const char* programName) {
  // Qt sees only the program's name: binder options such as -S must not reach its parser.
  int argc = 1;
  char* argv[] = {const_cast<char*>(programName), nullptr};
  QApplication qt(argc, argv);
  ui::HandleCloseSignals();
  Dialog dialog(app);
  ui::CloseOnSignals(&dialog);  // SIGTERM, SIGINT and SIGHUP end it as its Cancel does
  dialog.exec();
  return 0;
}

}  // namespace binders
