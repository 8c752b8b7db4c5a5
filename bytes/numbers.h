// Numbers read from text and written as text. Two readers with different contracts, so that
// each caller states which one it means:
//
// - ParseDigits is strict: the whole text is the number. Only digits of
//   the base (hex digits in either case), at least one and at most
//   `maxDigits` of them, leading zeros allowed, and a value no greater than
//   `max`. No sign, no white space, no "0x", nothing after the digits.
//   Too many digits or too large a value is refused, never wrapped, so no
//   text overflows.
//
// - ScanHex reads as the "%X" conversion of the C library's formatted input
//   does: leading white space skipped, an optional sign, an optional "0x" or
//   "0X", then hex digits up to the first other character (the rest is
//   ignored). Nothing when no digit is there. The value is taken modulo
//   2^32, a '-' negating it there; a value past 64 bits reads as FFFFFFFF.
//   This is how the board's replies have always been read by the console.
//
// Pure, no locale, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bytes {

enum class Base : int { Decimal = 10, Hex = 16 };

std::optional<std::uint64_t> ParseDigits(std::string_view text, Base base, std::size_t maxDigits, std::uint64_t max);

std::optional<std::uint32_t> ScanHex(std::string_view text);

// And the one writer: `value` with `decimals` digits after a '.' (never the
// locale's comma), rounded as printf's "%.*f" rounds: "0.299" for times in
// milliseconds, seconds in a report. `decimals` is 0 to 17.
std::string FixedText(double value, int decimals);

}  // namespace bytes
