#include "protocol/lcd_text.h"

#include <cstdio>

#include "bytes/hex.h"
#include "bytes/lcd_rom.h"
#include "bytes/utf8.h"

namespace protocol {

namespace {

constexpr unsigned char kVoiced = 0xDE;      // ﾞ
constexpr unsigned char kSemiVoiced = 0xDF;  // ﾟ
constexpr unsigned char kYen = 0x5C;         // the ROM draws the yen sign at the backslash's place

// Full-width katakana U+30A1 to U+30FC as half-width cells: the base in the
// high byte, a voicing mark in the low byte (0 for none); 0 where the
// half-width block has no such letter.
constexpr std::uint16_t K(unsigned base, unsigned mark = 0) { return static_cast<std::uint16_t>(base << 8 | mark); }
constexpr std::uint16_t kKatakana[] = {
    K(0xA7), K(0xB1), K(0xA8), K(0xB2), K(0xA9), K(0xB3), K(0xAA), K(0xB4),           // ァアィイゥウェエ
    K(0xAB), K(0xB5), K(0xB6), K(0xB6, kVoiced), K(0xB7), K(0xB7, kVoiced),          // ォオカガキギ
    K(0xB8), K(0xB8, kVoiced), K(0xB9), K(0xB9, kVoiced), K(0xBA), K(0xBA, kVoiced),  // クグケゲコゴ
    K(0xBB), K(0xBB, kVoiced), K(0xBC), K(0xBC, kVoiced), K(0xBD), K(0xBD, kVoiced),  // サザシジスズ
    K(0xBE), K(0xBE, kVoiced), K(0xBF), K(0xBF, kVoiced), K(0xC0), K(0xC0, kVoiced),  // セゼソゾタダ
    K(0xC1), K(0xC1, kVoiced), K(0xAF), K(0xC2), K(0xC2, kVoiced), K(0xC3),           // チヂッツヅテ
    K(0xC3, kVoiced), K(0xC4), K(0xC4, kVoiced), K(0xC5), K(0xC6), K(0xC7), K(0xC8),  // デトドナニヌネ
    K(0xC9), K(0xCA), K(0xCA, kVoiced), K(0xCA, kSemiVoiced), K(0xCB),                // ノハバパヒ
    K(0xCB, kVoiced), K(0xCB, kSemiVoiced), K(0xCC), K(0xCC, kVoiced), K(0xCC, kSemiVoiced),  // ビピフブプ
    K(0xCD), K(0xCD, kVoiced), K(0xCD, kSemiVoiced), K(0xCE), K(0xCE, kVoiced),               // ヘベペホボ
    K(0xCE, kSemiVoiced), K(0xCF), K(0xD0), K(0xD1), K(0xD2), K(0xD3), K(0xAC), K(0xD4),      // ポマミムメモャヤ
    K(0xAD), K(0xD5), K(0xAE), K(0xD6), K(0xD7), K(0xD8), K(0xD9), K(0xDA), K(0xDB),          // ュユョヨラリルレロ
    0, K(0xDC), 0, 0, K(0xA6), K(0xDD), K(0xB3, kVoiced), 0, 0,                               // ヮワヰヱヲンヴヵヶ
    K(0xDC, kVoiced), 0, 0, K(0xA6, kVoiced), K(0xA5), K(0xB0),                               // ヷヸヹヺ・ー
};
constexpr std::uint32_t kKatakanaFirst = 0x30A1;
static_assert(sizeof kKatakana / sizeof kKatakana[0] == 0x30FC - kKatakanaFirst + 1);

// The cells of one character: up to two bytes; none when the LCD cannot show it.
struct Cells {
  unsigned char first = 0, second = 0;
};

Cells CellsOf(std::uint32_t c) {
  if (const int cell = bytes::LcdRomCell(c); cell >= 0) return {static_cast<unsigned char>(cell)};
  if (c >= 0xFF01 && c <= 0xFF5D) return {static_cast<unsigned char>(c - 0xFF01 + 0x21)};
  if (c >= kKatakanaFirst && c <= 0x30FC) {
    const std::uint16_t k = kKatakana[c - kKatakanaFirst];
    return {static_cast<unsigned char>(k >> 8), static_cast<unsigned char>(k & 0xFF)};
  }
  switch (c) {
    case 0x3000: return {' '};
    case 0x3002: return {0xA1};  // 。
    case 0x300C: return {0xA2};  // 「
    case 0x300D: return {0xA3};  // 」
    case 0x3001: return {0xA4};  // 、
    case 0x309B: case 0x3099: return {kVoiced};
    case 0x309C: case 0x309A: return {kSemiVoiced};
    case 0x00A5: case 0xFFE5: return {kYen};
    default: return {};
  }
}

}  // namespace

std::string LcdCells::Refusal() const {
  if (notUtf8) {
    return "byte " + std::to_string(position) + " (0x" + bytes::HexUpper(codePoint, 2) + ") is not UTF-8";
  }
  const std::string code = "U+" + bytes::HexUpper(codePoint, 4);
  // Control characters and the invisible ones are named by their code alone.
  const bool printable = codePoint >= 0x20 && codePoint != 0x7F && !(codePoint >= 0x80 && codePoint < 0xA0);
  return "character " + std::to_string(position) + ", " + code +
         (printable ? " \"" + bytes::EncodeUtf8(codePoint) + "\"" : std::string()) + ", is not on the LCD";
}

LcdCells LcdCellsFromUtf8(std::string_view utf8) {
  LcdCells result;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    ++characters;
    std::uint32_t c = 0;
    if (!bytes::NextUtf8(utf8, i, c)) {
      result.notUtf8 = true;
      result.position = i + 1;
      result.codePoint = static_cast<unsigned char>(utf8[i]);
      result.cells.clear();
      return result;
    }
    const Cells cells = CellsOf(c);
    if (!cells.first) {
      result.position = characters;
      result.codePoint = c;
      result.cells.clear();
      return result;
    }
    result.cells += static_cast<char>(cells.first);
    if (cells.second) result.cells += static_cast<char>(cells.second);
  }
  result.ok = true;
  return result;
}

std::string Utf8FromLcdCells(std::string_view cells) {
  std::string text;
  for (const char cell : cells) {
    const auto b = static_cast<unsigned char>(cell);
    if (const char32_t c = bytes::LcdRomCharacter(b)) {
      text += bytes::EncodeUtf8(c);
    } else {
      text += "\\x" + bytes::HexUpper(b, 2);
    }
  }
  return text;
}

}  // namespace protocol
