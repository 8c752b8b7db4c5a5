// quorvel's subcommands made from the board's command rows: a row the
// shipped table does not have becomes a command of scripts and of the
// command line, checked by its fields' kinds.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "board_facts/commands.h"
#include "test_run/command.h"
#include "protocol/commands.h"

namespace {

using board_facts::FieldKind;

// Feeds word lists to the script parser over the shipped rows plus three made-up ones, and checks
// the command or the refusal that comes back. `Rows()` builds the combined table once.
// `ParseScriptLine` makes a new parser over it for each line and turns a thrown parse error into
// text, so the tests compare plain values. Accepted made-up rows are also encoded to their frames.
// The last test keeps a single parser instead, because what it checks is state between lines.
constexpr board_facts::CommandFacts kPwm{.code = "PW", .toolName = "pwm", .pythonName = "pwm",
                                         .name = "set a port's PWM duty",
                                         .fieldKinds = {FieldKind::Port, FieldKind::Byte}, .fieldCount = 2,
                                         .flags = board_facts::kUnansweredInNoReply};
// A text row: its second field is the length of the text, which nobody types. "banner 3 ..."
// therefore parses to the single field 3, although `fieldCount` is 2.
constexpr board_facts::CommandFacts kBanner{.code = "BN", .toolName = "banner", .pythonName = "banner",
                                            .name = "show a banner on an LCD line",
                                            .fieldKinds = {FieldKind::Line, FieldKind::TextLength}, .fieldCount = 2,
                                            .flags = board_facts::kTakesText | board_facts::kUnansweredInNoReply,
                                            .modes = board_facts::ModeBit(board_facts::Mode::Stn)};
// Two fields of the same kind, so the second argument needs a name of its own: refusals call them
// HEX and HEX2. With neither port nor line, the label is the bare "copy".
constexpr board_facts::CommandFacts kCopy{.code = "CP", .toolName = "copy", .pythonName = "copy",
                                          .name = "copy a byte", .fieldKinds = {FieldKind::Byte, FieldKind::Byte},
                                          .fieldCount = 2, .flags = board_facts::kUnansweredInNoReply};
// Runs at compile time, so an unsound made-up row stops the build before any test can run on it.
static_assert(board_facts::RowsAreSound(std::array{kPwm, kBanner, kCopy}));

// The shipped rows and the made-up ones.
const std::vector<board_facts::CommandFacts>& Rows() {
  // Static, so a row pointer into this vector stays good after the parser that returned it has
  // been destroyed, as happens at the end of `ParseScriptLine`.
  static const std::vector<board_facts::CommandFacts> rows = [] {
    std::vector<board_facts::CommandFacts> all(std::begin(board_facts::kCommands), std::end(board_facts::kCommands));
    // Appended after the shipped rows; the listing test expects pwm, banner and copy in this order
    // right after lcd.
    all.insert(all.end(), {kPwm, kBanner, kCopy});
    return all;
  }();
  return rows;
}

// An empty `error` means the line was accepted; after a refusal `command` is still as
// default-constructed.
struct Parsed {
  test_run::Command command;
  std::string error;  // the refusal, as quorvel prints it before exit 2
};

Parsed ParseScriptLine(const std::vector<std::string>& words) {
  test_run::ScriptParser parser(false, Rows());
  Parsed parsed;
  try {
    parsed.command = parser.Parse(words);
  } catch (const CLI::ParseError& e) {
    // Only parse errors become text. Any other exception leaves the helper and fails the test that
    // called it.
    parsed.error = e.what();
  }
  return parsed;
}

TEST(RowCommands, AMadeUpRowIsASubcommandSendingItsFrame) {
  struct Case {
    std::vector<std::string> words;
    const board_facts::CommandFacts* row;
    std::vector<int> fields;
    CString text;
    std::string label;
    CString frame;  // what the board client sends (a text's length added)
  };
  // In the first case port B becomes 1 and "80" is read as hexadecimal, giving fields {1, 0x80}
  // and, at two digits each, the frame PW0180. A 0x prefix and a lower-case port are accepted too,
  // and the label shows the port in upper case.
  for (const Case& c : std::vector<Case>{
           {{"pwm", "B", "80"}, &kPwm, {1, 0x80}, "", "pwm B", "PW0180"},
           {{"pwm", "c", "0x0f"}, &kPwm, {2, 0x0F}, "", "pwm C", "PW020F"},
           {{"banner", "3", "Hi there"}, &kBanner, {3}, "Hi there", "banner 3", "BN0308Hi there"},
           {{"copy", "1", "FE"}, &kCopy, {1, 0xFE}, "", "copy", "CP01FE"},
       }) {
    const Parsed parsed = ParseScriptLine(c.words);
    ASSERT_EQ(parsed.error, "") << c.words[0];
    EXPECT_EQ(parsed.command.verb, test_run::Verb::Row);
    ASSERT_NE(parsed.command.row, nullptr) << c.words[0];
    // Compared by code, not by pointer: the table holds copies of the constants that `c.row`
    // points to.
    EXPECT_STREQ(parsed.command.row->code, c.row->code);
    EXPECT_EQ(parsed.command.fields, c.fields) << c.words[0];
    EXPECT_EQ(parsed.command.text, c.text);
    EXPECT_EQ(parsed.command.label, c.label);
    std::vector<int> wire = parsed.command.fields;
    // Puts back the length the parser leaves out, as the last field. "Hi there" has 8 characters,
    // so {3} becomes {3, 8} and the frame starts BN0308.
    if (c.row->TakesText()) wire.push_back(static_cast<int>(parsed.command.text.size()));
    EXPECT_EQ(protocol::CommandText(*c.row, wire, parsed.command.text), c.frame);
  }
}

TEST(RowCommands, BadArgumentsAreRefusedByTheirFieldsKind) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // The long banner fails on its whole frame: 2 characters of code, 2 of line, 2 of length and 250
  // of text make 256. Ports are typed as letters only, so "1" is refused although B is sent as 1.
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
    // A substring search, so other wording around the message doesn't matter. A line wrongly
    // accepted fails as well, since nothing is found in an empty error.
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.words[0] << ": " << parsed.error;
  }
}

