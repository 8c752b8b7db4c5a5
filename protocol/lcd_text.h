// Text for the board's LCD: what a person types (UTF-8) turned into the
// bytes the LCD's character ROM shows, one byte per cell. Pure, no I/O, no
// locale: the same text gives the same cells in every program and binding.
//
// The ROM shows ASCII 0x20-0x7D and the half-width katakana 0xA1-0xDF of
// the board's code page. Taken as they are: printable ASCII except '~'
// (0x7E, not in the ROM) and half-width katakana (U+FF61-U+FF9F). Converted
// to the half-width form a Japanese reader means:
//   - full-width ASCII U+FF01-U+FF5D and the ideographic space U+3000;
//   - full-width katakana, a voiced or semi-voiced one as two cells, the
//     base and the mark (ガ -> ｶﾞ, パ -> ﾊﾟ, ヴ -> ｳﾞ), and the marks alone
//     (U+309B/U+309C and the combining U+3099/U+309A);
//   - the punctuation of the half-width block: 。「」、・ー;
//   - the yen sign (U+00A5, U+FFE5) as 0x5C, where the ROM draws it.
// Everything else is refused: kanji, hiragana, '~', control characters,
// katakana without a half-width form (ヮ ヰ ヱ ヵ ヶ), emoji, and bytes that
// are not UTF-8. Nothing is converted when any character is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace protocol {

struct LcdCells {
  bool ok = false;
  std::string cells;  // when ok: one byte per LCD cell
  // When not ok, the first character refused:
  std::size_t position = 0;   // 1-based, counting characters of the text (bytes once it stops being UTF-8)
  bool notUtf8 = false;       // the text stops being UTF-8 there
  std::uint32_t codePoint = 0;  // the refused character, or the offending byte when notUtf8
  // "character 5, U+6F22 \"漢\", is not on the LCD" and the like: names the
  // character without ever repeating a control character.
  std::string Refusal() const;
};

LcdCells LcdCellsFromUtf8(std::string_view utf8);

// The cells read back as UTF-8, as the code page decodes them (0x5C as the
// backslash, 0xA1-0xDF as half-width katakana); a byte the ROM does not
// show as \xNN.
std::string Utf8FromLcdCells(std::string_view cells);

}  // namespace protocol
