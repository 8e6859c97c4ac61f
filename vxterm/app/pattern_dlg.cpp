/*
 * Lets the user enter a byte pattern as characters, hex digits or a range, and checks it on OK.
 * CPatternCells holds the character row and reports the user's edits through on_edited; the dialog
 * then rewrites the hex field, and typing in the hex field rewrites the cells, so the two show the
 * same bytes. The values outlive the dialog in the static behind PatternDefaults: the constructor
 * loads them, and TakeValues stores them for both accept and reject. There the pattern is packed,
 * while in the cells a blank stands before each character.
 */
#include "pattern_dlg.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cp437.h"
#include "messages.h"
#include "ui/scale.h"

namespace vxterm {

PatternValues& PatternDefaults() {
  static PatternValues values;
  return values;
}

// A character that is no hex digit counts as 0. "5a" gives 5 x 16 + 10 = 90; anything after the
// second character is ignored.
int HexFieldValue(const QString& text) {
  auto digit = [](QChar c) {
    int v = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
    return v < 0 ? 0 : v;
  };
  if (text.isEmpty()) return 0;
  int value = digit(text[0]);
  if (text.size() > 1) value = value * 16 + digit(text[1]);
  return value;
}

}  // namespace vxterm

namespace {

// The validator refuses a pasted text with any other character as it refuses a typed one.
void AcceptOnly(QLineEdit* edit, const char* pattern, int max_length) {
  // setValidator takes no ownership, so the edit is made the validator's parent and deletes it.
  // The star in both patterns lets the field be empty.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
  edit->setMaxLength(max_length);
}

}  // namespace

CHexEdit::CHexEdit(QWidget* parent, int max_length) : QLineEdit(parent) {
  AcceptOnly(this, "[0-9a-fA-F]*", max_length);
}

void CHexEdit::focusInEvent(QFocusEvent* event) {
  // The base class may select the whole text when focus comes by Tab; end(false) runs after it to
  // drop that selection, so the next key does not replace the text.
  QLineEdit::focusInEvent(event);
  end(false);
}

CDigitEdit::CDigitEdit(QWidget* parent, int max_length) : QLineEdit(parent) {
  AcceptOnly(this, "[0-9]*", max_length);
}

void CDigitEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  end(false);
}

// The pattern cells.

CPatternCells::CPatternCells(QWidget* parent) : QWidget(parent) {
  cells_.fill(' ');
  cells_[vxterm::kPatternCells] = 0;
  QScreen* screen = QGuiApplication::primaryScreen();
  double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  font_ = QFont("Courier New");
  font_.setStyleHint(QFont::TypeWriter);
  font_.setFixedPitch(true);
  // 9 points in pixels: at 96 dpi, 9 x 96 / 72 = 12.
  font_.setPixelSize(static_cast<int>(std::lround(9 * dpi / 72)));
  QFontMetrics fm(font_);
  // At least 1, because mousePressEvent divides by it.
  char_width_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
  char_height_ = fm.height();
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::IBeamCursor);
  setAutoFillBackground(false);
}

QSize CPatternCells::sizeHint() const {
  // A 2-pixel margin on each side; with the caret at 40 its 2-pixel bar fills the right one.
  return {vxterm::kPatternCells * char_width_ + 4, char_height_ + 4};
}

// Replaces the row without calling on_edited, so cells filled from the hex field do not write back
// to it. The caret stays where it is unless the new pattern ends before it.
void CPatternCells::SetPattern(const uint8_t* bytes, int count) {
  count = std::clamp(count, 0, vxterm::kPatternCells);
  cells_.fill(' ');
  std::memcpy(cells_.data(), bytes, static_cast<size_t>(count));
  cells_[vxterm::kPatternCells] = 0;
  used_ = count;
  caret_ = std::min(caret_, used_);
  update();
}

int CPatternCells::GetPattern(uint8_t* buffer) const {
  std::memcpy(buffer, cells_.data(), vxterm::kPatternCells);
  return used_;
}

void CPatternCells::SetCellsEnabled(bool enabled) {
  enabled_ = enabled;
  update();
}

