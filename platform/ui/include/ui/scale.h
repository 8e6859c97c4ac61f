// Sizes of the original forms were given in pixels of an 8-point UI font at 96 dpi (about 6 px
// average character width, 13 px line). These scale such a size by the current font, so that
// every value and caption that fitted there fits here.
#pragma once

#include <QFont>
#include <QSize>
#include <span>

class QString;
class QTreeWidget;
class QWidget;

namespace ui {

inline constexpr int kOriginalCharWidth = 6;
inline constexpr int kOriginalLineHeight = 13;

// The average character width as the original measured it: the mean advance of the 52 Latin
// letters (a font's own average, as Qt reports it, is often narrower than its digits).
double AverageCharWidth(const QFont& font = QFont());

// Horizontal pixels of the original, scaled by the average character width of font (the
// application's font when none is given). Never smaller than the original value.
int ScaleX(int px, const QFont& font = QFont());
// Vertical pixels of the original, scaled by the line height of font.
int ScaleY(int px, const QFont& font = QFont());
QSize ScaleSize(int width, int height, const QFont& font = QFont());

// The same for a widget's own font.
int ScaleX(const QWidget* widget, int px);
int ScaleY(const QWidget* widget, int px);

// The width a list cell needs to show text whole: the text and the margins the style draws
// beside it.
int CellWidth(const QTreeWidget* list, const QString& text);
// Sets the list's columns to the original widths scaled, each widened where its header or a row's
// text would otherwise be cut. Call again after rows were added.
void FitColumns(QTreeWidget* list, std::span<const int> original_widths);
// Widens a window so that its caption fits in the title bar beside the frame's buttons.
void FitCaption(QWidget* window);

}  // namespace ui
