// The integer text of dialog fields, read as the Windows framework's data
// exchange reads it. Pure: no window system, usable anywhere.
#pragma once

#include "platform/cstring.h"

namespace platform {
// Reads a decimal integer as "%d" of formatted input does: leading white
// space, an optional sign, at least one digit, stopping at the first other
// character; only the first 63 characters count. False when no number is
// there or it does not fit a signed 32-bit integer.
bool ParseDecimalInteger(const CString& text, int& value);
}  // namespace platform
