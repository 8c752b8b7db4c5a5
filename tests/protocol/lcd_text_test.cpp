/*
 * Checks the conversion between UTF-8 text and the LCD's character cells, one byte a cell. One
 * table holds texts that convert, each also taken back to UTF-8 and converted again; the other
 * holds texts that are refused, with the place, the code and the wording of the refusal. A text
 * converts as a whole or not at all, so a refused one must leave no cells.
 */
#include "protocol/lcd_text.h"

#include <gtest/gtest.h>

namespace {

struct Shown {
  const char* name;
  const char* text;  // UTF-8
  std::string cells;
};

class LcdTextShown : public ::testing::TestWithParam<Shown> {};

TEST_P(LcdTextShown, BecomesTheCellsTheRomShows) {
  const auto result = protocol::LcdCellsFromUtf8(GetParam().text);
  ASSERT_TRUE(result.ok) << result.Refusal();
  // Cells are compared, not texts, because the way back is not exact: full-width テスト returns as
  // half-width ﾃｽﾄ, which still gives C3 BD C4.
  EXPECT_EQ(result.cells, GetParam().cells);
  // Read back, the cells are half-width text that converts to the same cells.
  EXPECT_EQ(protocol::LcdCellsFromUtf8(protocol::Utf8FromLcdCells(result.cells)).cells, result.cells);
}

TEST(LcdTextReadBack, HalfWidthKatakanaAndBytesOutsideTheRom) {
  EXPECT_EQ(protocol::Utf8FromLcdCells("\xB6\xDE OK"), "ｶﾞ OK");
  // Bytes with no character to show come back as a visible \xNN escape, so an ESC byte is not
  // passed on raw.
  EXPECT_EQ(protocol::Utf8FromLcdCells("a\x7E\x1B\xE0"), "a\\x7E\\x1B\\xE0");
}

// Half-width U+FF61 to U+FF9F map in order to A1 to DF. A voiced letter needs two cells, the plain
// letter and its mark: ガ becomes B6 DE. In the last case the literal is split before "1", or the
// compiler would read the digit as part of the \xDE escape.
INSTANTIATE_TEST_SUITE_P(
    Conversions, LcdTextShown,
    ::testing::Values(
        Shown{"PrintableAsciiAsItIs", " !09AZaz}|{`_^\\", " !09AZaz}|{`_^\\"},
        Shown{"Empty", "", ""},
        Shown{"HalfWidthKatakanaToItsByte", "ｱｲｳﾝﾞﾟ｡｢｣､･ｰ", "\xB1\xB2\xB3\xDD\xDE\xDF\xA1\xA2\xA3\xA4\xA5\xB0"},
        Shown{"HalfWidthBlockEnds", "\uFF61\uFF9F", "\xA1\xDF"},
        Shown{"FullWidthKatakana", "テスト", "\xC3\xBD\xC4"},
        Shown{"VoicedSplitsIntoTwoCells", "ガギグゲゴヴ", "\xB6\xDE\xB7\xDE\xB8\xDE\xB9\xDE\xBA\xDE\xB3\xDE"},
        Shown{"SemiVoicedSplitsIntoTwoCells", "パピプペポ", "\xCA\xDF\xCB\xDF\xCC\xDF\xCD\xDF\xCE\xDF"},
        Shown{"SmallLetters", "ァィゥェォッャュョ", "\xA7\xA8\xA9\xAA\xAB\xAF\xAC\xAD\xAE"},
        Shown{"WoNAndTheRareVoiced", "ヲンワヷヺ", "\xA6\xDD\xDC\xDC\xDE\xA6\xDE"},
        Shown{"LongVowelAndMiddleDot", "ー・", "\xB0\xA5"},
        Shown{"JapanesePunctuation", "「。、」", "\xA2\xA1\xA4\xA3"},
        Shown{"MarksAloneAndCombining", "゛゜\u3099\u309A", "\xDE\xDF\xDE\xDF"},
        Shown{"DecomposedVoicedLetter", "カ\u3099", "\xB6\xDE"},
        Shown{"FullWidthAscii", "ＡＢＣ１２３！＝｝", "ABC123!=}"},
        Shown{"IdeographicSpace", "ア\u3000イ", "\xB1 \xB2"},
        Shown{"YenSigns", "¥￥", "\\\\"},
        Shown{"Mixed", "ﾃｽﾄ OK ガ1", "\xC3\xBD\xC4 OK \xB6\xDE" "1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::string text;
  // Counted from 1, in characters for a character that cannot be shown but in bytes for malformed
  // UTF-8: in CutSequence テ fills bytes 1 to 3, so the bad byte is number 4.
  std::size_t position;
  // For malformed UTF-8 this is the offending lead byte, as no code point could be decoded.
  std::uint32_t codePoint;
  const char* refusal;  // expected within Refusal()
};

class LcdTextRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(LcdTextRefused, NamesTheFirstCharacterThatCannotBeShown) {
  const Refused& c = GetParam();
  const auto result = protocol::LcdCellsFromUtf8(c.text);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.cells, "") << "nothing half-converted";
  EXPECT_EQ(result.position, c.position);
  EXPECT_EQ(result.codePoint, c.codePoint);
  EXPECT_NE(result.Refusal().find(c.refusal), std::string::npos) << result.Refusal();
  for (const char byte : result.Refusal()) {
    // The cast matters where char is signed: the bytes of a quoted 漢 would be negative there and
    // count as below 0x20.
    EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) << "a control byte reaches the terminal";
  }
}

// Printable characters are quoted in the refusal, control characters only numbered. For U+009B the
// expected wording has to prove this, since its UTF-8 bytes C2 9B pass the control byte check
// above.
INSTANTIATE_TEST_SUITE_P(
    Refusals, LcdTextRefused,
    ::testing::Values(
        Refused{"Kanji", "テスト 漢字", 5, 0x6F22, "character 5, U+6F22 \"漢\", is not on the LCD"},
        Refused{"Hiragana", "あ", 1, 0x3042, "U+3042 \"あ\""},
        Refused{"Tilde", "a~b", 2, 0x7E, "character 2, U+007E \"~\""},
        Refused{"FullWidthTilde", "\uFF5E", 1, 0xFF5E, "U+FF5E"},
        Refused{"Delete", "a\x7F", 2, 0x7F, "character 2, U+007F, is not"},
        Refused{"EscapeNeverRepeated", "ab\x1b[2J", 3, 0x1B, "character 3, U+001B, is not"},
        Refused{"CarriageReturnWouldCutTheFrame", "a\r", 2, 0x0D, "U+000D"},
        Refused{"C1Control", "\xC2\x9B", 1, 0x9B, "character 1, U+009B, is not"},
        Refused{"Emoji", "OK \xF0\x9F\x98\x80", 4, 0x1F600, "U+1F600"},
        Refused{"SmallWaHasNoHalfWidthForm", "ヮ", 1, 0x30EE, "U+30EE"},
        Refused{"SmallKeHasNoHalfWidthForm", "ヶ", 1, 0x30F6, "U+30F6"},
        Refused{"LatinAccent", "caf\xC3\xA9", 4, 0xE9, "U+00E9"},
        Refused{"InvalidByteNamedByItsOffset", "ab\xFF", 3, 0xFF, "byte 3 (0xFF) is not UTF-8"},
        Refused{"CutSequence", "テ\xE3\x82", 4, 0xE3, "byte 4 (0xE3)"},
        Refused{"OverlongSlash", "\xC0\xAF", 1, 0xC0, "not UTF-8"},
        Refused{"Surrogate", "\xED\xA0\x80", 1, 0xED, "not UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
