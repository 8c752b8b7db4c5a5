// Pieces of the command texts, kept apart from the dialog so they can be
// reused and tested without one.
#pragma once

#include "platform/cstring.h"

namespace protocol {

// Upper-cases the letters a-z and nothing else. Double-byte characters of
// the code page are skipped whole, so a trail byte that happens to be a
// lower-case letter is left alone.
CString UpperAscii(const CString& text);

// The last `count` bytes of text, or all of it when it is shorter.
CString LastBytes(const CString& text, size_t count);

// Reads the text as the "%X" conversion of formatted input does
// (bytes::ScanHex): leading white space, an optional sign, an optional "0x",
// hex digits up to the first other character. False when no digit is there.
bool ParseHexValue(const CString& text, int& value);

}  // namespace protocol
