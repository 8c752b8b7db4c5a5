// The character ROM of the board's LCD: which character each byte draws.
// It draws ASCII 0x20-0x7D and the half-width katakana 0xA1-0xDF of the
// board's code page (U+FF61-U+FF9F); every other byte draws nothing the ROM
// defines. One byte is one cell. Pure.
#pragma once

#include <string>
#include <string_view>

namespace bytes {

// The character the ROM draws for `cell`, or 0 when it draws none.
char32_t LcdRomCharacter(unsigned char cell);
// The byte that draws `c`, or -1 when the ROM cannot draw it.
int LcdRomCell(char32_t c);

// The cells as UTF-8, one character per cell so that columns line up: a
// cell the ROM does not draw as a middle dot.
std::string LcdCellsText(std::string_view cells);

}  // namespace bytes
