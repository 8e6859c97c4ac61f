// Small helpers of the configuration forms' fields.
#pragma once

#include <QString>
#include <QStringList>
#include <QValidator>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>

#include "shared/device_tables.h"

class QLineEdit;
class QTabWidget;
class QWidget;

// Takes only Latin-1 text: names and passwords go to a module as those bytes.
class Latin1Validator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

// A password edit that shows "*" per character.
void ShowAsSecret(QLineEdit* edit);
// One that also takes only Latin-1.
void MakeSecretEdit(QLineEdit* edit);

// The field's look: the window colour (true) while the user may change it, else the menu colour.
void PaintField(QWidget* field, bool window_colour);
// Enables the fields with the group's tick, each in its colour.
void SetFields(bool on, std::initializer_list<QWidget*> fields);

// A page control whose page changes the form may refuse: after the user moved to another page,
// veto runs; when it says no, the page it made active stays, or else the page left. Changes made
// while quiet is set pass unchecked (the form's own).
void GuardPageChanges(QTabWidget* tabs, std::function<bool()> veto, bool& quiet);

// The text of the table's first row with the value; empty when no row has it.
QString TableText(std::span<const SettingRow> table, int32_t value);
// The texts of the table's rows, in order: the items of a choice list.
QStringList TableTexts(std::span<const SettingRow> table);
// A zero-terminated Latin-1 text in a field of size bytes.
QString Latin1Field(const void* field, size_t size);
// Writes text into a field of size bytes, cut to size - 1 and zero-filled.
void PutLatin1Field(void* field, size_t size, const QString& text);
