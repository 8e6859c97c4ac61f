// The About box: the program's version values, each looked up by name.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

class CAboutBox : public QDialog {
 public:
  explicit CAboutBox(QWidget* parent);

  // The value of a version entry such as "ProductName", or "Error %lu" when it has none.
  static QString VersionValue(const QString& name);

 private:
  QLabel* AddValueStatic(const char* id, const QString& name);
};
