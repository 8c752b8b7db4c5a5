#include "platform/qt_text.h"

#include <QFontMetrics>

#include "platform/cp932.h"

namespace platform {

namespace {
constexpr char16_t kControlPictures = 0x2400;
// The frame terminator is the control character seen most; it gets an arrow
// that common fonts have, where the control pictures are rarely covered.
constexpr char16_t kCarriageReturnArrow = 0x21B5;
}  // namespace

QString ToDisplay(const CString& bytes) {
  QString text = QString::fromStdString(Utf8FromCp932(bytes));
  for (auto& ch : text) {
    if (ch.unicode() == '\r') {
      ch = QChar(kCarriageReturnArrow);
    } else if (ch.unicode() < 0x20) {
      ch = QChar(static_cast<char16_t>(kControlPictures + ch.unicode()));
    }
  }
  return text;
}

CString FromDisplay(const QString& text) {
  QString plain = text;
  for (auto& ch : plain) {
    if (ch.unicode() == kCarriageReturnArrow) {
      ch = QChar(u'\r');
    } else if (ch.unicode() >= kControlPictures && ch.unicode() < kControlPictures + 0x20) {
      ch = QChar(static_cast<char16_t>(ch.unicode() - kControlPictures));
    }
  }
  return Cp932FromUtf8(plain.toStdString());
}

CString FromTyped(const QString& text) {
  QString plain = text;
  for (auto& ch : plain) {
    const char16_t c = ch.unicode();
    if (c < 0x20 || c == 0x7F || c == kCarriageReturnArrow || (c >= kControlPictures && c < kControlPictures + 0x20)) {
      ch = QChar(u'?');
    }
  }
  return Cp932FromUtf8(plain.toStdString());
}

QString FromUtf8Resource(const char* text) { return QString::fromUtf8(text ? text : ""); }

int CaptionRoomWidth(const QString& caption, const QFont& font) {
  constexpr int kFrameButtons = 160;  // close, maximise, minimise and the window menu
  QFont title = font;
  title.setBold(true);
  title.setPointSizeF(font.pointSizeF() * 1.25);
  return QFontMetrics(title).horizontalAdvance(caption) + kFrameButtons;
}

}  // namespace platform
