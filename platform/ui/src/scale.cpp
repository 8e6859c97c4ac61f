/*
 * Stretches sizes laid out for a small fixed font to the font in use. ScaleX and ScaleY measure
 * that font and pass its width or height to Scaled, which multiplies by the ratio to the original
 * unit. FitColumns and FitCaption combine such sizes with the measured width of real text.
 */
#include "ui/scale.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// With unit 7 and original 6, 100 px gives 116.7 and so 117. Sizes of zero or less pass through
// unchanged.
int Scaled(int px, double unit, int original) {
  if (px <= 0 || unit <= original) return px;
  // Round up, so that a width that was just enough stays just enough.
  return static_cast<int>(std::ceil(px * unit / original));
}

// The icon and the buttons of a title bar, in the original's pixels.
constexpr int kTitleBarExtra = 96;

}  // namespace

double AverageCharWidth(const QFont& font) {
  static const QString kLetters =
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // Kept fractional: 6.5 cut to 6 would count as the original width and switch scaling off.
  return QFontMetricsF(font).horizontalAdvance(kLetters) / kLetters.size();
}

int ScaleX(int px, const QFont& font) { return Scaled(px, AverageCharWidth(font), kOriginalCharWidth); }

int ScaleY(int px, const QFont& font) {
  return Scaled(px, QFontMetrics(font).height(), kOriginalLineHeight);
}

QSize ScaleSize(int width, int height, const QFont& font) {
  return QSize(ScaleX(width, font), ScaleY(height, font));
}

int ScaleX(const QWidget* widget, int px) { return ScaleX(px, widget->font()); }
int ScaleY(const QWidget* widget, int px) { return ScaleY(px, widget->font()); }

int CellWidth(const QTreeWidget* list, const QString& text) {
  // The style draws a cell's text inside this margin on either side.
  const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
  return list->fontMetrics().horizontalAdvance(text) + 2 * margin + 1;
}

void FitColumns(QTreeWidget* list, std::span<const int> original_widths) {
  const int columns = std::min(static_cast<int>(original_widths.size()), list->columnCount());
  for (int c = 0; c < columns; ++c) {
    int width = std::max(ScaleX(list, original_widths[c]),
                         list->header()->sectionSizeHint(c));
    // Only top-level rows are measured; the text of child rows does not widen a column.
    for (int row = 0; row < list->topLevelItemCount(); ++row)
      width = std::max(width, CellWidth(list, list->topLevelItem(row)->text(c)));
    list->setColumnWidth(c, width);
  }
}

void FitCaption(QWidget* window) {
  const QFont title = QApplication::font("QMdiSubWindowTitleBar");
  const int needed =
      QFontMetrics(title).horizontalAdvance(window->windowTitle()) + ScaleX(kTitleBarExtra, title);
  // Raises the minimum but does not lower it; a longer caption set later needs another call.
  window->setMinimumWidth(std::max(window->minimumWidth(), needed));
}

}  // namespace ui
