// The board's parts drawn as they look: a line's LED and the character LCD.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <string>

#include "board_facts/board_facts.h"

namespace board_panel {

// One port line: lit when high; a square frame marks an output, a round
// one an input. Without power (the board unplugged) it is never lit.
class LedView : public QWidget {
 public:
  explicit LedView(QWidget* parent = nullptr);
  void SetState(bool high, bool output);
  void SetPowered(bool powered);
  bool high() const { return high_; }
  bool output() const { return output_; }
  bool powered() const { return powered_; }
  bool lit() const { return powered_ && high_; }
  QSize sizeHint() const override { return {22, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool high_ = true;
  bool output_ = false;
  bool powered_ = true;
};

// 4 lines of 20 fixed cells on a backlit panel. Bytes are the board's
// character ROM: ASCII 0x20-0x7D and the half-width katakana 0xA1-0xDF of
// the code page; anything else shows as a blank cell. Without power the
// backlight is off and every cell is blank.
// The cells are sized from the LCD font; given less width than that, they
// shrink with it (down to a share of that size that stays legible), the
// characters with them, and the height follows the width.
class LcdView : public QWidget {
 public:
  explicit LcdView(QWidget* parent = nullptr);
  void SetLines(const std::array<std::string, board_facts::kLcdLines>& lines);
  void SetPowered(bool powered);
  bool powered() const { return powered_; }
  // The character a cell shows (a blank while unpowered).
  QChar Cell(int line, int column) const;
  QString LineText(int line) const;
  // Where a cell is drawn at the widget's present width.
  QRect CellRect(int line, int column) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Describe();
  // The cell's size for the LCD font, and the size it has at a width.
  QSize PreferredCell() const;
  QSize CellFor(int width) const;
  QSize ModuleSize(QSize cell) const;

  std::array<QString, board_facts::kLcdLines> lines_;
  bool powered_ = true;
};

// The character the LCD's ROM shows for a byte.
QChar LcdCharacter(unsigned char byte);

}  // namespace board_panel
