// quorvel's subcommands made from the board's command rows: a row the
// shipped table does not have becomes a command of scripts and of the
// command line, checked by its fields' kinds.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "board_facts/commands.h"
#include "cli/command.h"
#include "protocol/commands.h"

namespace {

using board_facts::FieldKind;

// Port and Byte each take two hex digits in the frame, so B and 80 give PW0180. Its sixth value,
// false, is the text flag tested further down; only kBanner sets it.
constexpr board_facts::CommandFacts kPwm{"PW", "pwm", "set a port's PWM duty", {FieldKind::Port, FieldKind::Byte}, 2,
                                         false, 0, true, board_facts::kAllModes};
// TextLength counts among the two fields, yet the parser returns only the line number; the length
// is worked out from the text when the frame is built.
constexpr board_facts::CommandFacts kBanner{"BN", "banner", "show a banner on an LCD line",
                                            {FieldKind::Line, FieldKind::TextLength}, 2, true, 0, true,
                                            board_facts::ModeBit(board_facts::Mode::Stn)};
// Two fields of the same kind force the arguments to be told apart: the second one is named HEX2
// in refusals.
constexpr board_facts::CommandFacts kCopy{"CP", "copy", "copy a byte", {FieldKind::Byte, FieldKind::Byte}, 2, false, 0,
                                          true, board_facts::kAllModes};

// The shipped rows and the made-up ones.
const std::vector<board_facts::CommandFacts>& Rows() {
  // Static storage keeps the rows alive after a parser is gone, so a row pointer held in a parsed
  // command can still be read.
  static const std::vector<board_facts::CommandFacts> rows = [] {
    std::vector<board_facts::CommandFacts> all(std::begin(board_facts::kCommands), std::end(board_facts::kCommands));
    // The made-up rows go last, and the command lists expected below keep that order.
    all.insert(all.end(), {kPwm, kBanner, kCopy});
    return all;
  }();
  return rows;
}

// After a refusal the command keeps its default values, because the assignment happens only when
// Parse returns.
struct Parsed {
  cli::Command command;
  std::string error;  // the refusal, as quorvel prints it before exit 2
};

Parsed ParseScriptLine(const std::vector<std::string>& words) {
  cli::ScriptParser parser(false, Rows());
  Parsed parsed;
  try {
    parsed.command = parser.Parse(words);
  } catch (const CLI::ParseError& e) {
    parsed.error = e.what();
  }
  return parsed;
}

TEST(RowCommands, AMadeUpRowIsASubcommandSendingItsFrame) {
  struct Case {
    std::vector<std::string> words;
    const board_facts::CommandFacts* row;
    // Values in the row's order, with ports as numbers from A = 0 and without a text's length.
    std::vector<int> fields;
    CString text;
    // The name plus the port or line, with the port in upper case even when typed as c; plain
    // bytes are left out, so copy stands alone.
    std::string label;
    CString frame;  // what the board client sends (a text's length added)
  };
  for (const Case& c : std::vector<Case>{
           {{"pwm", "B", "80"}, &kPwm, {1, 0x80}, "", "pwm B", "PW0180"},
           {{"pwm", "c", "0x0f"}, &kPwm, {2, 0x0F}, "", "pwm C", "PW020F"},
           {{"banner", "3", "Hi there"}, &kBanner, {3}, "Hi there", "banner 3", "BN0308Hi there"},
           {{"copy", "1", "FE"}, &kCopy, {1, 0xFE}, "", "copy", "CP01FE"},
       }) {
    const Parsed parsed = ParseScriptLine(c.words);
    ASSERT_EQ(parsed.error, "") << c.words[0];
    EXPECT_EQ(parsed.command.verb, cli::Verb::Row);
    ASSERT_NE(parsed.command.row, nullptr) << c.words[0];
    // Rows() holds copies of the constants, so the codes are compared and not the addresses.
    EXPECT_STREQ(parsed.command.row->code, c.row->code);
    EXPECT_EQ(parsed.command.fields, c.fields) << c.words[0];
    EXPECT_EQ(parsed.command.text, c.text);
    EXPECT_EQ(parsed.command.label, c.label);
    std::vector<int> wire = parsed.command.fields;
    // For the banner, {3} becomes {3, 8} because "Hi there" has eight characters, which gives 0308
    // before the text.
    if (c.row->text) wire.push_back(static_cast<int>(parsed.command.text.size()));
    EXPECT_EQ(protocol::CommandText(*c.row, wire, parsed.command.text), c.frame);
  }
}

TEST(RowCommands, BadArgumentsAreRefusedByTheirFieldsKind) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // A port must be a letter although the frame carries a number. The 250-character text fails on
  // the whole frame: 2 for the code, 2 for the line, 2 for the length and 250 make 256.
  for (const Case& c : std::vector<Case>{
           {{"pwm", "D", "80"}, "PORT: 'D' is not a port (A, B or C)"},
           {{"pwm", "1", "80"}, "PORT: '1' is not a port (A, B or C)"},
           {{"pwm", "B", "100"}, "HEX: '100' is not one byte in hexadecimal (00-FF)"},
           {{"pwm", "B", "8g"}, "HEX: '8g' is not one byte in hexadecimal (00-FF)"},
           {{"pwm", "B"}, "HEX is required"},
           {{"pwm", "B", "80", "7"}, "was not expected: 7"},
           {{"banner", "4", "x"}, "LINE: '4' is not an LCD line 0-3"},
           {{"banner", "-1", "x"}, "LINE: '-1' is not an LCD line 0-3"},
           {{"banner", "1", std::string(250, 'x')}, "TEXT: makes a frame of 256 bytes"},
           {{"copy", "1", "1FF"}, "HEX2: '1FF' is not one byte in hexadecimal (00-FF)"},
       }) {
    const Parsed parsed = ParseScriptLine(c.words);
    // A substring is enough, so wording around the expected part may change freely.
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.words[0] << ": " << parsed.error;
  }
}

