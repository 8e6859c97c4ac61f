/*
 * Keeps the screen of a terminal as character and attribute cells in a ring of lines, history and
 * screen together, and changes it as text and capabilities come in. Dispatch copies a call's
 * parameters, then writes its text at the cursor or runs the handler that its index selects;
 * PutDumbText is a separate way in for plain text. Handlers work in screen rows, which FillRow,
 * CopyRow and the writers turn into ring lines. What changed gathers in one record until
 * TakeChanges hands it over and empties it. InitScreen must succeed before anything is drawn.
 */
#include "core/term_screen.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// DEC Special Graphics as code page 437 glyphs; other bytes are stored as they come.
struct AltCharsetTable {
  uint8_t map[256];
  AltCharsetTable() {
    for (int b = 0; b < 256; ++b) map[b] = uint8_t(b);
    const char from[] = "afgjklmnqtuvwxyz{}~";
    const uint8_t to[] = {0xB0, 0xF8, 0xF1, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4, 0xC3,
                          0xB4, 0xC1, 0xC2, 0xB3, 0xF3, 0xF2, 0xE3, 0x9C, 0xFA};
    // The two lists pair by position, so an entry added to only one of them stops the build; the 1
    // taken off is the string's closing zero.
    static_assert(sizeof from - 1 == sizeof to);
    for (size_t i = 0; i < sizeof to; ++i) map[uint8_t(from[i])] = to[i];
  }
};
const AltCharsetTable kAltCharset;

}  // namespace

// Dispatch indexes this table directly with call.index, so the order here must be the order of the
// capability indexes. An entry left out at the end would be a null member pointer.
const CapabilityHandler kCapabilityHandlers[kCapabilityCount] = {
    &CTermScreen::back_tab,
    &CTermScreen::bell,
    &CTermScreen::carriage_return,
    &CTermScreen::change_scroll_region,
    &CTermScreen::clear_line,
    &CTermScreen::clear_screen,
    &CTermScreen::clr_eol,
    &CTermScreen::clr_eos,
    &CTermScreen::cursor_address,
    &CTermScreen::cursor_down,
    &CTermScreen::cursor_home,
    &CTermScreen::cursor_invisible,
    &CTermScreen::cursor_left,
    &CTermScreen::cursor_normal,
    &CTermScreen::cursor_right,
    &CTermScreen::cursor_up,
    &CTermScreen::delete_character,
    &CTermScreen::delete_line,
    &CTermScreen::enter_alt_charset_mode,
    &CTermScreen::enter_reverse_mode,
    &CTermScreen::enter_standout_mode,
    &CTermScreen::exit_alt_charset_mode,
    &CTermScreen::exit_attribute_mode,
    &CTermScreen::exit_standout_mode,
    &CTermScreen::insert_character,
    &CTermScreen::insert_line,
    &CTermScreen::parm_down_cursor,
    &CTermScreen::parm_left_cursor,
    &CTermScreen::parm_right_cursor,
    &CTermScreen::parm_up_cursor,
    &CTermScreen::restore_cursor,
    &CTermScreen::reset_2string,
    &CTermScreen::save_cursor,
    &CTermScreen::scroll_forward,
    &CTermScreen::scroll_reverse,
    &CTermScreen::set_attribute,
    &CTermScreen::tab,
    &CTermScreen::report_cursor_position,
};

// Returns 1 when the screen is ready and 0 for bad sizes or too little memory. The old screen is
// gone in either case, since it is freed before the arguments are checked.
int CTermScreen::InitScreen(int columns, int rows, int history, int type) {
  FreeScreen();
  if (columns <= 0 || rows <= 0 || history < 0) return 0;
  const size_t cells = size_t(rows + history) * size_t(columns);
  try {
    chars_.assign(cells, ' ');
    attrs_.assign(cells, 0);
  } catch (const std::bad_alloc&) {
    FreeScreen();
    return 0;
  }
  // The sizes are set only once both arrays exist, so a failed allocation leaves them at 0. They
  // and type_ must be set before ClearScreenBuffer, which reads history_ and type_.
  columns_ = columns;
  rows_ = rows;
  history_ = history;
  ringSize_ = rows + history;
  type_ = type;
  cursorVisible_ = true;
  altCharset_ = false;
  attribute_ = 0;
  savedColumn_ = savedRow_ = 0;
  ClearScreenBuffer();
  regionTop_ = 0;
  regionBottom_ = rows - 1;
  return 1;
}

