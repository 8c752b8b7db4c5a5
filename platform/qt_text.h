// Code page bytes <-> what a Qt widget shows. Private to the platform layer.
//
// Control characters are made visible as bytes::PictureText shows them (a
// carriage return as "↵"), so a frame's terminator shows in the frame box.
// Both convert back to the same bytes.
#pragma once

#include <QFont>
#include <QString>

#include "platform/cstring.h"

namespace platform {
QString ToDisplay(const CString& bytes);
// The inverse of ToDisplay, for texts the program itself put on screen.
CString FromDisplay(const QString& text);
// Text a person typed or pasted: a control picture, "↵" or a control
// character is a character CP932 cannot hold like any other, and becomes "?".
CString FromTyped(const QString& text);
QString FromUtf8Resource(const char* text);
// The least width of a window whose caption must show whole in a title bar.
int CaptionRoomWidth(const QString& caption, const QFont& font);
}  // namespace platform
