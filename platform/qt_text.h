// Code page bytes <-> what a Qt widget shows. Private to the platform layer.
//
// Control characters are made visible: a carriage return as "↵" (U+21B5),
// the others (0x00-0x1F) as their Unicode control pictures, so a frame's
// terminator shows in the frame box. Both convert back to the same bytes.
#pragma once

#include <QString>

#include "platform/cstring.h"

namespace platform {
QString ToDisplay(const CString& bytes);
CString FromDisplay(const QString& text);
QString FromUtf8Resource(const char* text);
}  // namespace platform
