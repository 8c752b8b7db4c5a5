/*
 * Converts numbers and bytes to hex text through one digit table, and reads hex digits back, with
 * -1 for anything that is not a digit.
 */
#include "bytes/hex.h"

namespace bytes {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}  // namespace

std::string HexUpper(std::uint32_t value, int minDigits) {
  std::string digits;
  // The body runs once even for 0, which so yields "0" and not an empty text.
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(digits.size()) < minDigits) digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
  return digits;
}

std::string HexBytes(std::string_view bytes, std::string_view separator) {
  std::string out;
  out.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += separator;
    // A plain char may be negative, which would make the table index below negative.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int HexByteAt(std::string_view text, std::size_t pos) {
  // The first test guards the subtraction, which is unsigned and would wrap for a `pos` past the
  // end.
  if (pos > text.size() || text.size() - pos < 2) return -1;
  const int high = HexDigitValue(text[pos]), low = HexDigitValue(text[pos + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace bytes