void CTermScreen::FreeScreen() {
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<uint8_t>().swap(chars_);
  std::vector<uint16_t>().swap(attrs_);
  // The cached fill rows are as long as the old screen was wide; kept across a change of width,
  // they could be read past their end.
  for (auto& f : attrFill_) f.clear();
  columns_ = rows_ = ringSize_ = 0;
  oldest_ = top_ = topLineNumber_ = shadedLines_ = 0;
  cursorColumn_ = cursorRow_ = 0;
  changes_ = ScreenChanges{};
}

void CTermScreen::ClearScreenBuffer() {
  std::fill(chars_.begin(), chars_.end(), ' ');
  std::fill(attrs_.begin(), attrs_.end(), 0);
  cursorColumn_ = cursorRow_ = 0;
  oldest_ = 0;
  // ANSI and VT100 start with a full ring: an empty history above the screen.
  const int start = type_ == kTypeDumb ? 0 : history_;
  top_ = topLineNumber_ = shadedLines_ = start;
  MarkAll();
  UpdateCaret();
}

// ---- change record

void CTermScreen::MarkRows(int firstRow, int lastRow, int firstColumn, int lastColumn) {
  // Marks are kept as line numbers counted from the oldest line, not as screen rows, so they still
  // name the same text after the screen scrolls. All marks merge into one rectangle: row 3,
  // columns 5 to 9, and row 10, columns 0 to 2, become rows 3 to 10, columns 0 to 9.
  const int first = topLineNumber_ + firstRow;
  const int last = topLineNumber_ + lastRow;
  ScreenChanges& c = changes_;
  if (!c.cells) {
    c.cells = true;
    c.firstLine = first;
    c.lastLine = last;
    c.firstColumn = firstColumn;
    c.lastColumn = lastColumn;
    return;
  }
  c.firstLine = std::min(c.firstLine, first);
  c.lastLine = std::max(c.lastLine, last);
  c.firstColumn = std::min(c.firstColumn, firstColumn);
  c.lastColumn = std::max(c.lastColumn, lastColumn);
}

void CTermScreen::MarkAll() { changes_.repaintAll = true; }

void CTermScreen::UpdateCaret() { changes_.caretMoved = true; }

ScreenChanges CTermScreen::TakeChanges() {
  ScreenChanges c = changes_;
  // Visibility is state rather than a change, so it is filled in on each call; the rest is handed
  // over once.
  c.cursorVisible = cursorVisible_;
  changes_ = ScreenChanges{};
  return c;
}

// ---- rows and scrolling

void CTermScreen::FillRow(int row, int from, int to, uint16_t attr) {
  // A reversed range would turn into a huge size_t length in the copies below.
  if (from >= to) return;
  std::memset(RowChars(row) + from, ' ', size_t(to - from));
  std::memcpy(RowAttrs(row) + from, FillAttrs(attr), size_t(to - from) * sizeof(uint16_t));
  MarkRows(row, row, from, to - 1);
}

const uint16_t* CTermScreen::FillAttrs(uint16_t attr) {
  // Erases are frequent and a copy is several times faster than a fill of 16-bit values; the
  // attribute of the clears (0) and one other cover nearly every erase.
  for (auto& f : attrFill_)
    if (!f.empty() && f[0] == attr) return f.data();
  // Slot 0 is for attribute 0 and slot 1 for the latest other one. A second nonzero attribute
  // overwrites slot 1, so the returned row is to be used before the next call.
  auto& f = attrFill_[attr == 0 ? 0 : 1];
  f.assign(size_t(columns_), attr);
  return f.data();
}

// Copies the attributes with the characters, so a selection mark moves along with its text.
void CTermScreen::CopyRow(int toRow, int fromRow) {
  std::memcpy(RowChars(toRow), RowChars(fromRow), size_t(columns_));
  std::memcpy(RowAttrs(toRow), RowAttrs(fromRow), size_t(columns_) * sizeof(uint16_t));
}

