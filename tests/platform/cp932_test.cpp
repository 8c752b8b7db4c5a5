/*
 * Checks conversion between UTF-8 and code page 932 in both directions, including what replaces
 * text that cannot be converted.
 */
#include <gtest/gtest.h>

#include "platform/cp932.h"

TEST(Cp932, EncodesJapaneseAsTheConsolesCodePage) {
  EXPECT_EQ(platform::Cp932FromUtf8("ｱｲ"), "\xB1\xB2");
  EXPECT_EQ(platform::Cp932FromUtf8("あ"), "\x82\xA0");
  EXPECT_EQ(platform::Cp932FromUtf8("終了"), "\x8F\x49\x97\xB9");
  EXPECT_EQ(platform::Cp932FromUtf8("Hello"), "Hello");
}

TEST(Cp932, UnrepresentableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(platform::Cp932FromUtf8("aé€b"), "a??b");
  EXPECT_EQ(platform::Cp932FromUtf8("😀"), "?");
}

TEST(Cp932, DecodesAndMarksInvalidBytes) {
  EXPECT_EQ(platform::Utf8FromCp932("\xB1\xB2"), "ｱｲ");
  EXPECT_EQ(platform::Utf8FromCp932("\x82\xA0"), "あ");
  // Only the byte 85 is replaced; 40 is read again as the character @.
  EXPECT_EQ(platform::Utf8FromCp932("A\x85\x40Z"), "A\xEF\xBF\xBD@Z");
  EXPECT_EQ(platform::Utf8FromCp932("\x82"), "\xEF\xBF\xBD");
}
