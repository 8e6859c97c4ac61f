/*
 * Paints a row of panes: a state text, four LEDs and a message. The setters change stored texts,
 * colours and LED states; paintEvent then computes the rectangles afresh and PaintPane draws each
 * pane from that state. The LED pictures are drawn once, in the constructor, and picked by number
 * when painting. A notice keeps the message pane highlighted until ClearNotice runs or a paint
 * finds another text there.
 */
#include "led_status_bar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include "ui/scale.h"

namespace {

constexpr int kGap = 2;

// The pictures of the LEDs, 14 x 13 at the original's scale on white: CTS 177 (off) 176 (on),
// DSR 178 179, RI 180 181, DCD 182 183.
QPixmap LedImage(const char* letters, bool on, QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::white);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QColor body = on ? QColor(230, 0, 0) : QColor(150, 150, 150);
  p.setPen(body.darker(150));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 3, 3);
  QFont font = QApplication::font();
  font.setPixelSize(std::max(5, size.height() * 9 / 16));
  font.setBold(true);
  font.setStretch(QFont::Condensed);
  p.setFont(font);
  p.setPen(on ? Qt::white : QColor(40, 40, 40));
  p.drawText(QRect(0, 0, size.width(), size.height()), Qt::AlignCenter, letters);
  return pixmap;
}

// CTS has its on picture first and the other three their off picture, so tables map the numbers.
// They run from 176 to 183 and callers subtract 176 for an index: led 1 on gives 179, index 3. led
// must be 0 to 3.
int LedResource(int led, bool on) {
  static const int kOff[] = {177, 178, 180, 182};
  static const int kOn[] = {176, 179, 181, 183};
  return on ? kOn[led] : kOff[led];
}

}  // namespace

CStatusPane::CStatusPane(int pane_id, const QFont& pane_font, const QPalette& palette)
    : id(pane_id),
      fill_color(palette.color(QPalette::Window)),
      text_background(palette.color(QPalette::Window)),
      text_color(palette.color(QPalette::WindowText)),
      font(pane_font) {}

