// Sizes of the original forms were given in pixels of an 8-point UI font at 96 dpi (about 6 px
// average character width, 13 px line). These scale such a size by the current font, so that
// every value and caption that fitted there fits here.
#pragma once

#include <QFont>
#include <QSize>

class QWidget;

namespace ui {

inline constexpr int kOriginalCharWidth = 6;
inline constexpr int kOriginalLineHeight = 13;

// Horizontal pixels of the original, scaled by the average character width of font (the
// application's font when none is given). Never smaller than the original value.
int ScaleX(int px, const QFont& font = QFont());
// Vertical pixels of the original, scaled by the line height of font.
int ScaleY(int px, const QFont& font = QFont());
QSize ScaleSize(int width, int height, const QFont& font = QFont());

// The same for a widget's own font.
int ScaleX(const QWidget* widget, int px);
int ScaleY(const QWidget* widget, int px);

}  // namespace ui
