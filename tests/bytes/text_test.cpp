/*
 * Checks how raw board bytes are turned into text for people, and the character tables beneath
 * that. EscapedText spells control bytes out, PictureText shows them as one symbol that can be
 * turned back, AsciiColumn and LcdCellsText keep one character per byte. Several tests walk a
 * whole byte range, so a wrong table entry shows up with its byte number.
 */
#include <gtest/gtest.h>

#include <string>

#include "bytes/cp932.h"
#include "bytes/lcd_rom.h"
#include "bytes/readable.h"
#include "bytes/utf8.h"

namespace {

TEST(EscapedText, RepliesAreReadableAndNothingIsHidden) {
  EXPECT_EQ(bytes::EscapedText("PI00FE\r"), "PI00FE\\r");
  // The backslash is doubled too, so an escape such as \x1B cannot be confused with the same four
  // characters in the data.
  EXPECT_EQ(bytes::EscapedText(std::string("A\0\x1B\\", 4)), "A\\x00\\x1B\\\\");
  EXPECT_EQ(bytes::EscapedText("\xB1"), "ｱ");
  EXPECT_EQ(bytes::EscapedText("LD\x82\xA0\n\t\x7F"), "LDあ\\n\\t\\x7F");
  EXPECT_EQ(bytes::EscapedText("\xA0"), "\xEF\xBF\xBD") << "a byte that is not CP932";
}

TEST(PictureText, EveryControlCharacterIsOneVisibleCharacterAndComesBack) {
  EXPECT_EQ(bytes::PictureText("PI01\r"), "PI01↵");
  EXPECT_EQ(bytes::PictureText("LD\xB6\xDE"), "LDｶﾞ") << "half-width katakana from their bytes";
  EXPECT_EQ(bytes::PictureText(std::string("\0\x1B\x7F\n", 4)), "␀␛␡␊");
  EXPECT_EQ(bytes::PictureText("\x82\xA0"), "あ");

  // Stops at 0x7F: from 0x80 up a byte may be half of a CP932 character and has no picture of its
  // own.
  for (int b = 0; b < 0x80; ++b) {
    const bool control = b < 0x20 || b == 0x7F;
    // Built from a count and a character so that byte 0 still gives a string of length one.
    const std::string text = bytes::PictureText(std::string(1, static_cast<char>(b)));
    std::size_t at = 0;
    std::uint32_t shown = 0;
    ASSERT_TRUE(bytes::NextUtf8(text, at, shown)) << b;
    EXPECT_EQ(at, text.size()) << "one character for byte " << b;
    EXPECT_EQ(bytes::IsControlPicture(shown), control) << b;
    // Carriage return is shown as U+21B5, outside the U+2400 block of control pictures, so the way
    // back needs more than subtracting 0x2400. A printable character comes back as itself.
    EXPECT_EQ(bytes::ControlOfPicture(shown), static_cast<char32_t>(b)) << b;
  }
  EXPECT_EQ(bytes::ControlOfPicture(U'あ'), U'あ');
  EXPECT_FALSE(bytes::IsControlPicture(0x2420)) << "the space picture is not one of ours";
  EXPECT_FALSE(bytes::IsControlPicture(0x2422));
}

TEST(AsciiColumn, OneCellPerByteUndecoded) {
  EXPECT_EQ(bytes::AsciiColumn("PD00FF\r\xB1"), "PD00FF..");
  EXPECT_EQ(bytes::AsciiColumn(std::string("~\x7F \0", 4)), "~. .");
}

TEST(LcdRom, DrawsAsciiToBraceAndHalfWidthKatakana) {
  for (int b = 0; b < 0x100; ++b) {
    const auto cell = static_cast<unsigned char>(b);
    const char32_t c = bytes::LcdRomCharacter(cell);
    // '~' (0x7E) is ASCII but not drawn, hence the end at 0x7D.
    const bool drawn = (b >= 0x20 && b <= 0x7D) || (b >= 0xA1 && b <= 0xDF);
    EXPECT_EQ(c != 0, drawn) << b;
    if (drawn) {
      EXPECT_EQ(bytes::LcdRomCell(c), b) << "the ROM read both ways, byte " << b;
      EXPECT_EQ(bytes::EncodeUtf8(c), bytes::Utf8FromCp932(std::string(1, static_cast<char>(b))))
          << "as the code page has byte " << b;
    }
  }
  EXPECT_EQ(bytes::LcdRomCell(U'~'), -1);
  EXPECT_EQ(bytes::LcdRomCell(U'ア'), -1) << "full-width katakana are not in the ROM";
  // U+FFA0 and U+FF60 lie just outside U+FF61 to U+FF9F, the characters of bytes 0xA1 to 0xDF.
  EXPECT_EQ(bytes::LcdRomCell(0xFFA0), -1);
  EXPECT_EQ(bytes::LcdRomCell(0xFF60), -1);
}

TEST(LcdRom, CellsTextKeepsOneCharacterPerCell) {
  EXPECT_EQ(bytes::LcdCellsText("Hi \xB6\xDE"), "Hi ｶﾞ");
  // 0x82 starts a double-byte character in CP932, yet here it is one cell like the others.
  EXPECT_EQ(bytes::LcdCellsText(std::string("~\0\x82", 3)), "···");
}

TEST(Cp932, LeadBytesAreTheFirstHalfOfDoubleByteCharacters) {
  for (int b = 0; b < 0x100; ++b) {
    // The gap from 0xA0 to 0xDF holds the half-width katakana, which are single bytes.
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    EXPECT_EQ(bytes::IsCp932LeadByte(static_cast<unsigned char>(b)), lead) << b;
  }
  // "ッ" (83 62) decodes as one character: its trail byte is not the letter 'b'.
  EXPECT_EQ(bytes::Utf8FromCp932("\x83\x62"), "ッ");
}

TEST(Utf8, FirstInvalidByteOffset) {
  EXPECT_EQ(bytes::FirstInvalidUtf8("plain テスト"), std::nullopt);
  EXPECT_EQ(bytes::FirstInvalidUtf8("ab\xFF"), 2u);
  EXPECT_EQ(bytes::FirstInvalidUtf8("\xE3\x83"), 0u) << "cut short";
  // F4 90 80 80 would be U+110000. The offset is that of the sequence's first byte, not of the
  // byte that breaks it.
  EXPECT_EQ(bytes::FirstInvalidUtf8("x\xF4\x90\x80\x80"), 1u) << "past U+10FFFF";
  EXPECT_EQ(bytes::EncodeUtf8(0x1F600), "\xF0\x9F\x98\x80");
}

}  // namespace
