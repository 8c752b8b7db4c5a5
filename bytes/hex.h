// Hexadecimal text of numbers and bytes in the board's own form: upper-case
// digits on output, either case accepted on input. Pure, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bytes {

// The value in upper-case hex, padded with zeros to at least `minDigits`
// digits and longer when the value needs it: HexUpper(0x3FF, 2) is "3FF".
std::string HexUpper(std::uint32_t value, int minDigits);

// Each byte as two upper-case digits, `separator` between two bytes:
// HexBytes("PD\r") is "50 44 0D", HexBytes("PD\r", "") is "50440D".
std::string HexBytes(std::string_view bytes, std::string_view separator = " ");

// The value of one hex digit (0-9, A-F, a-f); -1 for any other character.
int HexDigitValue(char c);

// The byte written as exactly two hex digits at `pos`; -1 when the text
// ends before them or either is not a hex digit.
int HexByteAt(std::string_view text, std::size_t pos);

}  // namespace bytes
