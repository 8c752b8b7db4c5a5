/*
 * Renders the board's CP932 bytes as readable text and turns a person's UTF-8 text into CP932 for
 * a frame. EscapedText and PictureText convert the whole input to UTF-8 first and then walk it
 * byte by byte; that works because the bytes of a multi-byte UTF-8 character are all 0x80 or above
 * and match none of the control tests. Utf8ToCp932 tests for valid UTF-8, then for control
 * characters, then for what CP932 can hold, and stops at the first refusal.
 */
#include "bytes/readable.h"

#include "bytes/cp932.h"
#include "bytes/hex.h"
#include "bytes/utf8.h"

namespace bytes {

namespace {

constexpr char32_t kControlPictures = 0x2400;  // U+2400 + c for c in 0x00-0x1F
constexpr char32_t kDeletePicture = 0x2421;
// The frame terminator is the control character seen most; it gets an arrow
// that common fonts have, where the control pictures are rarely covered.
constexpr char32_t kCarriageReturnArrow = 0x21B5;

bool IsControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

}  // namespace

std::string EscapedText(std::string_view cp932) {
  std::string out;
  // Decoding has to come before the scan: the second byte of a CP932 character can be 0x5C, which
  // would otherwise be doubled as a backslash.
  for (const char c : Utf8FromCp932(std::string(cp932))) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (IsControl(b)) {
      out += "\\x" + HexUpper(b, 2);
    } else {
      out += c;
    }
  }
  return out;
}

std::string PictureText(std::string_view cp932) {
  std::string out;
  for (const char c : Utf8FromCp932(std::string(cp932))) {
    const auto b = static_cast<unsigned char>(c);
    // Tested before the range below 0x20, which holds 0x0D as well and would give U+240D instead
    // of the arrow.
    if (c == '\r') {
      out += EncodeUtf8(kCarriageReturnArrow);
    } else if (b == 0x7F) {
      out += EncodeUtf8(kDeletePicture);
    } else if (b < 0x20) {
      out += EncodeUtf8(kControlPictures + b);
    } else {
      out += c;
    }
  }
  return out;
}

// U+240D counts too, although PictureText shows a carriage return as the arrow; ControlOfPicture
// gives 0x0D for both.
bool IsControlPicture(char32_t c) {
  return c == kCarriageReturnArrow || c == kDeletePicture || (c >= kControlPictures && c < kControlPictures + 0x20);
}

char32_t ControlOfPicture(char32_t c) {
  if (c == kCarriageReturnArrow) return U'\r';
  if (c == kDeletePicture) return 0x7F;
  if (c >= kControlPictures && c < kControlPictures + 0x20) return c - kControlPictures;
  return c;
}

std::string AsciiColumn(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += b >= 0x20 && b < 0x7F ? c : '.';
  }
  return out;
}

bool Utf8ToCp932(const std::string& text, std::string& out, std::string& why) {
  if (const auto bad = FirstInvalidUtf8(text)) {
    why = "is not UTF-8 (byte " + std::to_string(*bad + 1) + " is 0x" +
          HexUpper(static_cast<unsigned char>(text[*bad]), 2) + ")";
    return false;
  }
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      why = "holds the control character 0x" + HexUpper(b, 2) + ", which the frame cannot carry";
      return false;
    }
  }
  std::string refused;
  if (!Cp932FromUtf8Strict(text, out, refused)) {
    why = "holds \"" + Echo(refused) + "\", which the board's code page (CP932) cannot represent";
    return false;
  }
  return true;
}

std::string Echo(const std::string& text, std::size_t limit) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Checked before the next character is read, so a text of exactly `limit` characters comes
    // back whole. The byte count is that of the full text.
    if (characters == limit) return out + "... (" + std::to_string(text.size()) + " bytes)";
    ++characters;
    const std::size_t start = i;
    std::uint32_t c = 0;
    // NextUtf8 leaves i at start on bad bytes but has already moved it past a control character,
    // so only bad bytes need the single step below.
    if (!NextUtf8(text, i, c) || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      // One escape per byte: a C1 character is two.
      if (i == start) ++i;
      for (std::size_t k = start; k < i; ++k) {
        out += "\\x" + HexUpper(static_cast<unsigned char>(text[k]), 2);
      }
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

}  // namespace bytes
