/*
 * Supplies the forms with password edits, enabled and greyed field looks, tab controls that can
 * refuse a page change, and conversion between fixed-size byte fields and text. The page guard
 * keeps its last page in shared state inside its signal handler; the rest keep nothing between
 * calls.
 */
#include "config_fields.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QTabWidget>
#include <algorithm>
#include <cstring>
#include <memory>

QValidator::State Latin1Validator::validate(QString& input, int&) const {
  for (QChar c : input)
    if (c.unicode() > 0xFF) return Invalid;
  return Acceptable;
}

void ShowAsSecret(QLineEdit* edit) {
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");
}

void MakeSecretEdit(QLineEdit* edit) {
  ShowAsSecret(edit);
  edit->setValidator(new Latin1Validator(edit));
}

void PaintField(QWidget* field, bool window_colour) {
  const QPalette app = QApplication::palette();
  // Starting from the field's own palette keeps its other roles; both colours come from the
  // application palette, so repeated calls don't build on each other.
  QPalette p = field->palette();
  const QColor colour = app.color(window_colour ? QPalette::Base : QPalette::Window);
  p.setColor(QPalette::Base, colour);
  p.setColor(QPalette::Button, window_colour ? app.color(QPalette::Button) : colour);
  field->setPalette(p);
}

void SetFields(bool on, std::initializer_list<QWidget*> fields) {
  for (QWidget* field : fields) {
    PaintField(field, on);
    field->setEnabled(on);
  }
}

void GuardPageChanges(QTabWidget* tabs, std::function<bool()> veto, bool& quiet) {
  auto shown = std::make_shared<int>(tabs->currentIndex());
  QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [tabs, veto, shown, &quiet](int index) {
    // currentChanged arrives after the move, so the page left must be remembered here. It is
    // updated even while quiet, or a later refusal would return to a stale page.
    const int from = *shown;
    *shown = index;
    if (quiet || veto()) return;
    // If veto already chose another page, that choice stands. Otherwise a refused move from 0 to 2
    // goes back to 0, with quiet stopping the nested signal from running veto again.
    if (tabs->currentIndex() == index && index != from) {
      quiet = true;
      tabs->setCurrentIndex(from);
      quiet = false;
    }
    *shown = tabs->currentIndex();
  });
}

QString TableText(std::span<const SettingRow> table, int32_t value) {
  const SettingRow* row = FindByValue(table, value);
  return row != nullptr ? QString::fromLatin1(row->text) : QString();
}

QStringList TableTexts(std::span<const SettingRow> table) {
  QStringList out;
  for (const SettingRow& row : table) out << row.text;
  return out;
}

QString Latin1Field(const void* field, size_t size) {
  const char* text = static_cast<const char*>(field);
  return QString::fromLatin1(text, static_cast<qsizetype>(qstrnlen(text, size)));
}

void PutLatin1Field(void* field, size_t size, const QString& text) {
  QByteArray bytes = text.toLatin1();
  std::memset(field, 0, size);
  // With size 20, a 25-character text keeps 19 bytes and the last stays zero; size must be at
  // least 1, or size - 1 wraps.
  std::memcpy(field, bytes.constData(), std::min(size - 1, static_cast<size_t>(bytes.size())));
}