CLedStatusBar::CLedStatusBar(QWidget* parent) : QWidget(parent) {
  setObjectName("status_bar");
  // The original's "MS Sans Serif" of height -8, a sans-serif face here.
  font_ = QApplication::font();
  font_.setFamily("MS Sans Serif");
  font_.setStyleHint(QFont::SansSerif);
  font_.setPixelSize(std::max(8, ui::ScaleY(8) + 3));
  font_.setWeight(QFont::Normal);
  setFont(font_);
  QPalette palette = QApplication::palette();
  // This order fixes the indexes used throughout: 0 is the state, 1 to 4 the LEDs, 5 the message.
  const int ids[kPaneCount] = {kStatePane, kLedPanes[0], kLedPanes[1],
                               kLedPanes[2], kLedPanes[3], kMessagePane};
  for (int id : ids) panes_.push_back(std::make_unique<CStatusPane>(id, font_, palette));
  panes_[0]->text = "PSTAT:CLOSE";
  QFontMetrics fm(font_);
  panes_[0]->width = std::max(fm.horizontalAdvance("PSTAT:CLOSE"),
                              fm.horizontalAdvance("State:CLOSE")) + fm.averageCharWidth() * 2;
  for (int i = 1; i <= 4; ++i) {
    panes_[i]->text = "  ";
    panes_[i]->width = ui::ScaleX(16);
  }
  const char* letters[] = {"CTS", "DSR", "RI", "DCD"};
  QSize picture = ui::ScaleSize(14, 13);
  for (int led = 0; led < 4; ++led)
    for (bool on : {false, true})
      pictures_[LedResource(led, on) - 176] = CMaskBitmap(LedImage(letters[led], on, picture));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

CLedStatusBar::~CLedStatusBar() = default;

// The 2 * kGap + 2 added here is what Layout takes off again, leaving the panes the taller of text
// and LED. The LED's 2 extra pixels are one row above and one below the picture.
QSize CLedStatusBar::sizeHint() const {
  int text = QFontMetrics(font_).height() + 4;
  int led = ui::ScaleY(13) + 2;
  return {200, std::max(text, led) + 2 * kGap + 2};
}

const CMaskBitmap& CLedStatusBar::LedPicture(int led, bool on) const {
  return pictures_[LedResource(led, on) - 176];
}

// Null for an index out of range; SetPaneText, PaneText and PaneRect rely on that to ignore it.
CStatusPane* CLedStatusBar::GetPane(int index) const {
  if (index < 0 || index >= static_cast<int>(panes_.size())) return nullptr;
  return panes_[index].get();
}

// Bit i belongs to pane i + 1, so 9 lights CTS and DCD. Only LEDs that change are repainted, and
// each is kept as 0 or 1, which Leds needs to shift them back together.
void CLedStatusBar::SetLeds(int bits) {
  std::vector<QRect> rects = Layout();
  for (int i = 0; i < 4; ++i) {
    int on = (bits >> i) & 1;
    if (on != leds_[i]) update(rects[1 + i].adjusted(-1, -1, 1, 1));
    leds_[i] = on;
  }
}

int CLedStatusBar::Leds() const {
  int bits = 0;
  for (int i = 0; i < 4; ++i) bits |= leds_[i] << i;
  return bits;
}

void CLedStatusBar::ShowNotice(const QString& text) {
  CStatusPane* pane = panes_[5].get();
  // Saved only for the first of several notices: a second one would otherwise store the highlight
  // as the normal colours.
  if (!pane->saved) {
    pane->saved_background = pane->text_background;
    pane->saved_text = pane->text_color;
    pane->saved = true;
  }
  QPalette palette = QApplication::palette();
  pane->text_background = palette.color(QPalette::Highlight);
  pane->text_color = palette.color(QPalette::HighlightedText);
  notice_ = true;
  notice_text_ = text;
  pane->text = text;
  repaint();
}

// Restores the colours but leaves the text. PaintPane also calls it in mid-paint and goes on with
// the restored colours.
void CLedStatusBar::ClearNotice() {
  CStatusPane* pane = panes_[5].get();
  if (pane->saved) {
    pane->text_background = pane->saved_background;
    pane->text_color = pane->saved_text;
  }
  pane->saved = false;
  notice_ = false;
}

void CLedStatusBar::SetPaneText(int index, const QString& text) {
  CStatusPane* pane = GetPane(index);
  if (!pane || pane->text == text) return;
  pane->text = text;
  update();
}

QString CLedStatusBar::PaneText(int index) const {
  CStatusPane* pane = GetPane(index);
  return pane ? pane->text : QString();
}

void CLedStatusBar::SetGrip(bool grip) {
  if (grip_ == grip) return;
  grip_ = grip;
  update();
}

std::vector<QRect> CLedStatusBar::Layout() const {
  std::vector<QRect> rects(panes_.size());
  // The grip's square is kept free even while the grip is hidden, so SetGrip does not move the
  // panes.
  int grip = height();
  int x = kGap + 1;
  int top = kGap + 1;
  int h = height() - 2 * (kGap + 1);
  for (size_t i = 0; i < panes_.size(); ++i) {
    int w = panes_[i]->width;
    // A pane of width 0 takes what is left: a bar 400 wide and 20 high with x at 120 gives 400 -
    // 20 - 120 - 1 = 259. In a narrow bar it shrinks to 0 and PaintPane skips it.
    if (w == 0) w = std::max(0, width() - grip - x - 1);
    rects[i] = QRect(x, top, w, h);
    x += w + 2 + kGap;
  }
  return rects;
}

QRect CLedStatusBar::PaneRect(int index) const {
  if (!GetPane(index)) return {};
  return Layout()[index];
}

void CLedStatusBar::paintEvent(QPaintEvent*) {
  QPalette palette = QApplication::palette();
  QColor face = palette.color(QPalette::Button);
  QColor shadow = palette.color(QPalette::Dark);
  QColor light = palette.color(QPalette::Light);
  QPainter p(this);
  p.fillRect(rect(), face);
  std::vector<QRect> rects = Layout();
  for (size_t i = 0; i < panes_.size(); ++i) {
    const CStatusPane& pane = *panes_[i];
    QRect inner = rects[i];
    QRect frame = inner.adjusted(-1, -1, 1, 1);
    if (!pane.no_borders || pane.pops_out) {
      bool raised = pane.no_borders && pane.pops_out;
      p.setPen(raised ? light : shadow);
      p.drawLine(frame.topLeft(), frame.topRight());
      p.drawLine(frame.topLeft(), frame.bottomLeft());
      p.setPen(raised ? shadow : light);
      p.drawLine(frame.bottomLeft(), frame.bottomRight());
      p.drawLine(frame.topRight(), frame.bottomRight());
    }
    PaintPane(p, static_cast<int>(i), inner);
  }
  if (grip_) {
    // Diagonal lines in the bottom right corner.
    int s = height() - 2;
    QPoint corner = rect().bottomRight();
    // Each step draws one light and two dark lines and leaves the fourth diagonal as face: 3, 2
    // and 1, then 7, 6 and 5.
    for (int d = 3; d < s; d += 4) {
      p.setPen(light);
      p.drawLine(corner.x() - d, corner.y(), corner.x(), corner.y() - d);
      p.setPen(shadow);
      p.drawLine(corner.x() - d + 1, corner.y(), corner.x(), corner.y() - d + 1);
      p.drawLine(corner.x() - d + 2, corner.y(), corner.x(), corner.y() - d + 2);
    }
  }
}

void CLedStatusBar::PaintPane(QPainter& p, int index, const QRect& inner) {
  CStatusPane& pane = *panes_[index];
  if (inner.width() <= 0) return;
  QPalette palette = QApplication::palette();
  p.fillRect(inner, palette.color(QPalette::Button));
  if (pane.fill) p.fillRect(inner, pane.fill_color);
  bool led = index >= 1 && index <= 4;
  if (!led) {
    // A text other than the notice ends the notice's highlight.
    if (index == 5 && notice_ && pane.text != notice_text_) ClearNotice();
    // An empty notice still passes, to paint a blank highlighted bar; CChildFrame blinks its break
    // notice that way.
    if (pane.text.isEmpty() && !(index == 5 && notice_)) return;
    p.setFont(pane.font);
    QRect text_rect = p.fontMetrics().boundingRect(pane.text);
    text_rect = QRect(inner.left(), inner.top(), std::min(inner.width(), text_rect.width() + 4),
                      inner.height());
    if (index == 5 && notice_) text_rect.setWidth(inner.width());
    p.fillRect(text_rect, pane.text_background);
    p.setPen(pane.disabled ? palette.color(QPalette::Disabled, QPalette::WindowText)
                           : pane.text_color);
    p.drawText(inner.adjusted(2, 0, -1, 0), Qt::AlignVCenter | Qt::AlignLeft, pane.text);
    return;
  }
  // A disabled LED pane keeps its frame and background but shows no picture, unlike an LED that is
  // off.
  if (pane.disabled) return;
  const CMaskBitmap& picture = LedPicture(index - 1, leds_[index - 1] != 0);
  picture.DrawTransparent(p, inner.left() + 2, inner.top() + 1, Qt::white);
}
