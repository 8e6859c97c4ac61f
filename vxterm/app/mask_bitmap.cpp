/*
 * Paints a pixmap whole or with one colour left out; DrawTransparent passes its own picture to
 * DrawTransparentFrom, which does the masking.
 */
#include "mask_bitmap.h"

#include <QBitmap>
#include <QPainter>

void CMaskBitmap::Draw(QPainter& painter, int x, int y) const {
  painter.drawPixmap(x, y, picture_);
}

void CMaskBitmap::DrawTransparent(QPainter& painter, int x, int y,
                                  const QColor& transparent) const {
  DrawTransparentFrom(painter, x, y, picture_, transparent);
}

void CMaskBitmap::DrawTransparentFrom(QPainter& painter, int x, int y, const QPixmap& source,
                                      const QColor& transparent) const {
  if (source.isNull()) return;
  QPixmap masked = source;
  // Pixels of exactly this colour become transparent; the mask is set on a copy, leaving source as
  // it was.
  masked.setMask(source.createMaskFromColor(transparent, Qt::MaskInColor));
  painter.drawPixmap(x, y, masked);
}