// The shipped commands are rows too, with the options the tool attaches to
// them by name; every row is listed, in the table's order.
TEST(RowCommands, TheShippedCommandsAreRowsWithTheirExtrasAndEveryOneIsListed) {
  const Parsed dir = ParseScriptLine({"dir", "B", "80"});
  EXPECT_EQ(dir.command.verb, test_run::Verb::Row);
  ASSERT_NE(dir.command.row, nullptr);
  EXPECT_STREQ(dir.command.row->code, "PD");
  EXPECT_EQ(dir.command.fields, (std::vector<int>{1, 0x80}));
  EXPECT_EQ(dir.command.label, "dir B");
  const Parsed lcd = ParseScriptLine({"lcd", "--at", "23", "x"});
  ASSERT_EQ(lcd.error, "");
  EXPECT_EQ(lcd.command.fields, (std::vector<int>{1, 3})) << "--at gives LD's line and column";
  EXPECT_EQ(lcd.command.label, "lcd 23");
  const Parsed in = ParseScriptLine({"in", "c", "--expect", "5a", "--mask", "0f"});
  ASSERT_EQ(in.error, "");
  EXPECT_EQ(in.command.fields, (std::vector<int>{2}));
  EXPECT_EQ(in.command.expect, 0x5A);
  EXPECT_EQ(in.command.mask, 0x0F);
  const Parsed adc = ParseScriptLine({"adc", "3", "--count", "5", "--expect-range", "1:9"});
  ASSERT_EQ(adc.error, "");
  EXPECT_EQ(adc.command.count, 5);
  EXPECT_EQ(adc.command.low, 1);
  EXPECT_EQ(adc.command.high, 9);
  EXPECT_FALSE(adc.command.scale);
  // Without a scale the limits are whole readings up to 1023; here they are fractions, and "-1"
  // has to be taken as the offset's value, not as another option.
  const Parsed volts = ParseScriptLine({"adc", "3", "--scale", "0.01", "--offset", "-1", "--units", "V",
                                        "--expect-range", "2.3:2.7"});
  ASSERT_EQ(volts.error, "");
  EXPECT_EQ(volts.command.low, 2.3) << "with a scale the limits are in its units";
  EXPECT_EQ(volts.command.high, 2.7);
  ASSERT_TRUE(volts.command.scale);
  EXPECT_EQ(*volts.command.scale, (program::LinearScale{.scale = 0.01, .offset = -1, .units = "V"}));
  EXPECT_EQ(adc.command.label, "adc 3");
  // The field is the mode's place in pio, adc, stn counted from 0, and the case typed doesn't
  // matter.
  const Parsed mode = ParseScriptLine({"mode", "ADC"});
  EXPECT_EQ(mode.command.fields, (std::vector<int>{1}));
  EXPECT_EQ(mode.command.label, "mode ADC");
  struct Refusal {
    std::vector<std::string> words;
    std::string error;
  };
  // Position 75 leaves 80 - 75 = 5 cells, one too few for "abcdef". The two range cases differ by
  // scale: without one 1024 is over the top reading, with one only the order of the limits is
  // checked.
  for (const Refusal& c : std::vector<Refusal>{
           {{"lcd", "--at", "80", "x"}, "--at: '80' is not a position 0-79"},
           {{"lcd", "--at", "75", "abcdef"}, "TEXT: 6 cells do not fit in the 5 from position 75"},
           {{"in", "B", "--mask", "0f"}, "--mask: only means something with --expect"},
           {{"adc", "8"}, "CHANNEL: '8' is not a channel 0-7"},
           {{"adc", "1", "--expect-range", "5:1024"}, "LO:HI with 0 <= LO <= HI <= 1023"},
           {{"mode", "fast"}, "MODE: 'fast' is not pio, adc or stn"},
           {{"adc", "1", "--units", "V"}, "--units: only means something with --scale"},
           {{"adc", "1", "--offset", "2"}, "--offset: only means something with --scale"},
           {{"adc", "1", "--scale", "0"}, "--scale: the scale is 0"},
           {{"adc", "1", "--scale", "inf"}, "--scale: 'inf' is not a number"},
           {{"adc", "1", "--scale", "1", "--units", "\x01"}, "--units: the units hold a control character"},
           {{"adc", "1", "--scale", "1", "--expect-range", "3:2"}, "LO:HI in the units, LO <= HI"},
       }) {
    EXPECT_NE(ParseScriptLine(c.words).error.find(c.error), std::string::npos)
        << c.words[0] << ": " << ParseScriptLine(c.words).error;
  }

  // This app never parses anything; it is filled only to read its command names and help.
  CLI::App app;
  test_run::Command out;
  test_run::CommandArguments raw;
  const bool checksum = false;
  test_run::AddCommands(app, out, false, checksum, raw, Rows());
  EXPECT_EQ(test_run::CommandNames(app), "list, dir, out, in, mode, adc, lcd, pwm, banner, copy, raw, selftest, run");
  const std::string help = app.help();
  // Help is made from the row: its name with a capital first letter, then its code in brackets.
  EXPECT_NE(help.find("Set a port's PWM duty (PW)"), std::string::npos) << help;
  EXPECT_NE(help.find("Set a port's line directions (PD): bit 1 input, bit 0 output"), std::string::npos) << help;
  const std::string pwmHelp = app.get_subcommand("pwm")->help();
  for (const char* shown : {"PORT", "A, B or C", "HEX", "00-FF"}) {
    EXPECT_NE(pwmHelp.find(shown), std::string::npos) << shown << " in " << pwmHelp;
  }
  // An unknown word is answered with the script's own list, which has wait but neither list nor
  // run.
  EXPECT_NE(ParseScriptLine({"nothing"}).error.find("(dir, out, in, mode, adc, lcd, pwm, banner, copy, raw, selftest, wait)"),
            std::string::npos);
}

// A script's lines reuse one parser: the fields of one line never leak into the next.
TEST(RowCommands, OneParserReadsLineAfterLine) {
  test_run::ScriptParser parser(false, Rows());
  EXPECT_EQ(parser.Parse({"pwm", "A", "01"}).fields, (std::vector<int>{0, 1}));
  EXPECT_EQ(parser.Parse({"banner", "2", "ok"}).text, "ok");
  // Follows a line with text and another with port A, so leftovers would show as "ok" in the text
  // or as extra fields.
  const test_run::Command again = parser.Parse({"pwm", "C", "ff"});
  EXPECT_EQ(again.fields, (std::vector<int>{2, 0xFF}));
  EXPECT_EQ(again.text, "");
  // If the earlier "ff" were still held, this short line would pass with an old value.
  EXPECT_THROW(parser.Parse({"pwm", "C"}), CLI::ParseError) << "HEX is required again";
}

}  // namespace
