#include "board_panel/board_views.h"

#include <QFontDatabase>
#include <QPainter>

#include <algorithm>

#include "bytes/lcd_rom.h"

namespace board_panel {

namespace {

// The module's dark frame and the glass's edge around the cells, each side.
constexpr int kFrame = 4;
constexpr int kGlassMargin = 4;
// The smallest share of the LCD font's cell a cell shrinks to: characters
// stay legible and the four lines keep their look.
constexpr double kLeastCellScale = 0.6;

}  // namespace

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
  // Narrower than its cells want when the window has no more room, never
  // wider: larger cells would only spread the characters apart.
  QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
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

QSize LcdView::PreferredCell() const {
  const int height = QFontMetrics(font()).height();
  return {height * 3 / 4 + 2, height + 4};
}

QSize LcdView::CellFor(int width) const {
  const QSize preferred = PreferredCell();
  const int least = static_cast<int>(preferred.width() * kLeastCellScale);
  const int cellWidth = std::clamp((width - 2 * (kFrame + kGlassMargin)) / board_facts::kLcdColumns, least,
                                   preferred.width());
  return {cellWidth, cellWidth * preferred.height() / preferred.width()};
}

QSize LcdView::ModuleSize(QSize cell) const {
  const int edges = 2 * (kFrame + kGlassMargin);
  return {board_facts::kLcdColumns * cell.width() + edges, board_facts::kLcdLines * cell.height() + edges};
}

QSize LcdView::sizeHint() const { return ModuleSize(PreferredCell()); }

QSize LcdView::minimumSizeHint() const { return ModuleSize(CellFor(0)); }

int LcdView::heightForWidth(int width) const { return ModuleSize(CellFor(width)).height(); }

QRect LcdView::CellRect(int line, int column) const {
  const QSize cell = CellFor(width());
  return {kFrame + kGlassMargin + column * cell.width(), kFrame + kGlassMargin + line * cell.height(),
          cell.width() - 1, cell.height() - 1};
}

void LcdView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QSize cell = CellFor(width());
  // The glass as large as its cells; the module's dark frame takes what the
  // widget has beyond (less than a cell's width, or a height the layout gave
  // that the width does not need).
  painter.fillRect(rect(), QColor(20, 40, 20));
  const QRect glass = QRect(QPoint(0, 0), ModuleSize(cell)).adjusted(kFrame, kFrame, -kFrame, -kFrame);
  if (!powered_) {
    painter.fillRect(glass, QColor(38, 44, 36));  // no backlight, no characters
    return;
  }
  painter.fillRect(glass, QColor(150, 200, 60));  // the backlight
  QFont characters = font();
  characters.setPointSizeF(font().pointSizeF() * cell.width() / PreferredCell().width());
  painter.setFont(characters);
  for (int l = 0; l < board_facts::kLcdLines; ++l) {
    for (int c = 0; c < board_facts::kLcdColumns; ++c) {
      const QRect rect = CellRect(l, c);
      painter.fillRect(rect, QColor(140, 188, 55));
      painter.setPen(QColor(20, 40, 20));
      painter.drawText(rect, Qt::AlignCenter, QString(Cell(l, c)));
    }
  }
}

}  // namespace board_panel
