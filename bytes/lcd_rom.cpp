/*
 * Maps LCD cell bytes to Unicode characters and back by two ranges, which LcdRomCharacter and
 * LcdRomCell must keep identical.
 */
#include "bytes/lcd_rom.h"

#include "bytes/utf8.h"

namespace bytes {

namespace {
constexpr char32_t kHalfWidthFirst = 0xFF61;  // drawn by cell 0xA1
constexpr char32_t kMiddleDot = 0x00B7;
}  // namespace

char32_t LcdRomCharacter(unsigned char cell) {
  if (cell >= 0x20 && cell <= 0x7D) return cell;
  // Both ranges run in the same order, so an offset is enough: 0xB1 gives 0xFF61 + 0x10 = 0xFF71.
  if (cell >= 0xA1 && cell <= 0xDF) return kHalfWidthFirst + (cell - 0xA1);
  return 0;
}

int LcdRomCell(char32_t c) {
  if (c >= 0x20 && c <= 0x7D) return static_cast<int>(c);
  if (c >= kHalfWidthFirst && c <= kHalfWidthFirst + (0xDF - 0xA1)) return static_cast<int>(c - kHalfWidthFirst + 0xA1);
  return -1;
}

std::string LcdCellsText(std::string_view cells) {
  std::string out;
  for (const char cell : cells) {
    const char32_t c = LcdRomCharacter(static_cast<unsigned char>(cell));
    // 0 can stand for "not drawn" because no cell maps to character 0.
    out += EncodeUtf8(c ? c : kMiddleDot);
  }
  return out;
}

}  // namespace bytes