void CPatternCells::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(rect(), enabled_ ? pal.color(QPalette::Base) : pal.color(QPalette::Button));
  p.setFont(font_);
  p.setPen(enabled_ ? pal.color(QPalette::Text) : pal.color(QPalette::Disabled, QPalette::Text));
  int baseline = 2 + QFontMetrics(font_).ascent();
  for (int i = 0; i < vxterm::kPatternCells; ++i)
    p.drawText(2 + i * char_width_, baseline, QString(QChar(Cp437Glyph(cells_[i]))));
  if (focused_ && enabled_) p.fillRect(2 + caret_ * char_width_, 2, 2, char_height_, pal.color(QPalette::Text));
}

bool CPatternCells::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

void CPatternCells::keyPressEvent(QKeyEvent* event) {
  if (!enabled_) return;
  switch (event->key()) {
    case Qt::Key_Home: caret_ = 0; break;
    case Qt::Key_End: caret_ = used_; break;
    // The caret moves by whole pairs, so it stays even and sits before a blank. Right goes no
    // further than 38, the last pair; End and typing can put it at 40.
    case Qt::Key_Left: caret_ = std::max(0, caret_ - 2); break;
    case Qt::Key_Right:
      if (caret_ < used_ && caret_ < vxterm::kPatternCells - 2) caret_ += 2;
      break;
    case Qt::Key_Backspace: Backspace(); return;
    case Qt::Key_Delete: Delete(); return;
    default: {
      QString text = event->text();
      // Control characters go to the base class, which ignores them, so that Enter and Escape
      // reach the dialog.
      if (text.isEmpty() || text[0].unicode() < 0x20 || text[0].unicode() == 0x7F) {
        QWidget::keyPressEvent(event);
        return;
      }
      uint8_t byte = Cp437Byte(text[0].unicode());
      if (byte == 0) return;
      TypeCharacter(byte);
      return;
    }
  }
  update();
}

// A character takes two cells, a blank and itself; inserting pushes the last one out.
void CPatternCells::TypeCharacter(uint8_t c) {
  // With " A" in the row and the caret at 0, typing B moves the old pair to cells 2 and 3 and
  // writes " B" in 0 and 1; used_ becomes 4 and the caret 2. The copy runs from the right so that
  // no cell is overwritten before it has been read. At 38 there is nothing to move: a pair there
  // is replaced. At 40 the key is dropped.
  const int n = vxterm::kPatternCells;
  if (caret_ >= n) return;
  if (caret_ < used_ && caret_ != n - 2)
    for (int i = n - 1; i >= caret_ + 2; --i) cells_[i] = cells_[i - 2];
  cells_[caret_] = ' ';
  cells_[caret_ + 1] = c;
  used_ = std::min(used_ + 2, n);
  caret_ = std::min(caret_ + 2, n);
  Edited();
}

void CPatternCells::Backspace() {
  const int n = vxterm::kPatternCells;
  if (caret_ == 0) return;
  // Pulls everything from the caret on back over the pair before it. The caret is even and not 0
  // here, so the first index is at least 0. With caret 4 of 6 used, cells 4 and 5 land in 2 and 3,
  // and both used_ and the caret drop by 2.
  for (int i = caret_ - 2; i + 2 < n; ++i) cells_[i] = cells_[i + 2];
  cells_[n - 2] = cells_[n - 1] = ' ';
  used_ = std::max(0, used_ - 2);
  caret_ = std::max(0, caret_ - 2);
  Edited();
}

void CPatternCells::Delete() {
  const int n = vxterm::kPatternCells;
  if (caret_ == n || caret_ == used_) return;
  for (int i = caret_; i + 2 < n; ++i) cells_[i] = cells_[i + 2];
  cells_[n - 2] = cells_[n - 1] = ' ';
  used_ = std::max(0, used_ - 2);
  Edited();
}

void CPatternCells::Edited() {
  update();
  if (on_edited) on_edited();
}

void CPatternCells::mousePressEvent(QMouseEvent* event) {
  if (!enabled_) return;
  // Focus first: focusInEvent sets the caret to the end, which would undo the clicked position.
  setFocus();
  int cell = std::min(static_cast<int>(event->position().x() - 2) / char_width_, used_);
  // Clearing the lowest bit goes back to the start of the pair: with cells 8 pixels wide, x = 45
  // gives cell 5 and caret 4.
  caret_ = std::max(0, cell) & ~1;
  update();
}

void CPatternCells::focusInEvent(QFocusEvent*) {
  focused_ = true;
  caret_ = used_;
  repaint();
}

void CPatternCells::focusOutEvent(QFocusEvent*) {
  focused_ = false;
  update();
}

// The dialog.