// The subcommands made by hand keep their own arguments: a row is made into
// one only when nothing sends it yet.
TEST(RowCommands, HandMadeSubcommandsAreKeptAndEveryMadeOneIsListed) {
  // The dir command has a table row too, but must keep its own verb and not become Verb::Row.
  const Parsed dir = ParseScriptLine({"dir", "B", "80"});
  EXPECT_EQ(dir.command.verb, cli::Verb::Dir);
  EXPECT_EQ(dir.command.label, "dir B");
  EXPECT_NE(ParseScriptLine({"lcd", "--at", "3", "x"}).command.verb, cli::Verb::Row);

  CLI::App app;
  cli::Command out;
  cli::CommandArguments raw;
  const bool checksum = false;
  cli::AddCommands(app, out, false, checksum, raw, Rows());
  // The command line has list and run, which the script list below lacks; scripts have wait
  // instead.
  EXPECT_EQ(cli::CommandNames(app), "list, mode, dir, out, in, adc, lcd, raw, selftest, pwm, banner, copy, run");
  const std::string help = app.help();
  // The row's description gets a capital first letter and its code in brackets.
  EXPECT_NE(help.find("Set a port's PWM duty (PW)"), std::string::npos) << help;
  const std::string pwmHelp = app.get_subcommand("pwm")->help();
  for (const char* shown : {"PORT", "A, B or C", "HEX", "00-FF"}) {
    EXPECT_NE(pwmHelp.find(shown), std::string::npos) << shown << " in " << pwmHelp;
  }
  EXPECT_NE(ParseScriptLine({"nothing"}).error.find("(mode, dir, out, in, adc, lcd, raw, selftest, pwm, banner, copy, wait)"),
            std::string::npos);
}

// A script's lines reuse one parser: the fields of one line never leak into the next.
TEST(RowCommands, OneParserReadsLineAfterLine) {
  cli::ScriptParser parser(false, Rows());
  EXPECT_EQ(parser.Parse({"pwm", "A", "01"}).fields, (std::vector<int>{0, 1}));
  EXPECT_EQ(parser.Parse({"banner", "2", "ok"}).text, "ok");
  const cli::Command again = parser.Parse({"pwm", "C", "ff"});
  EXPECT_EQ(again.fields, (std::vector<int>{2, 0xFF}));
  // The banner's text from the line before must be gone.
  EXPECT_EQ(again.text, "");
  EXPECT_THROW(parser.Parse({"pwm", "C"}), CLI::ParseError) << "HEX is required again";
}

}  // namespace
