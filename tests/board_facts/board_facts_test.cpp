/*
 * Pins down the tables of facts about the board: error codes, modes, commands, field kinds and
 * result kinds. The tests call the lookup functions with known rows and near misses, and read
 * written values back to show that the two directions agree. Some facts are checked with
 * static_assert, so a wrong table entry there stops the build instead of failing a test. No board
 * is used, and the tests share no state, so their order does not matter.
 */
#include "board_facts/board_facts.h"
#include "board_facts/commands.h"

#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

namespace {

// The digits are hexadecimal: code 10 is written ER0A, while ER10 is code 16. A mix-up with
// decimal would pass for 1 to 9 and show first at 10.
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
    // The carriage return stands for the end of a reply as it arrives; reading must accept it,
    // though ErrorText does not write it.
    EXPECT_EQ(board_facts::ErrorCodeOf(board_facts::ErrorText(code) + "\r"), code) << "written, then read back: " << code;
  }
  EXPECT_EQ(board_facts::ErrorCodeOf("ER1f"), 0x1F) << "either case, as the board reads fields";
}

// The letters ER must be upper case and come first, unlike the hex digits after them, which may be
// in either case. An ordinary reply such as PI00FE must give no code, or a good answer would be
// taken for a refusal.
TEST(BoardErrors, OnlyErAndTwoHexDigitsIsARefusal) {
  for (const char* text : {"", "E", "ER", "ER0", "ER0G", "ERx1", "er01", "EX01", " ER01", "PI00FE\r"}) {
    EXPECT_EQ(board_facts::ErrorCodeOf(text), std::nullopt) << '"' << text << '"';
  }
}