void CTermScreen::NewLine() {
  // Scrolling the whole screen moves no cells: the top goes one ring line on, and the row that
  // leaves the screen becomes history.
  top_ = (top_ + 1) % ringSize_;
  ++topLineNumber_;
  bool dropped = false;
  if (RingLineOfRow(rows_ - 1) == oldest_) {
    oldest_ = (oldest_ + 1) % ringSize_;
    --topLineNumber_;
    dropped = true;
  }
  ScreenChanges& c = changes_;
  // scrolledLines counts every scroll, followedLines only those where the top line's number went
  // up because no line was dropped.
  ++c.scrolledLines;
  if (!dropped) {
    ++c.followedLines;
  } else if (c.cells) {
    // Every line moved one number up; what was marked moved with it.
    c.firstLine = std::max(0, c.firstLine - 1);
    if (--c.lastLine < 0) c.cells = false;
  }
  // The new bottom row may be a reused ring line with old text in it. It is cleared after top_ and
  // topLineNumber_ have moved, so that both the fill and its mark hit the right line.
  FillRow(rows_ - 1, 0, columns_, kAttrPlain);
}

void CTermScreen::ScrollRegionUp(int a, int b) {
  // Runs from the top down so that each row is read before it is overwritten. Row a is lost and
  // does not go into the history.
  for (int r = a; r < b; ++r) CopyRow(r, r + 1);
  FillRow(b, 0, columns_, 0);
  MarkRows(a, b, 0, columns_ - 1);
}

void CTermScreen::ScrollRegionDown(int a, int b) {
  // Runs from the bottom up for the same reason; row b is lost.
  for (int r = b; r > a; --r) CopyRow(r, r - 1);
  FillRow(a, 0, columns_, kAttrPlain);
  MarkRows(a, b, 0, columns_ - 1);
}

void CTermScreen::LineFeed() {
  // Only the region's bottom row scrolls; below the region the cursor just goes down.
  if (cursorRow_ == regionBottom_) {
    // Only a region that covers the whole screen feeds the history; a smaller one copies its rows
    // in place.
    if (regionTop_ == 0 && regionBottom_ == rows_ - 1) NewLine();
    else ScrollRegionUp(regionTop_, regionBottom_);
  } else if (cursorRow_ < rows_ - 1) {
    ++cursorRow_;
  }
}

void CTermScreen::MoveCursor(int column, int row) {
  // Every cursor move through here is held within the screen, so handlers may pass columns and
  // rows that lie outside it.
  cursorColumn_ = std::clamp(column, 0, columns_ - 1);
  cursorRow_ = std::clamp(row, 0, rows_ - 1);
  UpdateCaret();
}

// ---- text writers

void CTermScreen::PutTerminalText(const uint8_t* bytes, int length) {
  if (!HasBuffer()) return;
  // The column is kept in a local and written back at the end, while the row changes through
  // LineFeed. lo and hi span the cells written on the current row, so that a run is marked once
  // and not per byte.
  int col = cursorColumn_;
  uint8_t* chars = RowChars(cursorRow_);
  uint16_t* attrs = RowAttrs(cursorRow_);
  int lo = INT_MAX, hi = -1;
  const int last = columns_ - 1;
  for (int i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (b >= 0x20) {
      chars[col] = altCharset_ ? kAltCharset.map[b] : b;
      attrs[col] = attribute_;
      lo = std::min(lo, col);
      hi = std::max(hi, col);
      if (col < last) ++col;  // no wrap: the last column is written over
    } else if (b == '\n') {
      // The row must be marked before the line feed: a scroll gives the same cursor row another
      // line number.
      if (hi >= 0) MarkRows(cursorRow_, cursorRow_, lo, hi);
      lo = INT_MAX;
      hi = -1;
      LineFeed();
      // The cursor is now on another line, even if its row number is the same, so both row
      // pointers are fetched again.
      chars = RowChars(cursorRow_);
      attrs = RowAttrs(cursorRow_);
    } else if (b == '\r') {
      col = 0;
    }
  }
  if (hi >= 0) MarkRows(cursorRow_, cursorRow_, lo, hi);
  cursorColumn_ = col;
  UpdateCaret();
}

void CTermScreen::PutDumbText(const uint8_t* bytes, int length) {
  if (!HasBuffer()) return;
  auto put = [this](uint8_t b) {
    if (b == '\n') return LineFeed();
    if (b == '\r') {
      cursorColumn_ = 0;
      return;
    }
    // Any byte but CR and LF is stored, other control bytes included.
    RowChars(cursorRow_)[cursorColumn_] = b;
    RowAttrs(cursorRow_)[cursorColumn_] = attribute_;
    MarkRows(cursorRow_, cursorRow_, cursorColumn_, cursorColumn_);
    // Wraps as soon as the last column is filled, so the column is a valid index again before the
    // next byte.
    if (++cursorColumn_ == columns_) {
      cursorColumn_ = 0;
      LineFeed();
    }
  };
  auto translate = [&](int code, uint8_t b) {
    switch (code) {
      // Code 0 gives CR and LF, 1 CR, 2 LF, and any other leaves the byte as it came. The results
      // go to put and not back to translate, so a produced LF is not translated again.
      case 0: put('\r'); put('\n'); break;
      case 1: put('\r'); break;
      case 2: put('\n'); break;
      default: put(b); break;
    }
  };
  for (int i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (b == '\r') translate(crTranslation_, b);
    else if (b == '\n') translate(lfTranslation_, b);
    else put(b);
  }
  UpdateCaret();
}

