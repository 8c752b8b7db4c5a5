// The shared command texts and reply fields.
#include <gtest/gtest.h>

#include "protocol/commands.h"

#include <array>

namespace {

TEST(Commands, TextsOfTheSixCommands) {
  struct Case {
    CString text, expected;
  };
  // Port bytes are typed as text: they are upper-cased and cut to their last two digits, so "abc"
  // gives BC, while LCD text keeps its case.
  for (const Case& c : {
           // The first flag adds 0x80 and the second 0x40 to the mode number: 1 with the first is
           // 0x81, 2 with both is 0xC2.
           Case{protocol::ModeCommand(protocol::ModeByte(1, true, false)), "MD81"},
           Case{protocol::ModeCommand(protocol::ModeByte(2, true, true)), "MDC2"},
           Case{protocol::PortDirectionCommand(1, "f"), "PD010F"},
           Case{protocol::PortDirectionCommand(2, "abc"), "PD02BC"},
           Case{protocol::PortOutputCommand(0, "5a"), "PO005A"},
           Case{protocol::PortOutputCommand(0, "7"), "PO007"},  // no padding: the board refuses it
           Case{protocol::PortInputCommand(2), "PI02"},
           Case{protocol::AdCommand(7), "AD07"},
           Case{protocol::LcdCommand(45, "ab"), "LD020502ab"},
           Case{protocol::LcdCommand(-1, ""), "LD00FFFFFFFF00"},  // C division, as typed
       }) {
    EXPECT_EQ(c.text, c.expected);
  }
}

// A row the shipped table does not have: its text and value come from the row alone.
constexpr board_facts::CommandFacts kPwm{.code = "PW", .toolName = "pwm", .pythonName = "pwm",
                                         .name = "set a port's PWM duty",
                                         .fieldKinds = {board_facts::FieldKind::Port, board_facts::FieldKind::Byte},
                                         .fieldCount = 2, .flags = board_facts::kUnansweredInNoReply,
                                         .result = board_facts::ResultKind::Text, .valueLength = 3};
// Sets neither a result kind nor a value length, so a reply to this row is complete once the echo
// has come.
constexpr board_facts::CommandFacts kBanner{
    .code = "BN", .toolName = "banner", .pythonName = "banner", .name = "show a banner",
    .fieldKinds = {board_facts::FieldKind::Line, board_facts::FieldKind::TextLength}, .fieldCount = 2,
    .flags = board_facts::kTakesText | board_facts::kUnansweredInNoReply};

TEST(Commands, AnyRowsTextIsItsCodeItsFieldsInHexAndItsText) {
  // Each field takes two upper-case hex digits, padded with a zero: 0x8a becomes 8A, and 7 in the
  // next case becomes 07.
  EXPECT_EQ(protocol::CommandText(kPwm, std::array{1, 0x8a}), "PW018A");
  EXPECT_EQ(protocol::CommandText(kPwm, std::array{2, 7}), "PW0207");
  EXPECT_EQ(protocol::CommandText(kPwm, std::array{0, 0}, "ignored"), "PW0000") << "a row without text takes none";
  // The text length is a field like the others: the caller passes the 2 that matches "Hi".
  EXPECT_EQ(protocol::CommandText(kBanner, std::array{3, 2}, "Hi"), "BN0302Hi");
  // The named builders are the rows' texts.
  EXPECT_EQ(protocol::CommandText(board_facts::Command("PD"), std::array{1, 0xF0}),
            protocol::PortDirectionCommand(1, "f0"));
  EXPECT_EQ(protocol::CommandText(board_facts::Command("LD"), std::array{2, 5, 2}, "ab"), protocol::LcdCommand(45, "ab"));
}

TEST(Commands, AnyRowsValueIsTheReplysCharactersAfterTheEcho) {
  // The echo is the two-letter code plus two digits for each field, here 6 characters; the 3 after
  // it are the value, and the carriage return is not part of it.
  EXPECT_EQ(protocol::CommandValue(kPwm, "PW018A3C7\r"), "3C7");
  EXPECT_EQ(protocol::CommandValue(kPwm, "PW018A3C7"), "3C7");
  EXPECT_EQ(protocol::CommandValue(kPwm, "PW018A3C"), std::nullopt) << "one character short";
  // An empty value still counts as success, unlike the nullopt of a reply cut short.
  EXPECT_EQ(protocol::CommandValue(kBanner, "BN0302\r"), "") << "a row without a value";
  EXPECT_EQ(protocol::CommandValue(board_facts::Command("AD"), "AD0303FF\r"), "03FF");
}

TEST(Commands, ValueFieldsOfTheReadingReplies) {
  CString port = "kept";
  // Four characters of echo and two of value are needed; with five the call fails and must leave
  // the output untouched.
  EXPECT_FALSE(protocol::PortValueField("PI00F", port));
  EXPECT_EQ(port, "kept");
  EXPECT_TRUE(protocol::PortValueField("PI00FE\r", port));
  EXPECT_EQ(port, "FE");

  // No reply here decodes to -7, so finding it afterwards proves that a failed call wrote nothing.
  int value = -7;
  EXPECT_FALSE(protocol::AdValueField("AD0003F", value)) << "seven bytes are too short";
  EXPECT_FALSE(protocol::AdValueField("AD03zzzz", value)) << "no digit";
  EXPECT_EQ(value, -7);
  EXPECT_TRUE(protocol::AdValueField("AD0303FF\r", value));
  EXPECT_EQ(value, 1023);
  EXPECT_TRUE(protocol::AdValueField("AD0312zz", value)) << "digits up to the first other character";
  EXPECT_EQ(value, 0x12);
}

// A refusal is upper-case ER and two hex digits, with or without the carriage return. A code
// without a known meaning is still an error, so callers get its number and a general sentence.
TEST(Commands, BoardErrorsAreDecoded) {
  const auto checksum = protocol::ParseBoardError("ER02\r");
  ASSERT_TRUE(checksum);
  EXPECT_EQ(checksum->code, 2);
  EXPECT_STREQ(checksum->meaning, "checksum wrong or missing");
  ASSERT_TRUE(protocol::ParseBoardError("ER05"));
  EXPECT_STREQ(protocol::ParseBoardError("ER09")->meaning, "an error this tool does not know");
  EXPECT_EQ(protocol::ParseBoardError("ER0A\r")->code, 10) << "hex, as the board writes it";
  EXPECT_EQ(protocol::ParseBoardError("ER10")->code, 16);
  for (const char* notAnError : {"", "ER", "ER0", "ERxx\r", "PI00FE\r", "er01"}) {
    EXPECT_FALSE(protocol::ParseBoardError(notAnError)) << notAnError;
  }
}

}  // namespace
