#include "about_box.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cerrno>
#include <map>

#include "string_table.h"

namespace {

// The program's version block: what the original kept as a resource of the program file.
const std::map<QString, QString>& VersionBlock() {
  static const std::map<QString, QString> block = {
      {"ProductName", "vxterm"},
      {"CompanyName", "VRAX"},
      {"FileDescription", "vxterm serial terminal"},
      {"ProductVersion", "2, 0, 0, 1"},
      {"LegalCopyright", "Copyright (C) VRAX"},
  };
  return block;
}

}  // namespace

QString CAboutBox::VersionValue(const QString& name) {
  QString key = vxterm::StringOf(146) + name;  // "\StringFileInfo\040904B0\" + name
  auto it = VersionBlock().find(key.mid(vxterm::StringOf(146).size()));
  if (it != VersionBlock().end()) return it->second;
  // The lookup's error code, as the version functions report a missing value.
  return vxterm::StringOf(147).replace("%lu", QString::number(ENOENT));
}

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About " + VersionValue("ProductName"));
  auto* layout = new QVBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(QApplication::windowIcon().isNull()
                      ? style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32)
                      : QApplication::windowIcon().pixmap(32, 32));
  layout->addWidget(icon);
  // Each static starts with the name of the value it shows and is replaced by that value.
  layout->addWidget(AddValueStatic("1059", "CompanyName"));
  layout->addWidget(AddValueStatic("1060", "FileDescription"));
  layout->addWidget(AddValueStatic("1061", "ProductVersion"));
  layout->addWidget(AddValueStatic("1062", "LegalCopyright"));
  auto* ok = new QPushButton("OK", this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
}

QLabel* CAboutBox::AddValueStatic(const char* id, const QString& name) {
  auto* label = new QLabel(name, this);
  label->setObjectName(id);
  label->setText(VersionValue(label->text()));
  return label;
}