void CTermScreen::SetTranslation(int cr, int lf) {
  crTranslation_ = cr;
  lfTranslation_ = lf;
}

void CTermScreen::SetCapabilityParams(const int* params, int count, const uint8_t* raw,
                                      int rawCount, int flags) {
  // Counts are held to the size of the fixed arrays, and the values are copied so that handlers
  // read them from the screen's own members.
  paramCount_ = std::clamp(count, 0, kMaxParams);
  if (paramCount_) std::copy(params, params + paramCount_, params_);
  rawCount_ = std::clamp(rawCount, 0, kMaxRawBytes);
  if (rawCount_) std::copy(raw, raw + rawCount_, raw_);
  flags_ = flags;
}

void CTermScreen::Dispatch(const CapabilityCall& call) {
  if (!HasBuffer()) return;
  // Set for text as well, so the numbers of an earlier capability do not stay counted.
  SetCapabilityParams(call.params, call.paramCount, call.raw, call.rawCount, call.flags);
  if (call.index < 0) return PutTerminalText(call.text, call.length);
  if (call.index < kCapabilityCount) (this->*kCapabilityHandlers[call.index])();
}

// ---- handlers

void CTermScreen::back_tab() {
  // Goes to the nearest tab stop left of the cursor: column 17 gives 16 / 8 * 8 = 16, and column
  // 16 gives 15 / 8 * 8 = 8.
  MoveCursor(cursorColumn_ > 0 ? (cursorColumn_ - 1) / 8 * 8 : 0, cursorRow_);
}

void CTermScreen::bell() { ++changes_.bells; }

void CTermScreen::carriage_return() { MoveCursor(0, cursorRow_); }

void CTermScreen::change_scroll_region() {
  const int d = OneBased();
  // With d at 1, parameters 5 and 20 make rows 4 to 19 the region. A bottom above the top is
  // raised to it, so regionTop_ <= regionBottom_ holds for the scrolling loops.
  regionTop_ = std::clamp(Param(0) - d, 0, rows_ - 1);
  regionBottom_ = std::clamp(Param(1) - d, 0, rows_ - 1);
  if (regionBottom_ < regionTop_) regionBottom_ = regionTop_;
  MoveCursor(0, 0);
}

void CTermScreen::clear_line() { ClearEol(2); }

void CTermScreen::clear_screen() {
  // Erases with the current attribute, while ClearScreenBuffer uses 0. The history stays as it is.
  for (int r = 0; r < rows_; ++r) FillRow(r, 0, columns_, attribute_);
  MoveCursor(0, 0);
  MarkAll();
}

void CTermScreen::ClearEol(int mode) {
  switch (mode) {
    case 0: FillRow(cursorRow_, cursorColumn_, columns_, attribute_); break;
    // The cell under the cursor is cleared too, hence the + 1: with the cursor in column 10,
    // columns 0 to 10 go.
    case 1: FillRow(cursorRow_, 0, cursorColumn_ + 1, attribute_); break;
    case 2: FillRow(cursorRow_, 0, columns_, attribute_); break;
    default: break;
  }
}

void CTermScreen::clr_eol() { ClearEol(Param(0)); }

void CTermScreen::clr_eos() {
  switch (Param(0)) {
    case 0:
      ClearEol(0);
      for (int r = cursorRow_ + 1; r < rows_; ++r) FillRow(r, 0, columns_, attribute_);
      break;
    case 1:
      for (int r = 0; r < cursorRow_; ++r) FillRow(r, 0, columns_, attribute_);
      ClearEol(1);
      break;
    case 2:
      for (int r = 0; r < rows_; ++r) FillRow(r, 0, columns_, attribute_);
      break;
    default: break;
  }
}

