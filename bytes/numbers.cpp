/*
 * Reads numbers from text under two contracts and writes doubles as fixed-point text. Both readers
 * go digit by digit and share one hex digit lookup; the strict one refuses the text at the first
 * character that does not fit, the scanning one stops there and keeps what it has.
 */
#include "bytes/numbers.h"

#include <charconv>
#include <limits>

#include "bytes/hex.h"

namespace bytes {

namespace {

int DigitValue(char c, Base base) {
  if (base == Base::Decimal) return c >= '0' && c <= '9' ? c - '0' : -1;
  return HexDigitValue(c);
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::optional<std::uint64_t> ParseDigits(std::string_view text, Base base, std::size_t maxDigits, std::uint64_t max) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  const auto radix = static_cast<std::uint64_t>(base);
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(digit);
    // Tested before multiplying, so nothing wraps: in decimal with max 255, a value of 25 takes a
    // 5 (250 / 10 is 25) but not a 6 (249 / 10 is 24).
    if (d > max || value > (max - d) / radix) return std::nullopt;  // value * radix + d would pass max
    value = value * radix + d;
  }
  return value;
}

std::optional<std::uint32_t> ScanHex(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // "0x" is a prefix only when a digit follows it; otherwise the 0 is the number.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      HexDigitValue(text[i + 2]) >= 0) {
    i += 2;
  }
  if (i >= text.size() || HexDigitValue(text[i]) < 0) return std::nullopt;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && HexDigitValue(text[i]) >= 0; ++i) {
    if (value > std::numeric_limits<std::uint64_t>::max() >> 4) overflow = true;
    value = value << 4 | static_cast<std::uint64_t>(HexDigitValue(text[i]));
  }
  // Overflow is settled before the sign, so a '-' makes no difference to it.
  if (overflow) return 0xFFFFFFFFu;
  // Unsigned negation wraps: "-1" becomes 2^64 - 1, whose low 32 bits are FFFFFFFF.
  if (negative) value = 0 - value;
  return static_cast<std::uint32_t>(value);
}

std::string FixedText(double value, int decimals) {
  char text[384];  // the largest double in full and 17 digits after the point
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // to_chars writes no terminating zero, so `end` bounds the text.
  return error == std::errc() ? std::string(text, end) : std::string();
}

}  // namespace bytes
