// Code page bytes <-> what a Qt widget shows. Private to the platform layer.
//
// Control characters (0x00-0x1F) are shown as their Unicode control
// pictures (a carriage return as U+240D), so a frame's terminator is visible
// in the frame box; the pictures convert back to the same bytes.
#pragma once

#include <QString>

#include "platform/cstring.h"

namespace platform {
QString ToDisplay(const CString& bytes);
CString FromDisplay(const QString& text);
QString FromUtf8Resource(const char* text);
}  // namespace platform
