#include "protocol/command_text.h"

#include <gtest/gtest.h>

namespace {

TEST(UpperAscii, ChangesOnlyLettersAToZ) {
  EXPECT_EQ(protocol::UpperAscii("ab"), "AB");
  EXPECT_EQ(protocol::UpperAscii("f1z-"), "F1Z-");
  // Half-width katakana (one byte each) stays.
  EXPECT_EQ(protocol::UpperAscii("\xB1\xB2"), "\xB1\xB2");
}

TEST(UpperAscii, LeavesTrailBytesOfDoubleByteCharactersAlone) {
  // "ャ" is 83 62 in the code page: its trail byte is the letter 'b'.
  EXPECT_EQ(protocol::UpperAscii("\x83\x62x"), "\x83\x62X");
}

TEST(ParseHexValue, ReadsLikeTheStandardHexConversion) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  const Case cases[] = {
      {"03FF", true, 1023}, {"0100", true, 256}, {" 3FF", true, 1023}, {"FFFF", true, 65535},
      {"3F G", true, 63},   {"0x1A", true, 26},  {"-001", true, -1},   {"GHIJ", false, 0},
      {"    ", false, 0},   {"ff00", true, 0xFF00},
  };
  for (const Case& c : cases) {
    int value = -7;
    EXPECT_EQ(protocol::ParseHexValue(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : -7) << c.text;
  }
}

}  // namespace
