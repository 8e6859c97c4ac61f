// The display and input side of the terminal view: painting, scrolling, caret, keys, selection
// and copy.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "child_frame.h"
#include "core/cp437.h"
#include "main_frame.h"
#include "vxterm_app.h"
#include "vxterm_doc.h"
#include "vxterm_view.h"

namespace {

const QColor kText(255, 255, 255);
const QColor kBackground(0, 0, 0);
const QColor kHistory(125, 125, 125);

// The virtual key of a Qt key, for the keys a terminal description can name; 0 for others.
int VirtualKeyOf(int key) {
  switch (key) {
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Insert: return 0x2D;
    default:
      if (key >= Qt::Key_F1 && key <= Qt::Key_F10) return 0x70 + (key - Qt::Key_F1);
      return 0;
  }
}

bool IsBackTab(const QKeyEvent& event) {
  return event.key() == Qt::Key_Backtab ||
         (event.key() == Qt::Key_Tab && (event.modifiers() & Qt::ShiftModifier));
}

// The bytes of an output capability that needs no parameters, found in the description's match
// tree: the terminal's own sequence for it (back_tab is what Shift+Tab sends).
bool LiteralSequence(const CTermCap& cap, int node, int capability, std::string& bytes) {
  for (int n = node; n != kNoNode && n < cap.nodeCount; n = cap.nodes[n].alternative) {
    const MatchNode& m = cap.nodes[n];
    if (m.flags & (kNodeNumber | kNodeAnyByte)) continue;
    bytes.push_back(static_cast<char>(m.byte));
    if (m.capability == capability) return true;
    if (m.next != kNoNode && LiteralSequence(cap, m.next, capability, bytes)) return true;
    bytes.pop_back();
  }
  return false;
}

// The column that starts the UTF-8 character covering column, on a line of cells.
int CharacterEnd(const uint8_t* chars, int columns, int column) {
  int c = 0;
  while (c < columns) {
    uint8_t b = chars[c];
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (column > c && column < c + len) return std::min(c + len, columns - 1);
    c += len;
  }
  return column;
}

}  // namespace

QFont FontOf(const LogFont& lf) {
  QFont font(lf.lfFaceName);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(std::max(6, std::abs(lf.lfHeight)));
  font.setWeight(lf.lfWeight >= 600 ? QFont::Bold : QFont::Normal);
  font.setItalic(lf.lfItalic != 0);
  return font;
}

void CVxTermView::InitDisplay() {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  viewport()->setAutoFillBackground(true);
  QPalette pal = viewport()->palette();
  pal.setColor(QPalette::Window, kBackground);
  pal.setColor(QPalette::Base, kBackground);
  viewport()->setPalette(pal);
  CMainFrame* main = CVxTermApp::Instance() ? CVxTermApp::Instance()->MainFrame() : nullptr;
  SetViewFont(FontOf(main ? main->GetLogFont() : LogFont{}));
}

void CVxTermView::SetViewFont(const QFont& font) {
  font_ = font;
  QFontMetrics fm(font_);
  char_width_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
  line_height_ = std::max(1, fm.height());
  underline_offset_ = fm.descent() - 1;
  if (Frame() && Frame()->View() == this) SetViewSizeOfFrame();
  UpdateScrollModel();
  viewport()->update();
}

void CVxTermView::SetViewSizeOfFrame() {
  int columns = 80, rows = 25;
  {
    std::lock_guard lock(screen_.Mutex());
    if (screen_.HasBuffer()) {
      columns = screen_.Columns();
      rows = screen_.Rows();
    }
  }
  if (Frame()) Frame()->SetViewSize(columns * char_width_, rows * line_height_);
}

QString CVxTermView::CellText(const uint8_t* bytes, int count) const {
  if (double_byte_) return QString::fromUtf8(reinterpret_cast<const char*>(bytes), count);
  QString text(count, QChar(' '));
  for (int i = 0; i < count; ++i) text[i] = QChar(Cp437Glyph(bytes[i]));
  return text;
}

void CVxTermView::DrawRun(QPainter& p, const uint8_t* chars, uint16_t attr, int first_column,
                          int y, int count, const QColor& background, const QColor& text) {
  bool reversed = ((attr & kAttrReverse) != 0) != ((attr & kAttrSelected) != 0);
  const QColor& bg = reversed ? text : background;
  const QColor& fg = reversed ? background : text;
  int x = (first_column - left_) * char_width_;
  p.fillRect(x, y, count * char_width_, line_height_, bg);
  p.setPen(fg);
  int baseline = y + QFontMetrics(font_).ascent();
  if (double_byte_) {
    p.drawText(x, baseline, CellText(chars, count));
  } else {
    // One call per character, so that every glyph keeps its cell.
    for (int i = 0; i < count; ++i)
      if (chars[i] != ' ') p.drawText(x + i * char_width_, baseline, QChar(Cp437Glyph(chars[i])));
  }
  if (attr & kAttrUnderline) {
    int uy = y + line_height_ - underline_offset_;
    p.drawLine(x, uy, x + count * char_width_ - 1, uy);
  }
}

