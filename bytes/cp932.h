// Conversion between the console's code page (CP932) and UTF-8.
//
// Encoding never fails: a character CP932 cannot represent becomes "?".
// Decoding never fails either: a byte sequence that is not valid CP932
// becomes U+FFFD per offending byte, so nothing is dropped silently.
// Every function is safe to call from any number of threads at once.
#pragma once

#include <string>

namespace bytes {
// The first byte of a double-byte character (0x81-0x9F, 0xE0-0xFC): the byte
// after it belongs to the same character, whatever it looks like.
bool IsCp932LeadByte(unsigned char b);
std::string Cp932FromUtf8(const std::string& utf8);
std::string Utf8FromCp932(const std::string& cp932);
// Strict encoding for texts that must arrive exactly as written: false at
// the first character CP932 cannot represent (or bytes that are not UTF-8),
// which is then left in `refused` as UTF-8; `out` holds what came before.
bool Cp932FromUtf8Strict(const std::string& utf8, std::string& out, std::string& refused);
}  // namespace bytes
