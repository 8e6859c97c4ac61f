// Send Pattern (dialog 136): the pattern typed as characters in a row of cells, as hex digits or
// given as a byte range, and how often to send it. Its values live process-wide, so the dialog
// reopens with the last ones for every port, also after Cancel.
#pragma once

#include <QDialog>
#include <QFont>
#include <QLineEdit>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QRadioButton;

namespace vxterm {

inline constexpr int kPatternCells = 40;

struct PatternValues {
  int mode = 2;        // 0 ASCII, 1 HEX, 2 Range(Hex)
  int count_mode = 0;  // 0 until the user stops, 1 the repeat count
  QString start_text;
  QString end_text;
  QString repeat_text = "1";
  uint32_t repeat_count = 1;
  // While the dialog runs the 40 cells; after OK or Cancel the pattern bytes packed at the start.
  std::array<uint8_t, kPatternCells + 1> pattern = [] {
    std::array<uint8_t, kPatternCells + 1> a{};
    a.fill(' ');
    a[kPatternCells] = 0;
    return a;
  }();
  int cell_length = 0;  // twice the number of pattern bytes
};

PatternValues& PatternDefaults();

// "", "4", "41": empty is 0; a second digit makes first x 16 + second.
int HexFieldValue(const QString& text);

}  // namespace vxterm

// An edit that takes only hex digits (CHexEdit) or decimal digits (CDigitEdit), typed or pasted;
// the caret goes after the last character whenever it gets the focus.
class CHexEdit : public QLineEdit {
 public:
  explicit CHexEdit(QWidget* parent, int max_length);

 protected:
  void focusInEvent(QFocusEvent* event) override;
};

class CDigitEdit : public QLineEdit {
 public:
  explicit CDigitEdit(QWidget* parent, int max_length);

 protected:
  void focusInEvent(QFocusEvent* event) override;
};

// The ASCII pattern: 40 cells, a character taking two (a blank and the character), so at most
// 20 characters; drawn as code page 437 glyphs.
class CPatternCells : public QWidget {
 public:
  explicit CPatternCells(QWidget* parent);

  void SetPattern(const uint8_t* bytes, int count);
  // Copies all 40 cells into buffer; the cells in use.
  int GetPattern(uint8_t* buffer) const;
  void SetCellsEnabled(bool enabled);
  bool CellsEnabled() const { return enabled_; }
  int Caret() const { return caret_; }
  int CharWidth() const { return char_width_; }
  // WM_PATTERN_EDITED: called after each change the user made.
  std::function<void()> on_edited;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void TypeCharacter(uint8_t c);
  void Backspace();
  void Delete();
  void Edited();

  std::array<uint8_t, vxterm::kPatternCells + 1> cells_{};
  int used_ = 0;
  int caret_ = 0;
  bool enabled_ = true;
  bool focused_ = false;
  QFont font_;
  int char_width_ = 8;
  int char_height_ = 14;
};

class CSendPatternDlg : public QDialog {
 public:
  explicit CSendPatternDlg(QWidget* parent);

  void SetPatternMode(int mode);
  void CellsToHexText();
  void HexTextToCells();
  // What the progress dialog shows as the pattern ("41..5a", or the hex text).
  QString PatternText() const { return pattern_text_; }
  int PatternLength() const { return pattern_length_; }

  void accept() override;
  void reject() override;

  QRadioButton* mode_ascii;
  QRadioButton* mode_hex;
  QRadioButton* mode_range;
  QRadioButton* until_break;
  QRadioButton* repeat;
  CHexEdit* hex;
  CHexEdit* start;
  CHexEdit* end;
  CDigitEdit* repeat_count;
  CPatternCells* cells;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The controls into the process-wide values, as OK and Cancel both do.
  void TakeValues();

  QString pattern_text_;
  int pattern_length_ = 0;
  int range_start_ = 0;
  int range_end_ = 0;
};
