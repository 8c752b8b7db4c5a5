#include "board_facts/board_facts.h"

#include <gtest/gtest.h>

namespace {

TEST(BoardErrors, CodesAreWrittenAndReadAsTwoHexDigits) {
  struct Case {
    int code;
    const char* text;
  };
  for (const Case& c : {Case{1, "ER01"}, Case{5, "ER05"}, Case{9, "ER09"}, Case{10, "ER0A"}, Case{16, "ER10"},
                        Case{0x1F, "ER1F"}, Case{0x99, "ER99"}, Case{255, "ERFF"}}) {
    EXPECT_EQ(board_facts::ErrorText(c.code), c.text) << c.code;
    EXPECT_EQ(board_facts::ErrorCodeOf(c.text), c.code) << c.text;
  }
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(board_facts::ErrorCodeOf(board_facts::ErrorText(code) + "\r"), code) << "written, then read back: " << code;
  }
  EXPECT_EQ(board_facts::ErrorCodeOf("ER1f"), 0x1F) << "either case, as the board reads fields";
}

TEST(BoardErrors, OnlyErAndTwoHexDigitsIsARefusal) {
  for (const char* text : {"", "E", "ER", "ER0", "ER0G", "ERx1", "er01", "EX01", " ER01", "PI00FE\r"}) {
    EXPECT_EQ(board_facts::ErrorCodeOf(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(BoardErrors, TheBoardsOwnCodesAreKnownAndNoOthers) {
  for (int code = 1; code <= 5; ++code) {
    const auto* error = board_facts::FindBoardError(code);
    ASSERT_NE(error, nullptr) << code;
    EXPECT_EQ(error->code, code);
    EXPECT_NE(std::string(error->meaning), "");
    EXPECT_NE(std::string(error->caption), "");
  }
  EXPECT_STREQ(board_facts::FindBoardError(board_facts::kChecksum)->meaning, "checksum wrong or missing");
  EXPECT_STREQ(board_facts::FindBoardError(board_facts::kTooLong)->caption, "フレーム過長");
  for (const int code : {0, 6, 10, 0x10, 255, -1}) EXPECT_EQ(board_facts::FindBoardError(code), nullptr) << code;
}

}  // namespace
