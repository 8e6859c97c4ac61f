#include "ui/scale.h"

#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

namespace ui {

namespace {

int Scaled(int px, int unit, int original) {
  if (px <= 0 || unit <= original) return px;
  // Round up, so that a width that was just enough stays just enough.
  return static_cast<int>((static_cast<long long>(px) * unit + original - 1) / original);
}

}  // namespace

int ScaleX(int px, const QFont& font) {
  return Scaled(px, QFontMetrics(font).averageCharWidth(), kOriginalCharWidth);
}

int ScaleY(int px, const QFont& font) {
  return Scaled(px, QFontMetrics(font).height(), kOriginalLineHeight);
}

QSize ScaleSize(int width, int height, const QFont& font) {
  return QSize(ScaleX(width, font), ScaleY(height, font));
}

int ScaleX(const QWidget* widget, int px) { return ScaleX(px, widget->font()); }
int ScaleY(const QWidget* widget, int px) { return ScaleY(px, widget->font()); }

}  // namespace ui