void CVxTermView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  p.setFont(font_);
  QRect clip = event->rect();
  std::lock_guard lock(screen_.Mutex());
  if (!screen_.HasBuffer()) return;
  int first = clip.top() / line_height_;
  int last = clip.bottom() / line_height_;
  int columns = screen_.Columns();
  for (int row = first; row <= last; ++row) {
    int line = top_ + row;
    if (line < 0 || line >= screen_.RingSize()) continue;
    const QColor& bg = line < screen_.ShadedLines() ? kHistory : kBackground;
    const uint8_t* chars = screen_.LineChars(line);
    const uint16_t* attrs = screen_.LineAttrs(line);
    int y = row * line_height_;
    for (int start = 0; start < columns;) {
      int end = start + 1;
      while (end < columns && attrs[end] == attrs[start]) ++end;
      DrawRun(p, chars + start, attrs[start], start, y, end - start, bg, kText);
      start = end;
    }
  }
  // The caret: a bar of the line's height at the cursor while the view has the focus.
  if (hasFocus() && screen_.CursorVisible()) {
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(caret_pos_.x(), caret_pos_.y(), std::max(2, char_width_ / 5), line_height_,
               Qt::white);
  }
}

void CVxTermView::ApplyScreenChanges() {
  update_posted_ = false;
  ScreenChanges changes;
  ScreenPos cursor;
  {
    std::lock_guard lock(screen_.Mutex());
    changes = screen_.TakeChanges();
    auto pos = screen_.CursorDocPos();
    cursor = {pos.column, pos.line};
  }
  if (!changes.Any()) return;
  for (int i = 0; i < changes.bells; ++i) QApplication::beep();
  if (changes.followedLines) {
    top_ += changes.followedLines;
    UpdateScrollModel();
  }
  EnsureVisible(cursor.column, cursor.line);
  UpdateCaretPos();
  if (changes.scrolledLines || changes.repaintAll || double_byte_ || !changes.cells) {
    viewport()->update();
  } else {
    QRect r((changes.firstColumn - left_) * char_width_, (changes.firstLine - top_) * line_height_,
            (changes.lastColumn - changes.firstColumn + 1) * char_width_,
            (changes.lastLine - changes.firstLine + 1) * line_height_);
    viewport()->update(r);
    viewport()->update(QRect(caret_pos_, QSize(char_width_, line_height_)));
  }
}

void CVxTermView::UpdateScrollModel() {
  int ring = 0, columns = 0;
  {
    std::lock_guard lock(screen_.Mutex());
    if (screen_.HasBuffer()) {
      ring = screen_.RingSize();
      columns = screen_.Columns();
    }
  }
  QSize client = viewport()->size();
  visible_lines_ = client.height() / line_height_;
  partial_line_ = client.height() % line_height_ != 0;
  visible_columns_ = client.width() / char_width_;
  partial_column_ = client.width() % char_width_ != 0;
  int vmax = 0, hmax = 0;
  if (visible_lines_ - (partial_line_ ? 1 : 0) < ring) {
    vmax = std::max(0, ring - visible_lines_);
    top_ = std::clamp(top_, 0, vmax);
  } else {
    top_ = 0;
  }
  if (visible_columns_ - (partial_column_ ? 1 : 0) < columns) {
    hmax = std::max(0, columns - visible_columns_);
    left_ = std::clamp(left_, 0, hmax);
  } else {
    left_ = 0;
  }
  // The bars show and hide by their ranges (so their signals stay on); what they report while
  // they are set here is not a scroll of the user's.
  const int top = top_, left = left_;
  setting_bars_ = true;
  verticalScrollBar()->setRange(0, vmax);
  verticalScrollBar()->setPageStep(std::max(1, visible_lines_ - (partial_line_ ? 1 : 0)));
  horizontalScrollBar()->setRange(0, hmax);
  horizontalScrollBar()->setPageStep(std::max(1, visible_columns_ - (partial_column_ ? 1 : 0)));
  verticalScrollBar()->setValue(top);
  horizontalScrollBar()->setValue(left);
  setting_bars_ = false;
  top_ = top;
  left_ = left;
  UpdateCaretPos();
}

