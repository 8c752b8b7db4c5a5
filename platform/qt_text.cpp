/*
 * Converts between code page bytes and Qt's strings, with UTF-8 in between, and measures captions.
 * FromDisplay maps control pictures back to controls, while FromTyped lets neither through.
 */
#include "platform/qt_text.h"

#include <QFontMetrics>

#include "bytes/cp932.h"
#include "bytes/readable.h"

namespace platform {

QString ToDisplay(const CString& text) { return QString::fromStdString(bytes::PictureText(text)); }

CString FromDisplay(const QString& text) {
  std::u32string plain = text.toStdU32String();
  for (auto& c : plain) c = bytes::ControlOfPicture(c);
  return bytes::Cp932FromUtf8(QString::fromStdU32String(plain).toStdString());
}

CString FromTyped(const QString& text) {
  std::u32string plain = text.toStdU32String();
  for (auto& c : plain) {
    // A typed tab (0x09) becomes '?', and so does a control picture, which FromDisplay would turn
    // into a control.
    if (c < 0x20 || c == 0x7F || bytes::IsControlPicture(c)) c = U'?';
  }
  return bytes::Cp932FromUtf8(QString::fromStdU32String(plain).toStdString());
}

QString FromUtf8Resource(const char* text) { return QString::fromUtf8(text ? text : ""); }

int CaptionRoomWidth(const QString& caption, const QFont& font) {
  constexpr int kFrameButtons = 160;  // close, maximise, minimise and the window menu
  QFont title = font;
  title.setBold(true);
  // A 10 point font is measured at 12.5 points bold.
  title.setPointSizeF(font.pointSizeF() * 1.25);
  return QFontMetrics(title).horizontalAdvance(caption) + kFrameButtons;
}

}  // namespace platform
