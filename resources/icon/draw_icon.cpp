// Draws icon 128 at one size and writes it as a PNG: a board-blue tile
// carrying a white chip with gold pins (the three ports) and a green pulse.
// Each size is drawn on its own pixel grid rather than scaled, so the small
// sizes stay crisp.
//
// Usage: draw_icon SIZE OUTPUT.png
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>

namespace {

void DrawIcon(QPainter& p, int size) {
  const double s = size;
  const double u = s / 16.0;  // one unit of the 16-pixel design grid
  p.setRenderHint(QPainter::Antialiasing, true);

  // Tile: rounded square, deep blue with a soft top light.
  const double margin = size >= 32 ? u * 0.5 : 0.5;
  const QRectF tile(margin, margin, s - 2 * margin, s - 2 * margin);
  QLinearGradient tileFill(tile.topLeft(), tile.bottomLeft());
  tileFill.setColorAt(0.0, QColor(0x2B, 0x5C, 0x9E));
  tileFill.setColorAt(1.0, QColor(0x14, 0x32, 0x63));
  p.setPen(Qt::NoPen);
  p.setBrush(tileFill);
  p.drawRoundedRect(tile, u * 3, u * 3);

  // Chip body.
  const QRectF chip(u * 4.5, u * 3.5, u * 7, u * 9);
  p.setBrush(QColor(0xF4, 0xF6, 0xFA));
  p.drawRoundedRect(chip, u * 0.9, u * 0.9);

  // Pins: three a side, for ports A, B and C.
  const int pins = 3;
  p.setBrush(QColor(0xF2, 0xB6, 0x3C));
  const double pinH = size >= 32 ? u * 1.1 : 1.0;
  for (int i = 0; i < pins; ++i) {
    const double y = chip.top() + u * 1.6 + i * u * 2.6;
    p.drawRect(QRectF(chip.left() - u * 1.8, y, u * 1.8, pinH));
    p.drawRect(QRectF(chip.right(), y, u * 1.8, pinH));
  }

  // A square pulse across the chip: the port toggling.
  QPainterPath pulse;
  const double base = chip.top() + u * 6.2, high = chip.top() + u * 2.8;
  pulse.moveTo(chip.left() + u * 1.0, base);
  pulse.lineTo(chip.left() + u * 2.4, base);
  pulse.lineTo(chip.left() + u * 2.4, high);
  pulse.lineTo(chip.left() + u * 4.6, high);
  pulse.lineTo(chip.left() + u * 4.6, base);
  pulse.lineTo(chip.right() - u * 1.0, base);
  QPen pen(QColor(0x1F, 0xA8, 0x6B));
  pen.setWidthF(size >= 32 ? u * 1.0 : 1.2);
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(pulse);

  // Pin-one mark.
  if (size >= 32) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x14, 0x32, 0x63));
    p.drawEllipse(QPointF(chip.left() + u * 1.3, chip.bottom() - u * 1.3), u * 0.55, u * 0.55);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SIZE OUTPUT.png\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const int size = std::atoi(argv[1]);
  if (size < 16 || size > 512) {
    std::fprintf(stderr, "draw_icon: size %s out of range (16-512)\n", argv[1]);
    return 2;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  DrawIcon(painter, size);
  painter.end();
  if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "draw_icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