void CVxTermView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollModel();
}

void CVxTermView::scrollContentsBy(int, int) {
  if (setting_bars_) return;
  top_ = verticalScrollBar()->value();
  left_ = horizontalScrollBar()->value();
  UpdateCaretPos();
  viewport()->update();
}

void CVxTermView::ScrollTo(int top, int left) {
  if (top == top_ && left == left_) return;
  setting_bars_ = false;
  top_ = top;
  left_ = left;
  UpdateScrollModel();
  viewport()->update();
}

void CVxTermView::EnsureVisible(int column, int line) {
  int top = top_, left = left_;
  int lines = std::max(1, visible_lines_), columns = std::max(1, visible_columns_);
  if (line < top) top = line;
  else if (line > top + lines - 1) top = line - lines + 1;
  if (column < left) left = column;
  else if (column > left + columns - 1) left = column - columns + 1;
  ScrollTo(top, left);
}

void CVxTermView::UpdateCaretPos() {
  int column, line;
  {
    std::lock_guard lock(screen_.Mutex());
    auto pos = screen_.CursorDocPos();
    column = pos.column;
    line = pos.line;
  }
  QPoint pos((column - left_) * char_width_, (line - top_) * line_height_);
  if (pos != caret_pos_) {
    viewport()->update(QRect(caret_pos_, QSize(char_width_, line_height_)));
    caret_pos_ = pos;
    viewport()->update(QRect(caret_pos_, QSize(char_width_, line_height_)));
  }
}

void CVxTermView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update(QRect(caret_pos_, QSize(char_width_, line_height_)));
}

void CVxTermView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update(QRect(caret_pos_, QSize(char_width_, line_height_)));
}

void CVxTermView::ClearScreenView() {
  {
    std::lock_guard lock(screen_.Mutex());
    screen_.ClearScreenBuffer();
    screen_.TakeChanges();
    top_ = screen_.ShadedLines();
  }
  left_ = 0;
  UpdateScrollModel();
  UpdateCaretPos();
  viewport()->update();
}

// Keys.

bool CVxTermView::focusNextPrevChild(bool) { return false; }

bool CVxTermView::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride && ClaimsKey(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QAbstractScrollArea::event(event);
}

// The keys that the terminal sends (and Shift+Tab, which it holds) reach the port before any
// shortcut of the window: the desktop's Close is Ctrl+W. The program's own keys stay theirs, and
// so do the menus' Alt+letter keys.
bool CVxTermView::ClaimsKey(const QKeyEvent& event) const {
  if (CommandOfKey(event)) return false;
  const int key = event.key();
  if (key == Qt::Key_F10 || key == Qt::Key_Tab || key == Qt::Key_Backtab) return true;
  const Qt::KeyboardModifiers mods = event.modifiers();
  if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && VirtualKeyOf(key) == 0)
    return false;
  return !KeyBytes(event).empty();
}

QAction* CVxTermView::CommandOfKey(const QKeyEvent& event) const {
  CVxTermApp* app = CVxTermApp::Instance();
  return app && app->MainFrame() ? app->MainFrame()->CommandOfKey(event.keyCombination()) : nullptr;
}

std::string CVxTermView::BytesOfText(const QString& text) const {
  if (double_byte_) return text.toUtf8().toStdString();
  std::string bytes;
  for (QChar c : text) {
    char16_t u = c.unicode();
    if (u < 0x80) bytes += static_cast<char>(u);
    else if (uint8_t b = Cp437Byte(u)) bytes += static_cast<char>(b);
  }
  return bytes;
}

// The bytes a key sends by the terminal type; none for a key the terminal does not send.
std::string CVxTermView::KeyBytes(const QKeyEvent& event) const {
  const CTermCap* cap = doc_->TermCap().cap;
  std::string bytes;
  if (IsBackTab(event)) {
    if (type_ == kTypeDumb || !cap || !LiteralSequence(*cap, 0, kBackTab, bytes)) bytes.clear();
    return bytes;
  }
  if (type_ != kTypeDumb) {
    // A key with a sequence sends it; backspace is the character handler's.
    const int vk = VirtualKeyOf(event.key());
    if (vk && vk != 0x08 && LookupKeySequence(cap, vk, bytes)) return bytes;
    if (event.key() == Qt::Key_Backspace) {
      LookupKeySequence(cap, 0x08, bytes);
      return bytes;
    }
  } else if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
    static const char* const kEnter[] = {"\r\n", "\r", "\n", ""};
    return kEnter[std::clamp(doc_->term_param.enter_code, 0, 3)];
  }
  // A Ctrl letter is its control character, whatever text the platform put with it.
  if ((event.modifiers() & Qt::ControlModifier) && event.key() >= Qt::Key_A &&
      event.key() <= Qt::Key_Z)
    return std::string(1, static_cast<char>(event.key() - Qt::Key_A + 1));
  return BytesOfText(event.text());
}