void CTermScreen::cursor_address() {
  const int d = OneBased();
  // The row comes first unless the sequence is flagged column first. With d at 1, parameters 5 and
  // 10 normally mean row 4, column 9.
  if (flags_ & kModColumnFirst) MoveCursor(Param(0) - d, Param(1) - d);
  else MoveCursor(Param(1) - d, Param(0) - d);
}

void CTermScreen::cursor_down() { MoveCursor(cursorColumn_, cursorRow_ + 1); }
void CTermScreen::cursor_up() { MoveCursor(cursorColumn_, cursorRow_ - 1); }
void CTermScreen::cursor_left() { MoveCursor(cursorColumn_ - 1, cursorRow_); }
void CTermScreen::cursor_right() { MoveCursor(cursorColumn_ + 1, cursorRow_); }
void CTermScreen::cursor_home() { MoveCursor(0, 0); }

void CTermScreen::cursor_invisible() {
  cursorVisible_ = false;
  changes_.caretShowChanged = true;
}

void CTermScreen::cursor_normal() {
  cursorVisible_ = true;
  changes_.caretShowChanged = true;
  MarkAll();
}

void CTermScreen::delete_character() {
  uint8_t* chars = RowChars(cursorRow_);
  uint16_t* attrs = RowAttrs(cursorRow_);
  const int n = columns_ - 1 - cursorColumn_;
  // Source and target overlap, so this needs memmove. In column 5 of 80, n is 74: cells 6 to 79
  // move to 5 to 78 and cell 79 is blanked.
  std::memmove(chars + cursorColumn_, chars + cursorColumn_ + 1, size_t(n));
  std::memmove(attrs + cursorColumn_, attrs + cursorColumn_ + 1, size_t(n) * sizeof(uint16_t));
  FillRow(cursorRow_, columns_ - 1, columns_, kAttrPlain);
  // FillRow marked only the last cell, but everything from the cursor on has moved.
  MarkRows(cursorRow_, cursorRow_, cursorColumn_, columns_ - 1);
}

void CTermScreen::delete_line() {
  // Outside the scroll region the call does nothing; inside it, rows below the region stay put.
  if (cursorRow_ < regionTop_ || cursorRow_ > regionBottom_) return;
  for (int r = cursorRow_; r < regionBottom_; ++r) CopyRow(r, r + 1);
  FillRow(regionBottom_, 0, columns_, kAttrPlain);
  MarkRows(cursorRow_, regionBottom_, 0, columns_ - 1);
}

void CTermScreen::enter_alt_charset_mode() { altCharset_ = true; }
void CTermScreen::exit_alt_charset_mode() { altCharset_ = false; }
void CTermScreen::enter_reverse_mode() { attribute_ |= kAttrReverse; }
// Standout is reverse, as on the terminals that the descriptions name.
void CTermScreen::enter_standout_mode() { attribute_ |= kAttrReverse; }
void CTermScreen::exit_attribute_mode() { attribute_ = kAttrPlain; }
void CTermScreen::exit_standout_mode() { attribute_ = kAttrPlain; }

void CTermScreen::insert_character() {
  if (cursorColumn_ == columns_ - 1) return;
  uint8_t* chars = RowChars(cursorRow_);
  uint16_t* attrs = RowAttrs(cursorRow_);
  const int n = columns_ - 1 - cursorColumn_;
  // The last cell of the row falls off: in column 5 of 80, cells 5 to 78 move to 6 to 79.
  std::memmove(chars + cursorColumn_ + 1, chars + cursorColumn_, size_t(n));
  std::memmove(attrs + cursorColumn_ + 1, attrs + cursorColumn_, size_t(n) * sizeof(uint16_t));
  FillRow(cursorRow_, cursorColumn_, cursorColumn_ + 1, kAttrPlain);
  MarkRows(cursorRow_, cursorRow_, cursorColumn_, columns_ - 1);
}

void CTermScreen::insert_line() {
  if (cursorRow_ < regionTop_ || cursorRow_ > regionBottom_) return;
  ScrollRegionDown(cursorRow_, regionBottom_);
}

void CTermScreen::parm_down_cursor() { MoveCursor(cursorColumn_, cursorRow_ + Param(0)); }
void CTermScreen::parm_up_cursor() { MoveCursor(cursorColumn_, cursorRow_ - Param(0)); }
void CTermScreen::parm_left_cursor() { MoveCursor(cursorColumn_ - Param(0), cursorRow_); }
void CTermScreen::parm_right_cursor() { MoveCursor(cursorColumn_ + Param(0), cursorRow_); }

