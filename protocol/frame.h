// The wire format of the board's commands, apart from any transport.
//
// A frame is the command text's bytes, then (with the checksum option) the
// checksum as two upper-case hex digits, then a carriage return. The
// checksum is the sum of the text's bytes modulo 256. A reply is the data of
// one read, cut at its first NUL byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cstring.h"

namespace protocol {

std::uint8_t Checksum(const CString& text);
CString FrameCommand(const CString& text, bool withChecksum);
CString ReplyText(const std::uint8_t* data, std::size_t count);
// "%02X" of the value as a 32-bit unsigned number: at least two upper-case
// digits; a negative value gives its two's complement, eight digits.
CString Hex02(int value);

}  // namespace protocol
