/*
 * Decodes, checks and encodes UTF-8 one character at a time. FirstInvalidUtf8 repeats NextUtf8 and
 * relies on its leaving i unmoved on failure, since that i is the offset it returns. EncodeUtf8
 * goes the other way and leaves it to the caller to pass a valid code point.
 */
#include "bytes/utf8.h"

namespace bytes {

// `i` must be below text.size(): the lead byte is read before any length is checked.
bool NextUtf8(std::string_view text, std::size_t& i, std::uint32_t& codePoint) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t c = 0, minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    ++i;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (i + length > text.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 86 B5 goes from 0x2 to 0x86 to 0x21B5.
    c = c << 6 | (byte(i + k) & 0x3F);
  }
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes
  // must reach.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  codePoint = c;
  i += length;
  return true;
}

std::optional<std::size_t> FirstInvalidUtf8(std::string_view text) {
  std::uint32_t ignored = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!NextUtf8(text, i, ignored)) return i;
  }
  return std::nullopt;
}

std::string EncodeUtf8(std::uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace bytes
