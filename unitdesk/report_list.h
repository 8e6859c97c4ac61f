// The three-column report list of the device commands' dialogs (module, address, status).
#pragma once

#include <QHeaderView>
#include <QStringList>
#include <QTreeWidget>

#include "ui/scale.h"

inline QTreeWidget* MakeReportList(QWidget* parent, const QStringList& headers) {
  auto* list = new QTreeWidget(parent);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setHeaderLabels(headers);
  const int width = ui::ScaleX(list, 100);
  for (int c = 0; c < headers.size(); ++c) list->setColumnWidth(c, width);
  // Every column in sight, with room for the frame and a scroll bar.
  list->setMinimumWidth(width * int(headers.size()) + ui::ScaleX(list, 24));
  return list;
}

inline void AddReportRow(QTreeWidget* list, const QStringList& texts) {
  list->addTopLevelItem(new QTreeWidgetItem(texts));
}
