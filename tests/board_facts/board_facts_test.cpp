#include "board_facts/board_facts.h"
#include "board_facts/commands.h"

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

TEST(BoardModes, NamesReadInEitherCaseAndWrittenUpperCase) {
  struct Case {
    const char* name;
    std::optional<int> mode;
  };
  for (const Case& c : {Case{"pio", 0}, Case{"ADC", 1}, Case{"Stn", 2}, Case{"adc", 1}, Case{"", std::nullopt},
                        Case{"ad", std::nullopt}, Case{"adcx", std::nullopt}, Case{"pio ", std::nullopt},
                        Case{"0", std::nullopt}}) {
    EXPECT_EQ(board_facts::ModeNumber(c.name), c.mode) << '"' << c.name << '"';
  }
  for (int mode = 0; mode < board_facts::kModeCount; ++mode) {
    EXPECT_EQ(board_facts::ModeNumber(board_facts::ModeName(mode)), mode) << "named, then read back";
  }
  for (const int mode : {-1, board_facts::kModeCount}) EXPECT_EQ(board_facts::ModeName(mode), nullptr) << mode;
}

TEST(BoardCommands, RowsAreFoundByTheCodeThatBeginsAFrame) {
  EXPECT_STREQ(board_facts::FindCommand("PI01")->code, "PI");
  EXPECT_STREQ(board_facts::FindCommand("LD000003abc")->code, "LD");
  for (const char* text : {"", "P", "pi01", "XX01", " PI01"}) {
    EXPECT_EQ(board_facts::FindCommand(text), nullptr) << '"' << text << '"';
  }
  static_assert(board_facts::Command("AD").ReplyLength() == 8, "ADcc and four digits");
  static_assert(board_facts::Command("LD").EchoLength() == 8, "LD echoes line, column and length, not the text");
}

// What messages and help texts say no-reply mode leaves unanswered: the rows
// so marked, as a list a person reads.
TEST(BoardCommands, TheCodesLeftUnansweredInNoReplyModeReadAsAList) {
  EXPECT_EQ(board_facts::UnansweredInNoReplyCodes(), "PD, PO, MD and LD");
}

}  // namespace
