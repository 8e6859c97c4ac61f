// The screen of one port: a ring of text lines (history above the screen rows), one character byte
// and one 16-bit attribute per cell, the cursor, the scroll region and the current attribute, with
// the 38 capability handlers and the two text writers. No Qt: instead of drawing, the screen
// records what changed, and the view takes that record and repaints.
//
// Threads: the receive thread writes under Mutex() per block; the UI thread takes the same lock to
// paint, select, copy, clear and echo.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/sequence_recogniser.h"
#include "core/termcap.h"

constexpr uint16_t kAttrReverse = 0x0100;
constexpr uint16_t kAttrUnderline = 0x0200;
constexpr uint16_t kAttrSelected = 0x8000;
constexpr uint16_t kAttrPlain = 0x00FF;  // exit_attribute_mode; cells made by insert and new line

// What changed since the view last took the record.
struct ScreenChanges {
  // The whole window's content moved up by this many lines (new lines at the bottom); of these,
  // followedLines also move the view's top line down (no history line was dropped).
  int scrolledLines = 0;
  int followedLines = 0;
  // Cells written, in line numbers and columns as they stand when the record is taken.
  bool cells = false;
  int firstLine = 0;
  int lastLine = -1;
  int firstColumn = 0;
  int lastColumn = -1;
  bool repaintAll = false;     // clear, cursor_normal: repaint the whole window
  bool caretMoved = false;     // the cursor moved: place the caret again
  bool caretShowChanged = false;
  bool cursorVisible = true;   // the cursor visible flag as the record is taken
  int bells = 0;               // beeps to give

  bool Any() const {
    return scrolledLines || cells || repaintAll || caretMoved || caretShowChanged || bells;
  }
};

class CTermScreen;
using CapabilityHandler = void (CTermScreen::*)();
// The 38 handlers in capability index order.
extern const CapabilityHandler kCapabilityHandlers[kCapabilityCount];

class CTermScreen {
 public:
  // Writes a reply to the peer (report_cursor_position): the port's write.
  using PeerWriter = std::function<void(const uint8_t* bytes, int length)>;

  CTermScreen() = default;
  CTermScreen(const CTermScreen&) = delete;
  CTermScreen& operator=(const CTermScreen&) = delete;

  // Allocates columns x (rows + history) cells, clears, region = all rows. 0 when it cannot.
  int InitScreen(int columns, int rows, int history, int type);
  void FreeScreen();
  void ClearScreenBuffer();

  void PutTerminalText(const uint8_t* bytes, int length);
  void PutDumbText(const uint8_t* bytes, int length);

  // Parameters of the next handler, as the recogniser matched them.
  void SetCapabilityParams(const int* params, int count, const uint8_t* raw, int rawCount,
                           int flags);
  // Carries one recogniser result out: text through PutTerminalText, else the handler.
  void Dispatch(const CapabilityCall& call);

  // CR and LF translation of a Dumb Terminal (0 CR LF, 1 CR, 2 LF, 3 unchanged).
  void SetTranslation(int cr, int lf);
  void SetPeerWriter(PeerWriter writer) { peer_ = std::move(writer); }

  // The handlers, named after their capabilities.
  void back_tab();
  void bell();
  void carriage_return();
  void change_scroll_region();
  void clear_line();
  void clear_screen();
  void clr_eol();
  void clr_eos();
  void cursor_address();
  void cursor_down();
  void cursor_home();
  void cursor_invisible();
  void cursor_left();
  void cursor_normal();
  void cursor_right();
  void cursor_up();
  void delete_character();
  void delete_line();
  void enter_alt_charset_mode();
  void enter_reverse_mode();
  void enter_standout_mode();
  void exit_alt_charset_mode();
  void exit_attribute_mode();
  void exit_standout_mode();
  void insert_character();
  void insert_line();
  void parm_down_cursor();
  void parm_left_cursor();
  void parm_right_cursor();
  void parm_up_cursor();
  void restore_cursor();
  void reset_2string();
  void save_cursor();
  void scroll_forward();
  void scroll_reverse();
  void set_attribute();
  void tab();
  void report_cursor_position();

