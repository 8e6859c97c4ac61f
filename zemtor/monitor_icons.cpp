/*
 * Draws both icons with one routine, so that they differ only in their background colour.
 */
#include "monitor_icons.h"

#include <QPainter>
#include <QPixmap>

namespace zemtor {
namespace {

QIcon Badge(const QColor& background) {
  QPixmap pixmap(32, 32);
  // A new pixmap has undefined contents; without the fill the corners outside the rounded square
  // could show garbage.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(background);
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Four points joined in one stroke form a Z.
  painter.drawPolyline(QPolygonF({{9, 9}, {23, 9}, {9, 23}, {23, 23}}));
  return QIcon(pixmap);
}

}  // namespace

QIcon WindowIcon() { return Badge(QColor(0x1f, 0x5f, 0x9f)); }
QIcon TrayIcon() { return Badge(QColor(0x2f, 0x8f, 0x4f)); }

}  // namespace zemtor
