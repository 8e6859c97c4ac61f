// The status bar of a port window: the port state, the four modem-input LEDs (CTS, DSR, RI, DCD)
// and a message pane that can show a highlighted notice. Each pane keeps its own colours and
// font (CStatusPane); the LEDs are pictures drawn with white left out (CMaskBitmap).
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "mask_bitmap.h"

class CStatusPane {
 public:
  CStatusPane(int id, const QFont& font, const QPalette& palette);

  int id;
  QString text;
  int width = 0;  // pixels inside the frame; 0 = the rest of the bar
  bool no_borders = false;
  bool pops_out = false;
  bool disabled = false;
  bool fill = false;  // false: only the bar's face shows behind the text
  QColor fill_color;
  QColor text_background;
  QColor text_color;
  QFont font;
  // The colours a notice replaced.
  QColor saved_background;
  QColor saved_text;
  bool saved = false;
};

class CLedStatusBar : public QWidget {
 public:
  // Pane ids, in pane order: port state, the LEDs of status bits 0..3, the message pane.
  static constexpr int kStatePane = 59147;
  static constexpr std::array<int, 4> kLedPanes = {59143, 59144, 59145, 59146};
  static constexpr int kMessagePane = 0;
  static constexpr int kPaneCount = 6;

  explicit CLedStatusBar(QWidget* parent);
  ~CLedStatusBar() override;

  // Bits 0..3 of the line status; a pane repaints only when its LED changes.
  void SetLeds(int bits);
  int Leds() const;
  // The message pane's text, highlighted until another text replaces it.
  void ShowNotice(const QString& text);
  void ClearNotice();
  bool NoticeShown() const { return notice_; }
  QString NoticeText() const { return notice_text_; }

  // Pane by index 0..5; null for any other index.
  CStatusPane* GetPane(int index) const;
  void SetPaneText(int index, const QString& text);
  QString PaneText(int index) const;
  // The pane's rectangle inside its frame.
  QRect PaneRect(int index) const;
  // The size grip shows while the window is not zoomed.
  void SetGrip(bool grip);
  // The LED picture of signal i (0..3) on or off (resources 176..183).
  const CMaskBitmap& LedPicture(int led, bool on) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintPane(QPainter& p, int index, const QRect& inner);
  std::vector<QRect> Layout() const;

  std::vector<std::unique_ptr<CStatusPane>> panes_;
  std::array<int, 4> leds_{};
  std::array<CMaskBitmap, 8> pictures_;  // off/on per LED, by resource order
  QFont font_;
  bool notice_ = false;
  QString notice_text_;
  bool grip_ = true;
};