void CTermScreen::restore_cursor() { MoveCursor(savedColumn_, savedRow_); }

void CTermScreen::save_cursor() {
  savedColumn_ = cursorColumn_;
  savedRow_ = cursorRow_;
}

void CTermScreen::reset_2string() { clear_screen(); }

// Both keep the cursor in a place of their own, so that save_cursor's place stays.
void CTermScreen::scroll_forward() {
  // The rows are moved by delete_line at the region's top, so unlike a line feed on the bottom row
  // this adds nothing to the history, even when the region is the whole screen.
  const int column = cursorColumn_, row = cursorRow_;
  cursorRow_ = regionTop_;
  delete_line();
  MoveCursor(column, row);
}

void CTermScreen::scroll_reverse() {
  const int column = cursorColumn_, row = cursorRow_;
  cursorRow_ = regionTop_;
  insert_line();
  MoveCursor(column, row);
}

void CTermScreen::set_attribute() {
  // Parameters apply in order: 0 then 7 ends in reverse alone, 7 then 0 ends plain. Other numbers
  // are skipped.
  for (int i = 0; i < paramCount_; ++i) {
    switch (params_[i]) {
      case 0: attribute_ = kAttrPlain; break;
      case 4: attribute_ |= kAttrUnderline; break;
      case 7: attribute_ |= kAttrReverse; break;
      default: break;
    }
  }
}

void CTermScreen::tab() {
  // Column 0 goes to 8 and column 8 to 16; in an 80-column row, column 75 stops at 79 instead of
  // 80.
  MoveCursor(std::min(columns_ - 1, (cursorColumn_ / 8 + 1) * 8), cursorRow_);
}

void CTermScreen::report_cursor_position() {
  char reply[32];
  // The reply counts from 1 whatever the sequence's own flags say: row 4, column 9 is sent as
  // 5;10.
  int n = std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", cursorRow_ + 1, cursorColumn_ + 1);
  if (peer_) peer_(reinterpret_cast<const uint8_t*>(reply), n);
}

// ---- selection and copy

void CTermScreen::SetSelection(int startColumn, int endColumn, int startLine, int endLine,
                               bool on) {
  if (!HasBuffer()) return;
  // Takes line numbers, not screen rows, with endColumn exclusive; CopyText has its arguments in
  // another order. The mark is a bit in the cell's attribute, so writing over a cell removes it.
  // Nothing is entered in the change record.
  startLine = std::clamp(startLine, 0, ringSize_ - 1);
  endLine = std::clamp(endLine, 0, ringSize_ - 1);
  for (int line = startLine; line <= endLine; ++line) {
    const int from = line == startLine ? std::clamp(startColumn, 0, columns_) : 0;
    const int to = line == endLine ? std::clamp(endColumn, 0, columns_) : columns_;
    uint16_t* attrs = &attrs_[size_t(RingLineOfNumber(line)) * columns_];
    for (int c = from; c < to; ++c)
      attrs[c] = on ? uint16_t(attrs[c] | kAttrSelected) : uint16_t(attrs[c] & ~kAttrSelected);
  }
}

std::string CTermScreen::CopyText(int startColumn, int startLine, int endColumn,
                                  int endLine) const {
  std::string text;
  if (!HasBuffer()) return text;
  startLine = std::clamp(startLine, 0, ringSize_ - 1);
  endLine = std::clamp(endLine, 0, ringSize_ - 1);
  for (int line = startLine; line <= endLine; ++line) {
    if (line != startLine) text.push_back('\n');
    const int from = line == startLine ? std::clamp(startColumn, 0, columns_) : 0;
    const int to = line == endLine ? std::clamp(endColumn, 0, columns_) : columns_;
    const uint8_t* chars = LineChars(line);
    if (from < to) text.append(reinterpret_cast<const char*>(chars + from), size_t(to - from));
  }
  return text;
}

const uint8_t* CTermScreen::LineChars(int line) const {
  // Without a screen ringSize_ is 0, so every line gives null. Otherwise the result points at
  // columns_ bytes inside the ring, with no closing zero, and is lost when the screen is set up
  // again or freed.
  if (line < 0 || line >= ringSize_) return nullptr;
  return &chars_[size_t(RingLineOfNumber(line)) * columns_];
}

const uint16_t* CTermScreen::LineAttrs(int line) const {
  if (line < 0 || line >= ringSize_) return nullptr;
  return &attrs_[size_t(RingLineOfNumber(line)) * columns_];
}
