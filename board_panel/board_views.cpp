#include "board_panel/board_views.h"

#include <QFontDatabase>
#include <QPainter>

#include "bytes/lcd_rom.h"

namespace board_panel {

LedView::LedView(QWidget* parent) : QWidget(parent) { setMinimumSize(18, 18); }

void LedView::SetState(bool high, bool output) {
  if (high == high_ && output == output_) return;
  high_ = high;
  output_ = output;
  update();
}

void LedView::SetPowered(bool powered) {
  if (powered == powered_) return;
  powered_ = powered;
  update();
}

void LedView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  painter.setPen(QPen(QColor(40, 40, 40), output_ ? 2.5 : 1.0));
  painter.setBrush(!powered_ ? QColor(45, 45, 45) : high_ ? QColor(60, 220, 60) : QColor(30, 70, 30));
  if (output_) {
    painter.drawRoundedRect(box, 3, 3);
  } else {
    painter.drawEllipse(box);
  }
}

QChar LcdCharacter(unsigned char byte) {
  // Every character of the ROM is in the Basic Multilingual Plane.
  const char32_t c = bytes::LcdRomCharacter(byte);
  return c ? QChar(static_cast<char16_t>(c)) : QChar(u' ');
}

LcdView::LcdView(QWidget* parent) : QWidget(parent) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(14);
  setFont(font);
  for (auto& line : lines_) line = QString(board_facts::kLcdColumns, QChar(u' '));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LcdView::SetLines(const std::array<std::string, board_facts::kLcdLines>& lines) {
  const auto before = lines_;
  for (int l = 0; l < board_facts::kLcdLines; ++l) {
    QString text;
    for (int c = 0; c < board_facts::kLcdColumns; ++c) {
      const auto& bytes = lines[static_cast<std::size_t>(l)];
      text += LcdCharacter(c < static_cast<int>(bytes.size()) ? static_cast<unsigned char>(bytes[c]) : ' ');
    }
    lines_[static_cast<std::size_t>(l)] = text;
  }
  if (before == lines_ && !accessibleDescription().isEmpty()) return;
  Describe();
  update();
}

void LcdView::SetPowered(bool powered) {
  if (powered == powered_) return;
  powered_ = powered;
  Describe();
  update();
}

void LcdView::Describe() {
  setAccessibleDescription(LineText(0) + "\n" + LineText(1) + "\n" + LineText(2) + "\n" + LineText(3));
}

QChar LcdView::Cell(int line, int column) const {
  return powered_ ? lines_[static_cast<std::size_t>(line)][column] : QChar(u' ');
}

QString LcdView::LineText(int line) const {
  return powered_ ? lines_[static_cast<std::size_t>(line)] : QString(board_facts::kLcdColumns, QChar(u' '));
}

QSize LcdView::sizeHint() const {
  const QFontMetrics metrics(font());
  const int cell = metrics.height();
  return {board_facts::kLcdColumns * (cell * 3 / 4 + 2) + 16, board_facts::kLcdLines * (cell + 4) + 16};
}

void LcdView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(20, 40, 20));
  const QRect glass = rect().adjusted(4, 4, -4, -4);
  if (!powered_) {
    painter.fillRect(glass, QColor(38, 44, 36));  // no backlight, no characters
    return;
  }
  painter.fillRect(glass, QColor(150, 200, 60));  // the backlight
  const QFontMetrics metrics(font());
  const int cellH = metrics.height() + 4;
  const int cellW = metrics.height() * 3 / 4 + 2;
  painter.setFont(font());
  for (int l = 0; l < board_facts::kLcdLines; ++l) {
    for (int c = 0; c < board_facts::kLcdColumns; ++c) {
      const QRect cell(glass.left() + 4 + c * cellW, glass.top() + 4 + l * cellH, cellW - 1, cellH - 1);
      painter.fillRect(cell, QColor(140, 188, 55));
      painter.setPen(QColor(20, 40, 20));
      painter.drawText(cell, Qt::AlignCenter, QString(Cell(l, c)));
    }
  }
}

}  // namespace board_panel
