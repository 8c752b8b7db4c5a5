// The yardstick for the console's start-up: the smallest Qt 6 dialog
// program, a caption, a line of text and a button.
//
// With --console-sized it shows the same inherent load as the console's
// window: the same client size (275 x 389 dialog units), the same Japanese
// gothic font at 9 points, and Japanese text; without it, a plain dialog.
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool consoleSized = argc > 1 && std::strcmp(argv[1], "--console-sized") == 0;
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Minimal dialog"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* ok = new QPushButton(consoleSized ? QStringLiteral("終了") : QStringLiteral("OK"));
  layout->addWidget(new QLabel(consoleSized ? QStringLiteral("ポートの入出力 ( Hex )") : QStringLiteral("A minimal Qt 6 dialog.")));
  layout->addWidget(ok);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  if (consoleSized) {
    QFont font(QStringLiteral("IPAPGothic"));
    font.setPointSize(9);
    dialog.setFont(font);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QChar ch : QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) {
      width += metrics.horizontalAdvance(ch);
    }
    const int baseX = (width + 26) / 52, baseY = metrics.height();
    dialog.setFixedSize((275 * baseX + 2) / 4, (389 * baseY + 4) / 8);
  }
  return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
