// quorvel end to end on the simulated board: the built program run as a
// separate process, its output parsed as a script would parse it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_facts/commands.h"
#include "bytes/hex.h"
#include "cli/quorvel_fixture.h"
#include "protocol/commands.h"
#include "support/child_process.h"

namespace {

using quorvel_testing::CsvRecord;
using quorvel_testing::Lines;
using quorvel_testing::QuorvelSim;
namespace fs = std::filesystem;
using testing_support::Finished;

// Each row starts a separate process, so no row can lean on a mode or a pin direction set by the
// one before. Standard output is compared whole and standard error must be empty, so one stray
// warning on a successful command fails the test.
TEST_F(QuorvelSim, EveryCommandReportsItsResultInText) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  };
  // The held and preset pins show where the values come from: FF with bit 0 of B held low reads
  // FE. In the masked row F5 & F0 is F0, which meets the expected f0, yet the line prints the
  // unmasked F5. Ports and hex digits are accepted in lower case and reported in upper.
  for (const Case& c : std::vector<Case>{
           {{"in", "a"}, {}, "in A: FF\n"},
           {{"in", "B"}, {"QUORVEL_SIM_HOLD=B0:0"}, "in B: FE\n"},
           {{"in", "A", "--expect", "f0", "--mask", "F0"}, {"QUORVEL_SIM_INPUTS=A:F5"}, "in A: F5\n"},
           {{"mode", "stn"}, {}, "mode stn: ok\n"},
           {{"dir", "C", "0f"}, {}, "dir C: 0F\n"},
           {{"out", "B", "5A"}, {}, "out B: 5A\n"},
           {{"raw", "PI02"}, {}, "raw PI02: PI02FF\\r\n"},
           {{"selftest"}, {}, "selftest: pass (B drives C and C drives B, walking one and walking zero)\n"},
       }) {
    const Finished r = Quorvel(c.args, c.env);
    EXPECT_EQ(r.exitCode, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  const Finished listed = Quorvel({"list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  const auto lines = Lines(listed.out);
  // ASSERT, not EXPECT: the next lines index the two entries, and a shorter list would be read out
  // of bounds.
  ASSERT_EQ(lines.size(), 2u) << listed.out;
  // The library's path must be absolute but differs from one build folder to another, so just its
  // two ends are compared.
  EXPECT_TRUE(lines[0].starts_with("library: /") && lines[0].ends_with("/libmpusbapi.so (simulated)")) << lines[0];
  EXPECT_EQ(lines[1], "board 0 at sim-0: available");
}

TEST_F(QuorvelSim, ScriptsRunOnOneLinkAndReachEveryCommand) {
  const auto script = Script(
      "# a production step\n"
      "mode adc\n"
      "adc 3 --count 3 --expect-range 400:500\n"
      "mode stn\n"
      "lcd --at 21 'ｱB c'\n"
      "mode pio\n"
      "dir B 00\n"
      "out B 5a\n"
      "in C --expect 5A\n");
  const Finished r = Quorvel({"--format", "json", "run", script.string()}, {"QUORVEL_SIM_ADC=3:438"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(r.out);
  // One result per sample, not per line: mode, three adc, mode, lcd, mode, dir, out and in make
  // ten, then the end record. Hence index 2 is the second sample and index 9 is the final read.
  ASSERT_EQ(lines.size(), 11u) << "ten results and the end: " << r.out;
  EXPECT_EQ(nlohmann::json::parse(lines.back())["end"], "completed");
  for (const auto& line : lines) {
    // The end record goes through this loop too, so it must carry status and exit like a result.
    const auto object = nlohmann::json::parse(line);
    EXPECT_EQ(object["status"], "ok") << line;
    EXPECT_EQ(object["exit"], 0);
  }
  const auto sample = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(sample["command"], "adc 3");
  EXPECT_EQ(sample["line"], 3);
  EXPECT_EQ(sample["value"], 438);
  EXPECT_TRUE(sample["time_ms"].is_number());
  EXPECT_EQ(nlohmann::json::parse(lines[9])["value"], "5A");
  // The LCD text went out in the board's code page: line 1, column 1, 4 bytes.
  const auto writes = Writes();
  // One frame per result, with the end record sending none: index 0 is the first mode, 1 to 3 the
  // samples, 4 the second mode and 5 the lcd line.
  ASSERT_EQ(writes.size(), 10u);
  EXPECT_NE(writes[5].find("4C 44 30 31 30 31 30 34 B1 42 20 63 0D"), std::string::npos) << writes[5];
  EXPECT_EQ(r.err, "");
}

TEST_F(QuorvelSim, CsvHasAHeaderAndOneRecordPerResult) {
  const Finished r = Quorvel({"--format", "csv", "run", "-"}, {"QUORVEL_SIM_ADC=5:7"},
                             "mode adc\nadc 5 --count 2 --interval 5\nraw 'AD05'\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << "header, four results, the end: " << r.out;
  const auto header = CsvRecord(lines[0]);
  // The order is part of the contract: the checks below, and those in other tests here, pick
  // columns by index (3 value, 4 time_ms, 8 detail, 16 location). A column inserted before the end
  // shifts them.
  EXPECT_EQ(header, (std::vector<std::string>{"board", "line", "command", "value", "time_ms", "timestamp", "status",
                                              "exit", "detail", "expected", "mask", "low", "high", "run_id",
                                              "unit", "station", "location", "tags", "step", "scaled", "units",
                                              "program", "revision"}));
  EXPECT_EQ(CsvRecord(lines[1])[16], "sim-0") << "every row says where its board is";
  EXPECT_EQ(CsvRecord(lines.back())[16], "sim-0") << "the end record too";
  // A field with nothing to say is still written as an empty one, so a record is never shorter
  // than the header, the end record included.
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(CsvRecord(lines[i]).size(), header.size()) << lines[i];
  EXPECT_EQ(CsvRecord(lines[2])[3], "7");
  // A lower bound alone: a loaded machine may take far longer than 5 ms, but the interval must not
  // be cut short.
  EXPECT_GE(std::stod(CsvRecord(lines[3])[4]), 5.0) << "the second sample waits its interval";
  // The carriage return that ends a raw reply is printed as a backslash and an r, so it cannot
  // break the record in two.
  EXPECT_EQ(CsvRecord(lines[4])[3], "AD050007\\r");
  EXPECT_EQ(CsvRecord(lines[5])[2], "end");
}

TEST_F(QuorvelSim, EachExitStatusMeansWhatTheHelpSays) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string message;  // on standard error
  };
  // The rows climb through the statuses: 1 a check or self-test that failed, 2 bad usage, 3 a
  // board that cannot be opened, 4 silence, 5 an error reply. The last row sends no mode first, so
  // the board itself refuses the sample with ER04.
  for (const Case& c : std::vector<Case>{
           {{"in", "B", "--expect", "00"}, {}, 1, "in B: read FF, expected 00"},
           {{"selftest"}, {"QUORVEL_SIM_HOLD=C5:1"}, 1, "selftest: 1 faulty line: B5/C5 stuck high"},
           {{"in", "Q"}, {}, 2, "PORT: 'Q' is not a port"},
           {{"in", "B"}, {"QUORVEL_SIM_UNPLUGGED=1"}, 3, "in B: cannot open board 0"},
           {{"--board", "1", "in", "B"}, {}, 3, "cannot open board 1"},
           {{"in", "B"}, {"QUORVEL_SIM_SILENT=1"}, 4, "in B: no reply within 3 s"},
           {{"raw", "XX"}, {}, 5, "raw XX: the board answered ER01: unknown command code"},
           {{"adc", "0"}, {}, 5, "adc 0: the board answered ER04: not available in the current mode"},
       }) {
    const Finished r = Quorvel(c.args, c.env);
    EXPECT_EQ(r.exitCode, c.status) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A failure is told in one line, so a script can take standard error as the message without
    // picking it apart.
    EXPECT_EQ(Lines(r.err).size(), 1u) << "one line: " << r.err;
  }
}

TEST_F(QuorvelSim, UsageErrorsNameTheArgumentAndSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  // Some rows sit on a limit or a combination: 100 and 1FF do not fit one byte, a mask is refused
  // without --expect, and 900:100 runs backwards. Text of 8 characters at 75 would end at 82, past
  // the last position, 79. The accented letter is valid UTF-8 but cannot be put in the board's
  // code page.
  for (const Case& c : std::vector<Case>{
           {{"dir", "D", "00"}, "PORT"},
           {{"dir", "A", "100"}, "HEX"},
           {{"out", "B", "zz"}, "HEX"},
           {{"in", "A", "--expect", "1FF"}, "--expect"},
           {{"in", "A", "--mask", "0F"}, "--mask"},
           {{"adc", "8"}, "CHANNEL"},
           {{"adc", "1", "--count", "-1"}, "--count"},
           {{"adc", "1", "--expect-range", "900:100"}, "--expect-range"},
           {{"lcd", "--at", "80", "x"}, "--at"},
           {{"lcd", "--at", "75", "too long"}, "TEXT"},
           {{"lcd", "caf\xC3\xA9"}, "TEXT"},
           {{"mode", "fast"}, "MODE"},
           {{"--board", "1,1", "in", "A"}, "--board"},
           {{"--format", "xml", "in", "A"}, "--format"},
           {{"frobnicate"}, "frobnicate"},
           {{}, "subcommand"},
       }) {
    // The check below is that no trace file appears, so one left by an earlier run would fail this
    // case wrongly. Removing a file that is not there is no error.
    fs::remove(Trace());
    const Finished r = Quorvel(c.args);
    // The last case has no arguments at all, and args[0] on an empty vector is undefined.
    const std::string what = c.args.empty() ? "(nothing)" : c.args[0];
    EXPECT_EQ(r.exitCode, 2) << what << ": " << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_FALSE(fs::exists(Trace())) << what << ": nothing may reach the board";
  }
}

TEST_F(QuorvelSim, AScriptStopsAtItsFirstFailureAndSaysWhichLine) {
  const auto script = Script("mode pio\nin B --expect FF\nin B --expect 00\nout B 12\n");
  const Finished r = Quorvel({"run", script.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quorvel: line 3: in B: read FF, expected 00\n");
  EXPECT_EQ(r.out, "mode pio: ok\nin B: FF\nin B: read FF, expected 00\n");
  // Mode and two reads make three. The failing read counts, since its value had to be fetched
  // before it could be compared.
  EXPECT_EQ(Writes().size(), 3u) << "the step after the failure is not sent";

  // A bad line anywhere stops the script before anything is sent.
  const auto bad = Script("mode pio\nin B\nout B 123\n");
  // The first run left a trace behind; without this the check that nothing was sent would find
  // that old file.
  fs::remove(Trace());
  const Finished refused = Quorvel({"run", bad.string()});
  // A script that cannot be parsed is a usage error, 2, unlike the failed expectation above, which
  // is 1.
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("script.txt:3: HEX"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(Trace()));
}

TEST_F(QuorvelSim, SelfTestNamesTheExactFaultyLines) {
  // With no plug the inputs float high, so driving a low is never seen on the other port and all
  // eight pairs are reported stuck high.
  const Finished plugOff = Quorvel({"--format", "csv", "selftest"}, {"QUORVEL_SIM_LOOPBACK=0"});
  EXPECT_EQ(plugOff.exitCode, 1);
  const auto rows = Lines(plugOff.out);
  ASSERT_EQ(rows.size(), 10u) << "header, one row per line, the end: " << plugOff.out;
  for (int line = 0; line < 8; ++line) {
    // Row 0 is the header, so the pair for line n is in row n + 1.
    const auto record = CsvRecord(rows[static_cast<std::size_t>(line) + 1]);
    EXPECT_EQ(record[3], "B" + std::to_string(line) + "/C" + std::to_string(line));
    EXPECT_EQ(record[8], "stuck high");
  }

  // Holding either end of a pair faults the pair, whether the held pin is on B or C. Healthy pairs
  // get no row, and the faults come in line order.
  const Finished held = Quorvel({"--format", "json", "selftest"}, {"QUORVEL_SIM_HOLD=B2:0,C6:1"});
  EXPECT_EQ(held.exitCode, 1);
  const auto faults = Lines(held.out);
  ASSERT_EQ(faults.size(), 3u) << "two faults and the end: " << held.out;
  EXPECT_EQ(nlohmann::json::parse(faults[0])["value"], "B2/C2");
  EXPECT_EQ(nlohmann::json::parse(faults[0])["detail"], "stuck low");
  EXPECT_EQ(nlohmann::json::parse(faults[1])["value"], "B6/C6");
  EXPECT_EQ(nlohmann::json::parse(faults[1])["detail"], "stuck high");

  // The mode is never touched; B and C end as inputs.
  const auto writes = Writes();
  for (const auto& write : writes) EXPECT_EQ(write.find(" 4D 44 "), std::string::npos) << "no MD: " << write;
  // The indexes below subtract from an unsigned size, which would wrap round to a huge number with
  // fewer than four frames. Counting from the end keeps the checks independent of how many
  // patterns were driven before.
  ASSERT_GE(writes.size(), 4u);
  EXPECT_NE(writes[writes.size() - 4].find("50 44 30 31 46 46 0D"), std::string::npos) << "PD01FF";
  EXPECT_NE(writes[writes.size() - 3].find("50 44 30 32 46 46 0D"), std::string::npos) << "PD02FF";
}

TEST_F(QuorvelSim, HintsNameTheLikelyMistake) {
  const std::string plugHint = "is the loopback plug fitted?";
  const std::string checksumHint = "--checksum was given, but the board is not in checksum mode";
  // The rows with an empty hint matter as much as the others: a hint that appears for one bad
  // line, or for seven, would send someone to the plug when the wiring is at fault.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    std::string hint;  // empty: neither hint
  } cases[] = {
      {{"selftest"}, {"QUORVEL_SIM_LOOPBACK=0"}, 1, plugHint},
      {{"selftest"}, {"QUORVEL_SIM_HOLD=B2:0"}, 1, ""},
      {{"selftest"}, {"QUORVEL_SIM_HOLD=B0:1,B1:1,B2:1,B3:1,B4:1,B5:1,B6:1"}, 1, ""},  // seven lines: not the plug
      {{"--checksum", "in", "B"}, {}, 5, checksumHint},
      {{"--checksum", "run", Script("mode pio\nin B\n").string()}, {}, 0, ""},  // mode announced it first
      {{"raw", "PI09"}, {}, 5, ""},  // a malformed field without --checksum is only that
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // A board of the test's process alone, whoever runs the test: a board left
    // in checksum mode must not be kept for other programs.
    std::vector<std::string> env = c.env;
    env.push_back("QUORVEL_SIM_PANEL=0");
    const Finished r = Quorvel(c.args, env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (const std::string& hint : {plugHint, checksumHint}) {
      // Both hints are tried against each case, and each must be present exactly when it is the
      // one expected. With an empty hint neither comparison is true, so neither may appear.
      EXPECT_EQ(r.err.find(hint) != std::string::npos, hint == c.hint) << r.err;
    }
  }
}

TEST_F(QuorvelSim, FrameOptionsFrameEveryCommandAndModeAnnouncesThem) {
  const Finished r = Quorvel({"--checksum", "run", "-"}, {}, "mode pio\nin B\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "mode pio: ok\nin B: FF\n");
  const auto writes = Writes();
  // Two lines, two frames: the checksum setting travels inside mode's own frame and needs none of
  // its own.
  ASSERT_EQ(writes.size(), 2u);
  // Mode pio is 00, and 80 is that with the checksum flag added. F9 is the low byte of the sum of
  // the characters before it: 4D + 44 + 38 + 30 = F9.
  EXPECT_NE(writes[0].find("4D 44 38 30 46 39 0D"), std::string::npos) << "MD80F9: " << writes[0];

  const Finished quiet = Quorvel({"--no-reply", "--quiet", "run", "-"}, {}, "mode pio\nout B 01\nin B\n");
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "") << "--quiet";
}

TEST_F(QuorvelSim, SeveralBoardsGiveOneLinePerBoardAndTheWorstStatus) {
  // The simulated rack has one board, so board 1 cannot be opened. Board 0 still runs and passes,
  // and the exit status is the worse of 0 and 3.
  const Finished r = Quorvel({"--board", "0,1", "in", "B"});
  EXPECT_EQ(r.exitCode, 3);
  // Each line names its board by place (by number where the library cannot
  // say: there is no board 1), and the run ends with a verdict per board.
  EXPECT_EQ(r.out, "sim-0: in B: FF\nsim-0: passed (completed 1 step)\nboard 1: failed: cannot-open\n");
  EXPECT_EQ(r.err, "quorvel: board 1: in B: cannot open board 1: no board 1 (the simulated rack has 1; "
                   "QUORVEL_SIM_BOARDS=N makes N)\n");
}

TEST_F(QuorvelSim, HelpAndVersion) {
  const Finished help = Quorvel({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
  EXPECT_NE(help.out.find("5  the board answered with an error"), std::string::npos);
  for (const char* command : {"list", "mode", "dir", "out", "in", "adc", "lcd", "raw", "selftest", "run"}) {
    const Finished sub = Quorvel({command, "--help"});
    EXPECT_EQ(sub.exitCode, 0) << command;
    EXPECT_NE(sub.out.find("Usage:"), std::string::npos) << command;
  }
  const Finished version = Quorvel({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 can match at the very start and nowhere else, so this tests the prefix
  // and leaves the version number free.
  EXPECT_EQ(version.out.rfind("quorvel ", 0), 0u);
}

// "PORT HEX": the positionals `quorvel COMMAND --help` shows in its usage line.
std::vector<std::string> Positionals(const std::string& help) {
  // If the help has no usage line this is npos, and substr below throws std::out_of_range, which
  // fails the test instead of returning an empty list.
  const auto usage = help.find("Usage: ");
  const auto end = help.find('\n', usage);
  std::vector<std::string> words;
  std::istringstream line(help.substr(usage, end - usage));
  for (std::string word; line >> word;) {
    // Words in square brackets are optional parts. A line such as "Usage: quorvel dir [OPTIONS]
    // PORT HEX" leaves dir, PORT and HEX, and dropping the command's name leaves the positionals.
    if (word != "Usage:" && word != "quorvel" && word[0] != '[') words.push_back(word);
  }
  if (!words.empty()) words.erase(words.begin());  // the command's name
  return words;
}

// "50 49 30 31 0D": a frame as the trace shows its bytes.
std::string TracedBytes(const CString& frame) {
  std::string hex;
  // The cast keeps bytes from 80 up, such as B1, from turning negative where char is signed. The
  // carriage return is added here because the frame text comes without it and the trace shows it.
  for (const char c : frame + "\r") hex += (hex.empty() ? "" : " ") + bytes::HexUpper(static_cast<unsigned char>(c), 2);
  return hex;
}

// Each of the board's commands is one of quorvel's: the help names the
// subcommand that sends it, and every row whose subcommand takes the row's
// fields as positionals (all but lcd, which takes --at, today; any row
// without a hand-made subcommand) sends the row's frame and reports the
// reply's value, in a mode the row works in.
TEST_F(QuorvelSim, EveryBoardCommandIsASubcommandSendingItsFrame) {
  const Finished help = Quorvel({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  const std::set<std::string> ownArguments = {"lcd"};
  for (const board_facts::CommandFacts& row : board_facts::kCommands) {
    SCOPED_TRACE(row.code);
    const std::string tool = row.toolName;
    // The leading newline and two spaces tie the name to the start of a help entry, the space
    // after it keeps "in" from matching a longer name, and [^\n]* keeps the code on the same line.
    const std::regex listed("\n  " + tool + " +[^\n]*\\(" + row.code + "\\)");
    EXPECT_TRUE(std::regex_search(help.out, listed)) << tool << " (" << row.code << ") in " << help.out;
    if (ownArguments.count(tool)) continue;

    // The fields a person gives, and the frame they make.
    std::vector<std::string> arguments, expectedPositionals;
    std::vector<int> wire;
    for (std::size_t i = 0; i < row.fieldCount; ++i) {
      const board_facts::FieldKindFacts& kind = board_facts::FieldKindOf(row.fieldKinds[i]);
      switch (kind.entry) {
        case board_facts::FieldEntry::Letter: arguments.push_back("B"); wire.push_back(1); break;
        case board_facts::FieldEntry::Hex: arguments.push_back("5a"); wire.push_back(0x5A); break;
        case board_facts::FieldEntry::Decimal: arguments.push_back("1"); wire.push_back(1); break;
        case board_facts::FieldEntry::ModeName: arguments.push_back("pio"); wire.push_back(0); break;
        // The length is worked out from the text, 2 for "Hi", so it goes into the frame but is no
        // argument. The continue belongs to the for loop and skips the positional that would
        // otherwise be expected.
        case board_facts::FieldEntry::FromText: wire.push_back(2); continue;
      }
      expectedPositionals.push_back(kind.argument);
    }
    if (row.TakesText()) {
      arguments.push_back("Hi");
      expectedPositionals.push_back("TEXT");
    }
    const Finished usage = Quorvel({tool, "--help"});
    ASSERT_EQ(usage.exitCode, 0) << usage.err;
    // A row's second field of one kind is HEX2 and so on; here each kind comes once.
    EXPECT_EQ(Positionals(usage.out), expectedPositionals) << usage.out;

    // Finds the lowest mode the row works in: modes of binary 100 gives 2. A row must have at
    // least one mode bit set, or the search has nothing to stop at.
    int mode = 0;
    while (!(row.modes & (1u << mode))) ++mode;
    std::string line = tool;
    for (const std::string& argument : arguments) line += " " + argument;
    // Mode and command share one script, as the command needs the mode still in force on the same
    // link. That gives three records: mode's, the command's at index 1, and the end.
    const Finished r = Quorvel({"--format", "json", "run", "-"}, {},
                               std::string("mode ") + board_facts::ModeName(mode) + "\n" + line + "\n");
    ASSERT_EQ(r.exitCode, 0) << line << ": " << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const auto result = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(result["command"].get<std::string>().rfind(tool, 0), 0u) << lines[1];
    EXPECT_EQ(result["status"], "ok");
    if (row.valueLength > 0) {
      // A sample's value is a JSON number and a port's is a string; get<std::string>() throws on a
      // number, so that one is dumped as text.
      const std::string value = result["value"].is_string() ? result["value"].get<std::string>() : result["value"].dump();
      EXPECT_FALSE(value.empty()) << lines[1];
    }
    const auto writes = Writes();
    ASSERT_FALSE(writes.empty());
    // The command is the script's last step, so its frame is the last write. The square brackets
    // around the bytes make it match as a whole, with nothing before or after.
    EXPECT_NE(writes.back().find("[" + TracedBytes(protocol::CommandText(row, wire, row.TakesText() ? "Hi" : "")) + "]"),
              std::string::npos)
        << writes.back();
  }
}

// Inside a script, sampling until interrupted is a run cut short: never a
// pass, and the rows already written stay whole.
TEST_F(QuorvelSim, ContinuousSamplingInAScriptIsAnInterruptedRun) {
  // Started directly because the test has to send a signal while the process is still running;
  // --count 0 means it would not end by itself.
  testing_support::ChildProcess sampler({QUORVEL_EXE, "--sim", "--format", "csv", "run", "-"}, {"LC_ALL=C.UTF-8"},
                                        "mode adc\nadc 2 --count 0 --interval 10\n");
  // Sampling goes on until interrupted; wait for a few samples first.
  for (int i = 0; i < 500 && Lines(sampler.Out()).size() < 4; ++i) usleep(10000);
  sampler.Signal(SIGINT);
  ASSERT_TRUE(sampler.Wait());
  // 130 is 128 plus SIGINT's number, 2, as a shell reports a process ended by that signal.
  EXPECT_EQ(sampler.ExitCode(), 130) << sampler.Err();
  const std::string out = sampler.Out();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n') << "whole lines only";
  const auto rows = Lines(out);
  ASSERT_GE(rows.size(), 6u);
  // After the header and mode's row, before the line the interrupt cut and the end.
  const std::size_t samples = rows.size() - 4;
  for (std::size_t i = 2; i < rows.size() - 2; ++i) EXPECT_EQ(CsvRecord(rows[i])[3], "292") << rows[i];
  const std::string where = "at line 2 of standard input after " + std::to_string(samples) + " samples";
  EXPECT_EQ(sampler.Err(), "quorvel: interrupted " + where + "\n");
  const auto cut = CsvRecord(rows[rows.size() - 2]);
  EXPECT_EQ(cut[2], "adc 2");
  EXPECT_EQ(cut[6], "interrupted");
  EXPECT_EQ(cut[8], "interrupted by SIGINT " + where);
  EXPECT_EQ(rows.back().substr(0, 20), "0,2,end,interrupted,") << rows.back();
  EXPECT_EQ(CsvRecord(rows.back())[8], "interrupted by SIGINT " + where);
}

}  // namespace