  // Selection bit 0x8000 on the range; lines held to the ring, columns to the screen.
  void SetSelection(int startColumn, int endColumn, int startLine, int endLine, bool on);
  // The cell bytes of the range: each line from the start column (first line) or 0 up to, not
  // including, the end column (last line) or through the last column; lines joined by LF.
  std::string CopyText(int startColumn, int startLine, int endColumn, int endLine) const;

  struct DocPos {
    int column;
    int line;
  };
  DocPos CursorDocPos() const { return {cursorColumn_, topLineNumber_ + cursorRow_}; }

  ScreenChanges TakeChanges();
  std::mutex& Mutex() const { return mutex_; }

  // Reading for the view, by line number (0 = oldest line) and column.
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int RingSize() const { return ringSize_; }
  int Type() const { return type_; }
  int TopLineNumber() const { return topLineNumber_; }
  int ShadedLines() const { return shadedLines_; }
  bool CursorVisible() const { return cursorVisible_; }
  bool HasBuffer() const { return !chars_.empty(); }
  const uint8_t* LineChars(int line) const;
  const uint16_t* LineAttrs(int line) const;
  int CursorColumn() const { return cursorColumn_; }
  int CursorRow() const { return cursorRow_; }
  int RegionTop() const { return regionTop_; }
  int RegionBottom() const { return regionBottom_; }
  uint16_t CurrentAttribute() const { return attribute_; }
  bool AltCharset() const { return altCharset_; }

 private:
  int RingLineOfRow(int row) const { return (top_ + row) % ringSize_; }
  int RingLineOfNumber(int line) const { return (oldest_ + line) % ringSize_; }
  uint8_t* RowChars(int row) { return &chars_[size_t(RingLineOfRow(row)) * columns_]; }
  uint16_t* RowAttrs(int row) { return &attrs_[size_t(RingLineOfRow(row)) * columns_]; }
  int Param(int i) const { return i < paramCount_ ? params_[i] : 0; }
  int OneBased() const { return (flags_ & kModOneBased) ? 1 : 0; }

  void FillRow(int row, int from, int to, uint16_t attr);  // spaces in [from, to)
  void CopyRow(int toRow, int fromRow);
  const uint16_t* FillAttrs(uint16_t attr);  // a row of attr
  void NewLine();
  void ScrollRegionUp(int a, int b);
  void ScrollRegionDown(int a, int b);
  void LineFeed();
  void StoreByte(uint8_t b);
  void ClearEol(int mode);
  void MoveCursor(int column, int row);
  void UpdateCaret();
  void MarkRows(int firstRow, int lastRow, int firstColumn, int lastColumn);
  void MarkAll();

  int columns_ = 0;
  int rows_ = 0;
  int ringSize_ = 0;
  int history_ = 0;
  int type_ = kTypeDumb;
  std::vector<uint8_t> chars_;
  std::vector<uint16_t> attrs_;
  std::vector<uint16_t> attrFill_[2];  // rows of a fill attribute: 0, and the last other one
  int oldest_ = 0;
  int top_ = 0;
  int topLineNumber_ = 0;
  int shadedLines_ = 0;
  int cursorColumn_ = 0;
  int cursorRow_ = 0;
  int regionTop_ = 0;
  int regionBottom_ = 0;
  bool cursorVisible_ = true;
  bool altCharset_ = false;
  uint16_t attribute_ = 0;
  int savedColumn_ = 0;
  int savedRow_ = 0;
  int params_[kMaxParams] = {};
  int paramCount_ = 0;
  uint8_t raw_[kMaxRawBytes] = {};
  int rawCount_ = 0;
  int flags_ = 0;
  int crTranslation_ = 3;
  int lfTranslation_ = 3;
  PeerWriter peer_;

  ScreenChanges changes_;
  mutable std::mutex mutex_;
};