// Reading a code and knowing it are separate: ER09 reads as 9, yet a code outside 1 to 5 has no
// row, so callers must be ready for a null pointer.
TEST(BoardErrors, TheBoardsOwnCodesAreKnownAndNoOthers) {
  for (int code = 1; code <= 5; ++code) {
    const auto* error = board_facts::FindBoardError(code);
    // ASSERT, not EXPECT: the lines below go through the pointer, so the test has to stop here
    // when it is null.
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
  // The whole name has to match: a shortened one, a longer one or one with a trailing space gives
  // no mode, and neither does the mode's number written as text.
  for (const Case& c : {Case{"pio", 0}, Case{"ADC", 1}, Case{"Stn", 2}, Case{"adc", 1}, Case{"", std::nullopt},
                        Case{"ad", std::nullopt}, Case{"adcx", std::nullopt}, Case{"pio ", std::nullopt},
                        Case{"0", std::nullopt}}) {
    EXPECT_EQ(board_facts::ModeNumber(c.name), c.mode) << '"' << c.name << '"';
  }
  for (int mode = 0; mode < board_facts::kModeCount; ++mode) {
    EXPECT_EQ(board_facts::ModeNumber(board_facts::ModeName(mode)), mode) << "named, then read back";
  }
  // One step outside the range on either side gives null, not a neighbouring mode's name.
  for (const int mode : {-1, board_facts::kModeCount}) EXPECT_EQ(board_facts::ModeName(mode), nullptr) << mode;
}

// The first two characters decide and whatever follows is ignored, so a whole frame can be passed
// in. Case counts here, and a leading space or a lone letter finds nothing.
TEST(BoardCommands, RowsAreFoundByTheCodeThatBeginsAFrame) {
  EXPECT_STREQ(board_facts::FindCommand("PI01")->code, "PI");
  EXPECT_STREQ(board_facts::FindCommand("LD000003abc")->code, "LD");
  for (const char* text : {"", "P", "pi01", "XX01", " PI01"}) {
    EXPECT_EQ(board_facts::FindCommand(text), nullptr) << '"' << text << '"';
  }
  // The lengths include the code itself: AD, two digits of channel and four of value make 2 + 2 +
  // 4 = 8.
  static_assert(board_facts::Command("AD").ReplyLength() == 8, "ADcc and four digits");
  // In LD000003abc the echo is the first eight characters, LD000003: the code and three fields of
  // two digits. The text abc, whose length the 03 gives, is left out.
  static_assert(board_facts::Command("LD").EchoLength() == 8, "LD echoes line, column and length, not the text");
}

// What messages and help texts say no-reply mode leaves unanswered: the rows
// so marked, as a list a person reads.
TEST(BoardCommands, TheCodesLeftUnansweredInNoReplyModeReadAsAList) {
  // The wording is compared exactly, commas and "and" included, because the list is put into
  // sentences. Marking another row as unanswered changes this text.
  EXPECT_EQ(board_facts::UnansweredInNoReplyCodes(), "PD, PO, MD and LD");
}

// What the front ends read of each kind of field: one row per kind, whose
// count of values is the range the board model checks.
TEST(BoardCommands, EachFieldKindHasOneRowAndItsValuesAreWhatTheBoardAccepts) {
  using board_facts::FieldKind;
  for (const FieldKind kind : {FieldKind::Port, FieldKind::Byte, FieldKind::ModeByte, FieldKind::Channel,
                               FieldKind::Line, FieldKind::Column, FieldKind::TextLength}) {
    const auto rows = std::count_if(std::begin(board_facts::kFieldKinds), std::end(board_facts::kFieldKinds),
                                    [kind](const board_facts::FieldKindFacts& facts) { return facts.kind == kind; });
    EXPECT_EQ(rows, 1) << static_cast<int>(kind);
    const board_facts::FieldKindFacts& facts = board_facts::FieldKindOf(kind);
    EXPECT_EQ(facts.kind, kind);
    // These two kinds are held to the single-row check above but not to the range check below.
    if (kind == FieldKind::ModeByte || kind == FieldKind::TextLength) continue;
    // `values` is a count starting from zero, so the last value accepted is one less. For a
    // channel, 0-7 means a count of 8: 7 is accepted and 8 refused.
    EXPECT_TRUE(board_facts::FieldAccepts(kind, facts.values - 1)) << facts.name;
    EXPECT_FALSE(board_facts::FieldAccepts(kind, facts.values)) << facts.name;
  }
  struct Case {
    FieldKind kind;
    const char* choices;
  };
  // The text length has no choices to show, since it follows from the text and is not given by a
  // person.
  for (const Case& c : {Case{FieldKind::Port, "A, B or C"}, Case{FieldKind::Byte, "00-FF"},
                        Case{FieldKind::Channel, "0-7"}, Case{FieldKind::Line, "0-3"}, Case{FieldKind::Column, "0-19"},
                        Case{FieldKind::ModeByte, "pio, adc or stn"}, Case{FieldKind::TextLength, ""}}) {
    EXPECT_EQ(board_facts::FieldChoices(c.kind), c.choices) << board_facts::FieldKindOf(c.kind).name;
  }
}

// The tool makes a subcommand and Python a method of a row by its tool name:
// two rows of one name would hide one of them.
TEST(BoardCommands, EveryRowHasAToolNameOfItsOwnAndCountsTheFieldsAPersonGives) {
  std::set<std::string> names;
  for (const board_facts::CommandFacts& command : board_facts::kCommands) {
    // Building a std::string from a null pointer is undefined, so a row without a name must end
    // the test before the next line.
    ASSERT_NE(command.toolName, nullptr) << command.code;
    EXPECT_FALSE(std::string(command.toolName).empty()) << command.code;
    // insert reports false in `second` when the name is already in the set, which is how a repeat
    // is caught.
    EXPECT_TRUE(names.insert(command.toolName).second) << command.toolName << " names two rows";
  }
  static_assert(board_facts::Command("LD").ArgumentCount() == 2, "line and column; the length is the text's");
  static_assert(board_facts::Command("PD").ArgumentCount() == 2);
  static_assert(board_facts::Command("MD").ArgumentCount() == 1);
}

// What a reply's value is, by its row's result kind: the front ends check a
// value against its kind's maximum and say what a reply lacks by its name.
TEST(BoardCommands, EachResultKindHasOneRowAndTheRowsValuesFollowIt) {
  using board_facts::ResultKind;
  for (const ResultKind kind : {ResultKind::None, ResultKind::PortLevels, ResultKind::AdSample, ResultKind::Text}) {
    // Counting the rows finds a repeated kind as well as a missing one; a lookup alone would
    // return one row and hide the repeat.
    const auto rows = std::count_if(std::begin(board_facts::kResultKinds), std::end(board_facts::kResultKinds),
                                    [kind](const board_facts::ResultKindFacts& facts) { return facts.kind == kind; });
    EXPECT_EQ(rows, 1) << static_cast<int>(kind);
    EXPECT_EQ(board_facts::ResultKindOf(kind).kind, kind);
  }
  EXPECT_EQ(board_facts::ResultKindOf(ResultKind::AdSample).maximum, board_facts::kAdMaximum);
  EXPECT_EQ(board_facts::Command("PI").result, ResultKind::PortLevels);
  // Addresses are compared, so both lookups must lead to the same row of the table, not merely to
  // rows with equal contents.
  EXPECT_EQ(board_facts::FindToolCommand("dir"), &board_facts::Command("PD"));
  EXPECT_EQ(board_facts::FindToolCommand("direction"), nullptr) << "the Python name is not the tool's";
  // LD's text starts at its line and column.
  EXPECT_EQ(board_facts::TextStartCell(board_facts::Command("LD"), std::array{2, 5}), 45);
  // PD carries no text, so the answer is 0 whatever its arguments; the same sum would have given 1
  // * 20 + 255 = 275.
  EXPECT_EQ(board_facts::TextStartCell(board_facts::Command("PD"), std::array{1, 0xFF}), 0);
  // Two rows of one code are refused when the table compiles.
  constexpr board_facts::CommandFacts kTwice[] = {board_facts::Command("PI"), board_facts::Command("PI")};
  // Both rows are copies of one taken from the real table, so the repetition is the one thing that
  // can make them unsound.
  static_assert(!board_facts::RowsAreSound(kTwice));
}

}  // namespace