void CVxTermView::keyPressEvent(QKeyEvent* event) {
  // A key the terminal does not send never goes on to the frame, whose focus chain would take
  // it (Shift+Tab to the tool bar, where the next Space pressed Port Disable).
  event->accept();
  // A key of the program's own that its shortcut left here (the command was off, or the frame not
  // yet active again after a box) runs the command, never goes out as a control character.
  if (QAction* command = CommandOfKey(*event)) {
    CVxTermApp::Instance()->MainFrame()->UpdateCommandUI();
    if (command->isEnabled()) command->trigger();
    return;
  }
  const std::string bytes = KeyBytes(*event);
  if (!bytes.empty()) {
    SendKeyBytes(bytes, type_ == kTypeDumb && doc_->term_param.local_echo != 0);
    return;
  }
  // Shift+Tab without a sequence, and an Enter that sends nothing, stay here too.
  if (IsBackTab(*event) || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  QAbstractScrollArea::keyPressEvent(event);
  event->accept();
}

void CVxTermView::SendKeyBytes(const std::string& bytes, bool echo) {
  if (bytes.empty() || !doc_->IsPortOpen() || !TakesKeys()) return;
  keys_.Send(doc_->Port(), bytes);
  if (!echo) return;
  {
    std::lock_guard lock(screen_.Mutex());
    DumbDisplay(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  ApplyScreenChanges();
  if (double_byte_) viewport()->update();
}

// Selection.

QPoint CVxTermView::CellAt(QPoint pos) const {
  auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  int line = floor_div(pos.y(), line_height_) + top_;
  int column = floor_div(pos.x(), char_width_) + left_;
  std::lock_guard lock(screen_.Mutex());
  if (!screen_.HasBuffer()) return {0, 0};
  // Held to the ring and the columns, wherever the pointer is: a cell outside the buffer would
  // be written by the highlight.
  line = std::clamp(line, 0, screen_.RingSize() - 1);
  column = std::clamp(column, 0, screen_.Columns() - 1);
  if (double_byte_ && column > 0 && column < screen_.Columns() - 1)
    column = CharacterEnd(screen_.LineChars(line), screen_.Columns(), column);
  return {column, line};
}

void CVxTermView::SetHighlight(bool on) {
  QPoint a = anchor_, b = end_;
  if (b.y() < a.y() || (b.y() == a.y() && b.x() < a.x())) std::swap(a, b);
  {
    std::lock_guard lock(screen_.Mutex());
    if (!screen_.HasBuffer()) return;
    screen_.SetSelection(a.x(), b.x(), a.y(), b.y(), on);
  }
  viewport()->update();
}

void CVxTermView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  SetHighlight(false);
  anchor_ = end_ = CellAt(event->position().toPoint());
  selecting_ = true;
}

void CVxTermView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) return;
  SetHighlight(false);
  QPoint pos = event->position().toPoint();
  end_ = CellAt(pos);
  SetHighlight(true);
  QRect inner = viewport()->rect().adjusted(char_width_, line_height_, -char_width_, -line_height_);
  if (!inner.contains(pos)) EnsureVisible(end_.x(), end_.y());
}

void CVxTermView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selecting_) return;
  selecting_ = false;
  SetHighlight(false);
  end_ = CellAt(event->position().toPoint());
  SetHighlight(true);
}

QString CVxTermView::SelectedText() const {
  QPoint a = anchor_, b = end_;
  if (b.y() < a.y() || (b.y() == a.y() && b.x() < a.x())) std::swap(a, b);
  std::string bytes;
  {
    std::lock_guard lock(screen_.Mutex());
    if (!screen_.HasBuffer()) return {};
    bytes = screen_.CopyText(a.x(), a.y(), b.x(), b.y());
  }
  // Lines end in LF; the cells between map as they are shown.
  QStringList lines;
  size_t start = 0;
  for (;;) {
    size_t nl = bytes.find('\n', start);
    std::string line = bytes.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    lines << CellText(reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines.join('\n');
}

void CVxTermView::OnCopy() {
  QClipboard* clipboard = QApplication::clipboard();
  if (!clipboard) {
    SetStatusText("Copy Fail!\n");
    return;
  }
  clipboard->setText(SelectedText());
}

void CVxTermView::OnDoubleByte() {
  double_byte_ = !double_byte_;
  viewport()->update();
}