CSendPatternDlg::CSendPatternDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Send Pattern");
  vxterm::PatternValues& v = vxterm::PatternDefaults();
  auto radio = [this](const char* text, const char* id) {
    auto* r = new QRadioButton(text, this);
    r->setObjectName(id);
    return r;
  };
  mode_ascii = radio("ASCII", "1032");
  mode_hex = radio("HEX", "1033");
  mode_range = radio("Range(Hex)", "1034");
  until_break = radio("Send until user break", "1041");
  repeat = radio("Repeat Count :", "1040");
  // Radio buttons under one parent would exclude each other; two groups keep the mode and the
  // count choice independent.
  auto* modes = new QButtonGroup(this);
  modes->addButton(mode_ascii, 0);
  modes->addButton(mode_hex, 1);
  modes->addButton(mode_range, 2);
  auto* counts = new QButtonGroup(this);
  counts->addButton(until_break, 0);
  counts->addButton(repeat, 1);
  cells = new CPatternCells(this);
  cells->setObjectName("1043");
  hex = new CHexEdit(this, 40);
  hex->setObjectName("1037");
  start = new CHexEdit(this, 2);
  start->setObjectName("1038");
  end = new CHexEdit(this, 2);
  end->setObjectName("1039");
  repeat_count = new CDigitEdit(this, 8);
  repeat_count->setObjectName("1042");

  auto* grid = new QGridLayout;
  grid->addWidget(mode_ascii, 0, 0);
  grid->addWidget(cells, 0, 1, 1, 4);
  grid->setRowMinimumHeight(1, QFontMetrics(font()).height() + 4);  // the ruler
  grid->addWidget(mode_hex, 2, 0);
  grid->addWidget(hex, 2, 1, 1, 4);
  grid->addWidget(mode_range, 3, 0);
  grid->addWidget(new QLabel("Start:", this), 3, 1);
  grid->addWidget(start, 3, 2);
  grid->addWidget(new QLabel("To:", this), 3, 3);
  grid->addWidget(end, 3, 4);
  auto* count_row = new QHBoxLayout;
  count_row->addWidget(until_break);
  count_row->addWidget(repeat);
  count_row->addWidget(repeat_count);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("Start Send", QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &CSendPatternDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CSendPatternDlg::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(count_row);
  layout->addWidget(buttons);

  // Initialisation: the packed pattern spread back into cells, the values into the controls.
  std::array<uint8_t, vxterm::kPatternCells> spread;
  // Byte i goes to cell 2i + 1: two bytes, cell_length 4, fill cells 1 and 3.
  spread.fill(' ');
  for (int i = 0; i < v.cell_length / 2; ++i) spread[2 * i + 1] = v.pattern[i];
  cells->SetPattern(spread.data(), v.cell_length);
  start->setText(v.start_text);
  end->setText(v.end_text);
  repeat_count->setText(v.repeat_text);
  (v.count_mode == 0 ? until_break : repeat)->setChecked(true);
  (v.mode == 0 ? mode_ascii : v.mode == 1 ? mode_hex : mode_range)->setChecked(true);
  // setChecked does not emit clicked, so the enabling that a click would do is done by hand here
  // and in the next line.
  SetPatternMode(v.mode);
  repeat_count->setEnabled(v.count_mode == 1);
  CellsToHexText();
  v.repeat_count = repeat_count->text().toUInt();

  // Connected after the fields are filled, so that filling them starts no conversion.
  cells->on_edited = [this] { CellsToHexText(); };
  connect(hex, &QLineEdit::textChanged, this, [this] { HexTextToCells(); });
  connect(mode_ascii, &QRadioButton::clicked, this, [this] {
    SetPatternMode(0);
    cells->setFocus();
  });
  connect(mode_hex, &QRadioButton::clicked, this, [this] {
    SetPatternMode(1);
    hex->setFocus();
  });
  connect(mode_range, &QRadioButton::clicked, this, [this] {
    SetPatternMode(2);
    start->setFocus();
  });
  connect(until_break, &QRadioButton::clicked, this, [this] { repeat_count->setEnabled(false); });
  connect(repeat, &QRadioButton::clicked, this, [this] { repeat_count->setEnabled(true); });
}

void CSendPatternDlg::SetPatternMode(int mode) {
  cells->SetCellsEnabled(mode == 0);
  hex->setEnabled(mode == 1);
  start->setEnabled(mode == 2);
  end->setEnabled(mode == 2);
  if (mode == 0) cells->setFocus();
  if (mode == 2) start->setFocus();
}

