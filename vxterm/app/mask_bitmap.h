// A picture drawn with one colour left out (the LEDs' white surround), by the mask technique:
// a monochrome mask of that colour keeps the destination where the picture is transparent.
#pragma once

#include <QColor>
#include <QPixmap>

class QPainter;

class CMaskBitmap {
 public:
  CMaskBitmap() = default;
  explicit CMaskBitmap(QPixmap picture) : picture_(std::move(picture)) {}
  virtual ~CMaskBitmap() = default;

  const QPixmap& Picture() const { return picture_; }
  QSize Size() const { return picture_.size() / picture_.devicePixelRatio(); }
  bool IsNull() const { return picture_.isNull(); }

  // Copies the picture to (x, y).
  virtual void Draw(QPainter& painter, int x, int y) const;
  // Draws it with every pixel of `transparent` leaving the destination as it is.
  virtual void DrawTransparent(QPainter& painter, int x, int y, const QColor& transparent) const;
  // The same with the picture taken from a prepared one (for instance one already scaled).
  virtual void DrawTransparentFrom(QPainter& painter, int x, int y, const QPixmap& source,
                                   const QColor& transparent) const;

 private:
  QPixmap picture_;
};
