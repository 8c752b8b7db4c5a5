/*
 * Checks decimal parsing into an int: leading blanks are skipped, digits are read up to the first
 * other character, and text without digits or out of range is refused.
 */
#include <gtest/gtest.h>

#include "platform/integer_text.h"

TEST(ParseDecimalInteger, ReadsLikeTheStandardDecimalConversion) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // The lowest int is written as a subtraction because 2147483648 itself does not fit an int.
  const Case cases[] = {
      {"25", true, 25},          {"  25  ", true, 25},       {"-3", true, -3},       {"+4", true, 4},
      {"7x", true, 7},           {"12abc", true, 12},        {"\t\n 9", true, 9},    {"x7", false, 0},
      {"", false, 0},            {"   ", false, 0},          {"-", false, 0},        {"- 1", false, 0},
      {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},  {"99999999999", false, 0},  {"-2147483649", false, 0},
      {"00000000000000000000000000042", true, 42},
  };
  for (const Case& c : cases) {
    int value = 123;
    EXPECT_EQ(platform::ParseDecimalInteger(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ParseDecimalInteger, OnlyTheFirstSixtyThreeCharactersCount) {
  int value = 0;
  // After 63 blanks the digit is the 64th character and is cut off; after 62 it is the last one
  // read.
  EXPECT_FALSE(platform::ParseDecimalInteger(std::string(63, ' ') + "5", value));
  EXPECT_TRUE(platform::ParseDecimalInteger(std::string(62, ' ') + "5", value));
  EXPECT_EQ(value, 5);
}