void CSendPatternDlg::CellsToHexText() {
  uint8_t buffer[vxterm::kPatternCells];
  int used = cells->GetPattern(buffer);
  QString text;
  for (int i = 1; i < used; i += 2) text += QString("%1").arg(buffer[i], 2, 16, QChar('0')).toUpper();
  // Without the blocker setText would emit textChanged, and HexTextToCells would rebuild the row
  // that was just edited.
  QSignalBlocker block(hex);
  hex->setText(text);
}

// Pairs of digits become bytes, a last single digit a byte of its own value.
void CSendPatternDlg::HexTextToCells() {
  QString text = hex->text().toUpper();
  std::array<uint8_t, vxterm::kPatternCells> spread;
  spread.fill(' ');
  int count = 0;
  // "41424" gives 0x41, 0x42 and 0x04, so 6 cells are used; at 20 bytes the loop stops.
  for (int i = 0; i < text.size() && count < vxterm::kPatternCells / 2; i += 2, ++count)
    spread[2 * count + 1] = static_cast<uint8_t>(vxterm::HexFieldValue(text.mid(i, 2)));
  cells->SetPattern(spread.data(), 2 * count);
  cells->repaint();
}

// Runs before the checks in accept, so refused values are kept too. An empty repeat text becomes
// 0.
void CSendPatternDlg::TakeValues() {
  vxterm::PatternValues& v = vxterm::PatternDefaults();
  v.mode = mode_ascii->isChecked() ? 0 : mode_hex->isChecked() ? 1 : 2;
  v.count_mode = repeat->isChecked() ? 1 : 0;
  v.start_text = start->text();
  v.end_text = end->text();
  v.repeat_text = repeat_count->text();
  range_start_ = vxterm::HexFieldValue(v.start_text);
  range_end_ = vxterm::HexFieldValue(v.end_text);
  uint8_t buffer[vxterm::kPatternCells];
  v.cell_length = cells->GetPattern(buffer);
  v.pattern.fill(' ');
  for (int i = 0; i < v.cell_length / 2; ++i) v.pattern[i] = buffer[2 * i + 1];
  v.pattern[vxterm::kPatternCells] = 0;
  pattern_length_ = v.cell_length / 2;
  v.repeat_count = v.repeat_text.toUInt();
}

void CSendPatternDlg::accept() {
  TakeValues();
  const vxterm::PatternValues& v = vxterm::PatternDefaults();
  if (v.mode == 2) {
    // Two empty fields both read as 0, hence 0 to 0 counts as no range.
    if (range_start_ > range_end_ || (range_start_ == 0 && range_end_ == 0)) {
      vxterm::ShowStringMessage(58);
      start->setFocus();
      return;
    }
    pattern_text_ = QString("%1..%2").arg(range_start_, 0, 16).arg(range_end_, 0, 16);
  } else {
    if (pattern_length_ == 0) {
      vxterm::ShowStringMessage(59);
      if (v.mode == 0) cells->setFocus();
      else hex->setFocus();
      return;
    }
    // A byte is two cells and also two hex digits, so cell_length serves as the text length: 3
    // bytes, 6 digits.
    pattern_text_ = hex->text().left(v.cell_length);
  }
  if (v.count_mode == 1 && v.repeat_count == 0) {
    vxterm::ShowStringMessage(60);
    return;
  }
  QDialog::accept();
}

// Cancel keeps what was typed for the next time, unchecked.
void CSendPatternDlg::reject() {
  TakeValues();
  QDialog::reject();
}

void CSendPatternDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QRect top = cells->geometry();
  QRect below = hex->geometry();
  int y = top.bottom() + (below.top() - top.bottom()) * 3 / 4;
  int text_height = QFontMetrics(font()).height() / 2;
  QPainter p(this);
  p.setPen(QPen(palette().color(QPalette::WindowText), 1));
  p.drawLine(below.left(), y, below.right(), y);
  int step = 2 * cells->CharWidth();
  for (int i = 0; i <= 20; ++i) {
    // Ticks stand two cells apart, one to a character, starting at the cells' own 2-pixel margin;
    // every fifth is longer. With 8-pixel cells they fall at 2, 18, 34 and on to 322.
    int x = below.left() + 2 + i * step;
    int h = i % 5 == 0 ? text_height : std::max(1, text_height / 3);
    p.drawLine(x, y, x, y - h);
  }
}
