// quorvel's output as a production line reads it, run as a separate
// process: results and traces that cannot be written, LCD text, scripts in
// any locale, and the rows a log keeps. On the simulated board, and on the
// tests' substitute library (SUBSTITUTE_LIBRARY_DIR) where a board must
// fail in a way the simulated board cannot.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/quorvel_fixture.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using quorvel_testing::CsvRecord;
using quorvel_testing::Lines;
using testing_support::Finished;
using testing_support::RunToEnd;

// True for a byte below 0x20 or for DEL. A newline is let through because messages end with one; a
// tab counts as a control byte. The cast matters: the lead byte of ガ is E3, which as a signed char
// is -29 and would pass for a byte below 0x20.
bool HasControlByte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\n') || b == 0x7F;
  });
}

// Adds a second way to start quorvel to the simulated-board fixture: Quorvel() runs against the
// simulation, OnSubstitute() against a library whose calls can be read back afterwards from
// SubstituteLog().
class QuorvelOutput : public quorvel_testing::QuorvelSim {
 protected:
  // quorvel on the substitute library, every call it gets logged.
  Finished OnSubstitute(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    // No --sim here: the tool has to load a board library through the loader, and LD_LIBRARY_PATH
    // below points the loader at the substitute.
    std::vector<std::string> argv{QUORVEL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back(std::string("LD_LIBRARY_PATH=") + SUBSTITUTE_LIBRARY_DIR);
    env.push_back("SUBSTITUTE_LOG=" + SubstituteLog().string());
    env.push_back("LC_ALL=C.UTF-8");
    return RunToEnd(argv, env);
  }
  fs::path SubstituteLog() const { return dir / "substitute.log"; }
  // A file that does not exist reads as an empty string, so a log that was never written looks the
  // same as a log with no calls in it. The empty braces are the end-of-stream iterator.
  std::string Read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// --- Results and traces that cannot be written ---------------------------

TEST_F(QuorvelOutput, AResultThatCannotBeWrittenIsExitSix) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    // Frames that had gone out by the time the tool gave up, counted from the trace.
    std::size_t framesSent;
  };
  // A result is printed only after its frame was sent, so a failed print still leaves one frame in
  // the trace. The script case also stops at one: "out B 01" and "in C" must not be sent once the
  // result of "in B" is lost.
  for (const Case& c : std::vector<Case>{
           {{"dir", "A", "FF"}, "", 1},
           {{"in", "B"}, "", 1},
           {{"run", "-"}, "in B\nout B 01\nin C\n", 1},  // stops at the first result it cannot write
           {{"--format", "csv", "in", "B"}, "", 0},      // the header already fails: nothing is sent
       }) {
    // The trace path is the same for each case, so the file is removed first; frames of the case
    // before must not be counted in this one.
    fs::remove(Trace());
    // The argument after the shell's command text becomes $0 and the rest become "$@", so no
    // quoting of the arguments is needed. Only standard output goes to /dev/full, where a write
    // fails with "No space left on device"; standard error is still captured. With exec the exit
    // code is quorvel's own.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", QUORVEL_EXE, "--sim", "--trace",
                                  Trace().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Finished r = RunToEnd(argv, {"LC_ALL=C.UTF-8"}, c.input);
    EXPECT_EQ(r.exitCode, 6) << c.args[0] << ": " << r.err;
    // The whole of standard error is compared, so a second message or a repeated one fails the
    // test as well.
    EXPECT_EQ(r.err, "quorvel: the results cannot be written to standard output: No space left on device\n")
        << c.args[0];
    EXPECT_EQ(Writes().size(), c.framesSent) << c.args[0];
  }
}

TEST_F(QuorvelOutput, ATraceThatCannotBeWrittenIsAUsageErrorBeforeAnythingIsSent) {
  struct Case {
    std::string trace;
    std::string message;
  };
  // The paths fail at different steps: a missing directory and a directory fail on opening, an
  // empty name is refused as an argument, and /dev/full opens without error and fails only on
  // writing. To report the last one before the board is opened, the tool has to write to the trace
  // first.
  for (const Case& c : std::vector<Case>{
           {"/nonexistent/t.log", "--trace /nonexistent/t.log: cannot be opened: No such file or directory"},
           {"", "--trace: needs a file name, or - for standard error"},
           {"/dev/full", "--trace /dev/full: cannot be written: No space left on device"},
           {dir.string(), "--trace " + dir.string() + ": cannot be opened: Is a directory"},
       }) {
    // An "open " line left by the case before would look like a board reached in this one.
    fs::remove(SubstituteLog());
    const Finished r = OnSubstitute({"--trace", c.trace, "in", "B"});
    EXPECT_EQ(r.exitCode, 2) << c.trace << ": " << r.err;
    EXPECT_EQ(r.err, "quorvel: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    // With the log removed above, both a missing log and a log without an open call pass; either
    // way the board was not opened.
    EXPECT_EQ(Read(SubstituteLog()).find("open "), std::string::npos) << c.trace << ": the board was reached";
  }
}

TEST_F(QuorvelOutput, TraceToAFileMarksTheRunAndTraceDashGoesToStandardError) {
  const Finished toFile = Quorvel({"in", "B"});
  ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
  const auto trace = Lines(Read(Trace()));
  // Stops the test before trace[0] is read from an empty trace.
  ASSERT_GE(trace.size(), 4u);
  // regex_match needs the whole line to fit: seconds with three decimals, the version as one word,
  // the process id, and a local time with milliseconds and a numeric UTC offset.
  EXPECT_TRUE(std::regex_match(trace[0], std::regex(R"(\d+\.\d{3} begin quorvel \S+ pid=\d+ wall-clock=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)"))) << trace[0];
  EXPECT_EQ(Writes().size(), 1u);

  // Started directly so that the only --trace option is the dash; the results and the trace then
  // have to part into the two standard streams.
  const Finished toStderr = RunToEnd({QUORVEL_EXE, "--sim", "--trace", "-", "in", "B"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(toStderr.exitCode, 0) << toStderr.err;
  EXPECT_EQ(toStderr.out, "in B: FF\n") << "results own standard output";
  // The bytes are ASCII: 50 49 30 31 0D is "PI01" and a carriage return, five bytes. The reply
  // below is "PI01FF" and a carriage return, seven bytes, and its FF is the value in the result
  // line "in B: FF".
  EXPECT_NE(toStderr.err.find(" write pipe=1 dir=out 5 bytes [50 49 30 31 0D]"), std::string::npos) << toStderr.err;
  EXPECT_NE(toStderr.err.find(" read pipe=2 dir=in 7 bytes [50 49 30 31 46 46 0D]"), std::string::npos)
      << toStderr.err;
}

TEST_F(QuorvelOutput, ListRecordsAgreeWithTheExitStatus) {
  struct Case {
    std::vector<std::string> env;
    int exit;
    std::string value, status;
  };
  // The same list command with a board that opens and with one that does not. The failing case
  // must still print its board row, so a reader of the rows learns what the exit code says.
  for (const Case& c : std::vector<Case>{
           {{}, 0, "available", "ok"},
           {{"SUBSTITUTE_FAIL_OPEN=1"}, 3, "unavailable", "cannot-open"},
       }) {
    for (const char* format : {"json", "csv", "text"}) {
      const Finished r = OnSubstitute({"--format", format, "list"}, c.env);
      EXPECT_EQ(r.exitCode, c.exit) << format << ": " << r.err;
      const auto rows = Lines(r.out);
      // The library loaded comes first (quorvel_places tests it), then the board.
      if (std::string(format) == "json") {
        // JSON has no header: row 0 is the library, row 1 the board. CSV has its header before
        // them, so there the board is row 2.
        ASSERT_EQ(rows.size(), 2u) << r.out;
        const auto record = nlohmann::json::parse(rows[1]);
        EXPECT_EQ(record["value"], c.value);
        EXPECT_EQ(record["status"], c.status);
        EXPECT_EQ(record["exit"], c.exit) << "the record agrees with the process";
      } else if (std::string(format) == "csv") {
        ASSERT_EQ(rows.size(), 3u) << r.out;
        // CSV columns count from 0: value is 3, status 6 and exit 7. The exit cell is text, hence
        // the to_string below.
        const auto record = CsvRecord(rows[2]);
        EXPECT_EQ(record[3], c.value);
        EXPECT_EQ(record[6], c.status);
        EXPECT_EQ(record[7], std::to_string(c.exit));
      } else {
        ASSERT_EQ(rows.size(), 2u) << r.out;
        // rfind with start position 0 can match only at the beginning, so this is a "starts with"
        // test; whatever follows the value is left open.
        EXPECT_EQ(rows[1].rfind("board 0: " + c.value, 0), 0u) << rows[1];
      }
      // Compares two truth values: standard error has to be empty when the exit code is 0 and has
      // to hold something when it is not.
      EXPECT_EQ(r.err.empty(), c.exit == 0) << format << ": a board that cannot be opened is said on stderr too";
    }
  }
}

// --- LCD text ------------------------------------------------------------

TEST_F(QuorvelOutput, LcdTextIsConvertedToWhatTheLcdShowsOrRefusedBeforeSending) {
  struct Case {
    std::string text;
    // The cell the text starts at, given to --at.
    std::string at;
    int exit;
    std::string expected;  // the LD frame's text bytes in hex, or the refusal on stderr
  };
  // ガ takes two cells, B6 for the half-width letter and DE for its voiced mark, so the eight
  // characters of the first text become nine bytes. Refusals name the first bad character, counted
  // in characters and not bytes: in "テスト 漢字 ~" it is the fifth, and the later "~" is not
  // mentioned. "ガ1" needs three cells, and from position 78 only 78 and 79 are left.
  for (const Case& c : std::vector<Case>{
           {"ガッコウ　ＯＫ¥", "0", 0, "B6 DE AF BA B3 20 4F 4B 5C"},
           {"ﾃｽﾄ「パ」", "20", 0, "C3 BD C4 A2 CA DF A3"},
           {"テスト 漢字 ~", "0", 2, "TEXT: character 5, U+6F22 \"漢\", is not on the LCD"},
           {"ひらがな", "0", 2, "character 1, U+3072 \"ひ\""},
           {"a~b", "0", 2, "character 2, U+007E \"~\""},
           {"OK \xF0\x9F\x98\x80", "0", 2, "character 4, U+1F600"},
           {"ガ1", "78", 2, "TEXT: 3 cells do not fit in the 2 from position 78"},
       }) {
    // The refusal branch tests that no trace file exists, so one left by an accepted text has to
    // go first.
    fs::remove(Trace());
    // LC_ALL=C: the text is UTF-8 whatever the locale says.
    const Finished r = Quorvel({"run", "-"}, {"LC_ALL=C"}, "mode stn\nlcd --at " + c.at + " '" + c.text + "'\n");
    EXPECT_EQ(r.exitCode, c.exit) << c.text << ": " << r.err;
    if (c.exit == 0) {
      const auto writes = Writes();
      // One frame for "mode stn" and one for the text; the check also keeps writes[1] within
      // range.
      ASSERT_EQ(writes.size(), 2u) << c.text;
      // The closing " 0D]" ties the expected bytes to the end of the frame, so extra cells after
      // the text would fail.
      EXPECT_NE(writes[1].find(c.expected + " 0D]"), std::string::npos) << writes[1];
    } else {
      EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(Trace())) << c.text << ": nothing may reach the board";
    }
  }
}

TEST_F(QuorvelOutput, LcdHelpSaysWhatTheLcdShows) {
  const Finished help = Quorvel({"lcd", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  // Fragments of the conversion rules that the conversion test above exercises; if the converter
  // changes, the help text and this list have to follow.
  for (const char* rule : {"half-width katakana", "ガ -> ｶﾞ", "ideographic space", "kanji, hiragana, '~'"}) {
    EXPECT_NE(help.out.find(rule), std::string::npos) << rule << " in " << help.out;
  }
}

// --- Scripts -------------------------------------------------------------

TEST_F(QuorvelOutput, ScriptsReadAsUtf8InAnyLocaleAndBadLinesAreRefusedWhole) {
  // Within the bound of a script's size (1 MiB), one line as long as it allows.
  const std::string huge = "raw " + std::string(1000000, 'A') + "\n";
  struct Case {
    // Names the case in failure messages; the script itself may hold control bytes or a million
    // characters.
    const char* what;
    std::vector<std::string> options;
    std::string script;
    int exit;
    std::string message;  // on stderr
  };
  // Columns count from 1, so the FF after "in B" is at column 5. The checksum adds two bytes to a
  // frame: 254 characters would fit the limit of 255 by themselves, but make 256 with it. An
  // escape byte has to come back spelled out as \x1B. The byte-order mark must be dropped, or the
  // first word would not be "mode".
  for (const Case& c : std::vector<Case>{
           {"byte-order mark skipped", {}, "\xEF\xBB\xBFmode stn\nlcd 'テスト'\n", 0, ""},
           {"invalid UTF-8", {}, "mode pio\nin B\xFF\n", 2, "script.txt:2: is not UTF-8 (byte 0xFF at column 5)"},
           {"help inside a script", {}, "mode pio\nin B --help\n", 2,
            "script.txt:2: help is not a script command; run quorvel in --help in a shell"},
           {"escape as a command", {}, "\x1b[2J\n", 2, "script.txt:1: '\\x1B[2J' is not a command"},
           {"escape as an argument", {}, "in B \x1b[2J\n", 2, "\\x1B[2J"},
           {"a 1 MB raw line", {}, huge, 2,
            "script.txt:1: TEXT: makes a frame of 1000000 bytes before its carriage return; the board takes at most "
            "255"},
           {"255 bytes with the checksum", {"--checksum"}, "raw " + std::string(254, 'A') + "\n", 2,
            "makes a frame of 256 bytes"},
       }) {
    fs::remove(Trace());
    std::vector<std::string> args = c.options;
    // The case's options go before "run", where the tool takes its general options such as
    // --checksum.
    args.insert(args.end(), {"run", Script(c.script).string()});
    const Finished r = Quorvel(args, {"LC_ALL=C"});
    EXPECT_EQ(r.exitCode, c.exit) << c.what << ": " << r.err;
    if (c.exit == 0) {
      // An accepted script has to be silent on standard error; the checks after this block are for
      // refusals only.
      EXPECT_EQ(r.err, "") << c.what;
      continue;
    }
    // The failure output is cut to 300 characters, since a tool that echoed the long line whole
    // would flood the test log.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err.substr(0, 300);
    // One bad line gives one message. Together with the size limit below, this keeps a script line
    // of a million characters from being echoed back in full.
    EXPECT_EQ(Lines(r.err).size(), 1u) << c.what;
    EXPECT_LT(r.err.size(), 400u) << c.what << ": echoes are cut";
    EXPECT_FALSE(HasControlByte(r.err)) << c.what << ": a script's control bytes reached the terminal";
    EXPECT_FALSE(fs::exists(Trace())) << c.what << ": nothing may reach the board";
  }
}

TEST_F(QuorvelOutput, ArgumentsAreUtf8InAnyLocale) {
  // The argument ends in ｱ, three bytes in UTF-8 (EF BD B1) and one byte, B1, in the frame. Under
  // LC_ALL=C a conversion that relied on the locale would fail or send the three bytes, so both
  // locales must give the same frame.
  for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    fs::remove(Trace());
    const Finished r = Quorvel({"raw", "LD0000ｱ"}, {locale});
    // Exit 5 shows that the frame got as far as the board; a refusal by the tool itself would be
    // exit 2 with no frame in the trace.
    EXPECT_EQ(r.exitCode, 5) << locale << ": sent, and refused by the board: " << r.err;
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 1u) << locale << ": " << r.err;
    EXPECT_NE(writes[0].find("[4C 44 30 30 30 30 B1 0D]"), std::string::npos) << writes[0];
  }
}

TEST_F(QuorvelOutput, AFrameAtTheBoardsLimitIsSentAndOnePastItIsRefused) {
  struct Case {
    std::vector<std::string> args;
    int exit;
  };
  // "PI01" is 4 bytes, so 251 zeros make 255 and 252 make 256. With --checksum two more bytes
  // count: 4 + 249 + 2 is 255 and is sent, 4 + 250 + 2 is 256 and is refused.
  for (const Case& c : std::vector<Case>{
           {{"raw", "PI01" + std::string(251, '0')}, 5},  // 255 bytes: the board takes it (and refuses its fields)
           {{"--checksum", "raw", "PI01" + std::string(249, '0')}, 5},
           {{"raw", "PI01" + std::string(252, '0')}, 2},
           {{"--checksum", "raw", "PI01" + std::string(250, '0')}, 2},
       }) {
    fs::remove(Trace());
    const Finished r = Quorvel(c.args);
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    // Exit 2 has to mean that nothing was sent, and exit 5 that exactly one frame was.
    EXPECT_EQ(Writes().size(), c.exit == 2 ? 0u : 1u) << r.err;
    if (c.exit == 5) {
      // The board refuses the frame at the limit for its content; ER05 here would mean that the
      // tool's limit is higher than the board's.
      EXPECT_EQ(r.err.find("ER05"), std::string::npos) << "never too long for the board: " << r.err;
    }
  }
}

// --- Results a log can use -----------------------------------------------

TEST_F(QuorvelOutput, AFailedExpectationIsAResultWithTheValueRead) {
  // The last command reads 1023 from channel 3, just above the upper end of the range.
  const std::string script = "mode adc\nadc 3 --expect-range 0:1000\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string text;   // the text result
    std::string value;  // in CSV and JSON
    std::string detail;
  };
  // Under mask 0F only the low digit counts: 3C gives 0C and the expected 0D gives 0D, so the
  // check fails on C against D. The message shows the full 3C that was read, not the masked value.
  for (const Case& c : std::vector<Case>{
           {{"in", "B", "--expect", "00"}, "", "in B: read 3C, expected 00", "3C", "read 3C, expected 00"},
           {{"in", "B", "--expect", "0D", "--mask", "0F"}, "", "in B: read 3C, expected 0D under mask 0F", "3C",
            "read 3C, expected 0D under mask 0F"},
           {{"run", "-"}, script, "adc 3: 1023 outside 0:1000", "1023", "1023 outside 0:1000"},
       }) {
    // Fixes what the simulated board reads, so that the values in the messages are known: 3C on
    // port B and 1023 on channel 3.
    const std::vector<std::string> env{"QUORVEL_SIM_INPUTS=B:3C", "QUORVEL_SIM_LOOPBACK=0", "QUORVEL_SIM_ADC=3:1023"};
    const Finished text = Quorvel(c.args, env, c.input);
    EXPECT_EQ(text.exitCode, 1) << text.err;
    // The script case prints a result for "mode adc" first, so the failed check is the last line
    // and not the only one.
    EXPECT_EQ(Lines(text.out).back(), c.text);
    EXPECT_NE(text.err.find(c.text), std::string::npos) << "and on stderr: " << text.err;

    std::vector<std::string> csvArgs{"--format", "csv"};
    csvArgs.insert(csvArgs.end(), c.args.begin(), c.args.end());
    // Each format is a new run of the same command. Only the rows are looked at here; the exit
    // code was checked on the text run.
    const auto csvRows = Lines(Quorvel(csvArgs, env, c.input).out);
    ASSERT_GE(csvRows.size(), 2u);
    const auto csv = CsvRecord(csvRows[csvRows.size() - 2]);  // the last before the end
    EXPECT_EQ(csv[3], c.value);
    EXPECT_EQ(csv[6], "expectation-failed");
    EXPECT_EQ(csv[8], c.detail);

    std::vector<std::string> jsonArgs{"--format", "json"};
    jsonArgs.insert(jsonArgs.end(), c.args.begin(), c.args.end());
    const auto jsonRows = Lines(Quorvel(jsonArgs, env, c.input).out);
    ASSERT_GE(jsonRows.size(), 2u);
    const auto json = nlohmann::json::parse(jsonRows[jsonRows.size() - 2]);
    // An analog value is a JSON number and a port value a string such as "3C". Both are brought to
    // text so that one expected string serves CSV and JSON.
    EXPECT_EQ(json["value"].is_number() ? std::to_string(json["value"].get<int>()) : json["value"].get<std::string>(),
              c.value);
    EXPECT_EQ(json["exit"], 1);
    EXPECT_EQ(json["detail"], c.detail);
  }
}

TEST_F(QuorvelOutput, RowsCarryTheWallClockTheLineAndTheValueWritten) {
  const std::string script =
      "# set up\n"
      "mode stn\n"
      "lcd 'ガ OK'\n"
      "\n"
      "dir B 00\n"
      "out B a5\n"
      "in C\n";
  // A TZ string gives the hours to add to local time to reach UTC, so JST-9 is nine hours ahead
  // and is printed as +09:00.
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+09:00)");
  const auto before = std::chrono::system_clock::now();
  // Tokyo without a time zone database: the offset is the UTC offset of the local time.
  const Finished json = Quorvel({"--format", "json", "run", "-"}, {"TZ=JST-9"}, script);
  // A second run, with its own times: the CSV time stamps are checked for their form only and are
  // not compared with the JSON ones.
  const Finished csv = Quorvel({"--format", "csv", "--no-header", "run", "-"}, {"TZ=JST-9"}, script);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  const auto jsonRows = Lines(json.out);
  const auto csvRows = Lines(csv.out);
  ASSERT_EQ(jsonRows.size(), 6u) << "five results and the end: " << json.out;
  ASSERT_EQ(csvRows.size(), 6u) << "no header: " << csv.out;
  struct Expected {
    int line;
    const char* command;
    const char* value;
  };
  // The value is what was written, not what was typed: ガ is shown as the two cells ｶﾞ, and a5 is
  // normalised to A5. "lcd 0" names the position used when --at is not given. "in C" reads back
  // the A5 just written to port B.
  const Expected expected[] = {{2, "mode stn", ""}, {3, "lcd 0", "ｶﾞ OK"}, {5, "dir B", "00"}, {6, "out B", "A5"},
                               {7, "in C", "A5"}};
  // Starts below zero so that a first row at 0 ms passes; later rows may share a time but may not
  // go back.
  double lastElapsed = -1;
  // Stops at five because the sixth row is the end of the run, not the result of a command.
  for (std::size_t i = 0; i < 5; ++i) {
    const auto row = nlohmann::json::parse(jsonRows[i]);
    EXPECT_EQ(row["line"], expected[i].line);
    EXPECT_EQ(row["command"], expected[i].command);
    // A command without a value has no "value" key in JSON; the default turns that into the empty
    // string that CSV has in its cell.
    EXPECT_EQ(row.value("value", ""), expected[i].value);
    const std::string timestamp = row["timestamp"];
    EXPECT_TRUE(std::regex_match(timestamp, iso)) << timestamp;
    EXPECT_GE(row["time_ms"].get<double>(), lastElapsed) << "elapsed time runs on";
    lastElapsed = row["time_ms"];

    const auto record = CsvRecord(csvRows[i]);
    // Checked before the cells are indexed. Adding a column changes this count, here and in the
    // test of how a run ended.
    ASSERT_EQ(record.size(), 23u) << csvRows[i];
    EXPECT_EQ(record[1], std::to_string(expected[i].line));
    EXPECT_EQ(record[3], expected[i].value);
    EXPECT_TRUE(std::regex_match(record[5], iso)) << record[5];
  }
  // The wall clock is this machine's, to the second (Tokyo's offset undone).
  const std::string first = nlohmann::json::parse(jsonRows[0])["timestamp"];
  // strptime sets only the fields named in its format, so the rest have to start at zero. It stops
  // at the decimal point and leaves the milliseconds and the offset unread.
  std::tm tm{};
  strptime(first.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  // timegm takes the fields as UTC, which puts a Tokyo time nine hours late: 09:00 in Tokyo is
  // read as 09:00 UTC, and taking off nine hours gives the true 00:00 UTC.
  const auto at = std::chrono::system_clock::from_time_t(timegm(&tm)) - std::chrono::hours(9);
  // The distance is taken without its sign because the dropped milliseconds can put the stamp
  // slightly before the time noted at the start.
  EXPECT_LE(std::chrono::abs(at - before), std::chrono::seconds(30)) << first;
}

TEST_F(QuorvelOutput, AnIntervalTheBoardCannotKeepIsSaidOnce) {
  struct Case {
    std::string delayMs, sampling;
    bool told;
  };
  // With replies 50 ms late, samples cannot follow each other every 10 ms. Six samples are asked
  // for so that a message per sample would show up as several lines. The other two cases must stay
  // quiet: 200 ms is long enough for an undelayed board, and without --interval nothing was
  // promised.
  for (const Case& c : std::vector<Case>{
           {"50", "adc 2 --count 6 --interval 10", true},
           {"0", "adc 2 --count 3 --interval 200", false},
           {"50", "adc 2 --count 3", false},  // no interval asked for
       }) {
    // The script's last line has no newline at its end and still has to be run.
    const Finished r =
        Quorvel({"--format", "csv", "run", "-"}, {"QUORVEL_SIM_REPLY_DELAY_MS=" + c.delayMs}, "mode adc\n" + c.sampling);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (c.told) {
      ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
      // Sampling is the second line of the script, after "mode adc". The time measured varies from
      // run to run, so only the words around it are compared.
      EXPECT_NE(r.err.find("quorvel: line 2: adc 2: the board takes "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("longer than --interval 10"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "") << c.sampling;
    }
  }
}

// --- How a run ended, and when a failure was seen ---------------------------

// CSV and JSON end with one record per board saying how its run ended, so
// that a log alone tells a finished run from a cut one; it is the last
// record of its board.
TEST_F(QuorvelOutput, CsvAndJsonStreamsEndWithHowEachBoardsRunEnded) {
  const std::string script = "mode pio\nin B\n# a comment\nin B --expect 00\nin C\n";
  // Fields are kept as text so that one table serves both formats. An empty line means that the
  // end names no script line, as for a single command or a completed run.
  struct End {
    std::string board, line, how, status, exit, detail;
  };
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> env;
    int status;
    std::vector<End> ends;
  };
  // With boards 0 and 1 only the first can be opened. Its own end still says completed with exit
  // 0, while the process exits with 3 for the board that failed: a record speaks for its board,
  // the exit code for the whole run.
  for (const Case& c : std::vector<Case>{
           {{"in", "B"}, "", {}, 0, {{"0", "", "completed", "ok", "0", "completed 1 step"}}},
           {{"run", "-"}, script, {}, 1,
            {{"0", "4", "failed", "expectation-failed", "1", "failed at line 4: expectation-failed"}}},
           {{"--board", "0,1", "in", "B"}, "", {}, 3,
            {{"0", "", "completed", "ok", "0", "completed 1 step"},
             {"1", "", "failed", "cannot-open", "3", "failed: cannot-open"}}},
           {{"--board", "all", "run", "-"}, "mode pio\nin B\n", {"QUORVEL_SIM_BOARDS=3"}, 0,
            {{"0", "", "completed", "ok", "0", "completed 2 steps"},
             {"1", "", "completed", "ok", "0", "completed 2 steps"},
             {"2", "", "completed", "ok", "0", "completed 2 steps"}}},
       }) {
    std::vector<std::string> env = c.env;
    // Whatever the tool keeps in the user's runtime directory goes to the test's own directory,
    // apart from other runs on the machine.
    env.push_back("XDG_RUNTIME_DIR=" + dir.string());
    for (const std::string format : {"csv", "json"}) {
      std::vector<std::string> args{"--format", format};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const Finished r = Quorvel(args, env, c.input);
      EXPECT_EQ(r.exitCode, c.status) << r.err;
      auto rows = Lines(r.out);
      if (format == "csv") rows.erase(rows.begin());  // the header
      // Rows are picked out by board number, so the test does not depend on how the records of
      // several boards are interleaved.
      for (const End& expected : c.ends) {
        // The board's records: the last one is its end, and the only end.
        std::vector<std::vector<std::string>> mine;
        for (const auto& text : rows) {
          std::vector<std::string> record;
          if (format == "csv") {
            // The columns both formats share, then the location (column 16).
            const auto cells = CsvRecord(text);
            ASSERT_EQ(cells.size(), 23u) << text;
            // Both formats are brought to the same ten fields: cells 0 to 8 as they stand, and the
            // location as index 9.
            record.assign(cells.begin(), cells.begin() + 9);
            record.push_back(cells[16]);
          } else {
            const auto object = nlohmann::json::parse(text);
            // A missing key gives an empty string, a string its bare text, and anything else its
            // JSON form: 3 gives "3" and null gives "null". That keeps a location of null distinct
            // from no location at all.
            const auto field = [&](const char* name) {
              if (!object.contains(name)) return std::string();
              return object[name].is_string() ? object[name].get<std::string>() : object[name].dump();
            };
            // JSON marks the end with a key "end" holding how the run went, while CSV has "end" in
            // the command column and the outcome in the value column. The JSON record is
            // rearranged to match.
            record = {field("board"), field("line"), object.contains("end") ? "end" : field("command"),
                      field(object.contains("end") ? "end" : "value"), field("time_ms"), field("timestamp"),
                      field("status"), field("exit"), field("detail"), field("location")};
            EXPECT_FALSE(object.contains("signal")) << text;
          }
          if (record[0] == expected.board) mine.push_back(record);
        }
        ASSERT_FALSE(mine.empty()) << format << ": " << r.out;
        // Written as i + 1 < size because size() - 1 is unsigned and would wrap round for an empty
        // list.
        for (std::size_t i = 0; i + 1 < mine.size(); ++i) EXPECT_NE(mine[i][2], "end") << format << ": " << r.out;
        const auto& end = mine.back();
        EXPECT_EQ(end[2], "end") << format << ": " << r.out;
        EXPECT_EQ(end[1], expected.line) << format;
        EXPECT_EQ(end[3], expected.how) << format;
        EXPECT_EQ(end[6], expected.status) << format;
        EXPECT_EQ(end[7], expected.exit) << format;
        EXPECT_EQ(end[8], expected.detail) << format;
        EXPECT_FALSE(end[5].empty()) << "the end has its wall-clock time";
        // Where its board is; a board that is not attached has no place (JSON null).
        const std::string where = expected.status == "cannot-open" ? "" : "sim-" + expected.board;
        // An unopened board has an empty cell in CSV but null in JSON, which field() above turned
        // into the text "null".
        EXPECT_EQ(end[9], format == "json" && where.empty() ? "null" : where) << format << ": " << r.out;
      }
    }
  }

  // No board could be driven at all (no USB library): one end record, of
  // no board.
  const Finished none =
      RunToEnd({QUORVEL_EXE, "--format", "json", "in", "B"}, {"LD_LIBRARY_PATH=" + dir.string(), "LC_ALL=C.UTF-8"});
  // The library path holds no board library, so the failure comes before any board number is
  // known.
  EXPECT_EQ(none.exitCode, 3) << none.err;
  const auto rows = Lines(none.out);
  ASSERT_EQ(rows.size(), 1u) << none.out;
  const auto end = nlohmann::json::parse(rows[0]);
  // The key has to be absent, not null or 0: a record with board 0 would blame a board that was
  // never looked at.
  EXPECT_FALSE(end.contains("board")) << rows[0];
  EXPECT_EQ(end["end"], "failed");
  EXPECT_EQ(end["exit"], 3);
}

// A failure is stamped when it was seen: a reply waited for until the
// time-out fails after the time-out, never at the time its command began,
// so the rows of a log never go back in time.
// Each JSON record's keys, in order, with the kind of each value: a key
// dropped, renamed, moved or turned into another kind breaks the scripts
// that read the stream.
TEST_F(QuorvelOutput, JsonRecordsKeepTheirKeysTheirOrderAndTheirKinds) {
  // Turns a record into text such as "board:int value:str" so that one comparison covers names,
  // order and kinds. It needs ordered_json: the plain json type sorts its keys, and a moved key
  // would go unnoticed.
  const auto shape = [](const std::string& line) {
    std::string out;
    const nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
    for (const auto& [key, value] : record.items()) {
      // The integer test has to come first, since is_number() is true for integers too and would
      // label them "real".
      const char* kind = value.is_number_integer() ? "int"
                         : value.is_number()       ? "real"
                         : value.is_string()       ? "str"
                         : value.is_null()         ? "null"
                         : value.is_object()       ? "obj"
                                                   : "other";
      out += (out.empty() ? "" : " ") + key + ":" + kind;
    }
    return out;
  };
  // The keys that close each record. "unit" is there only when --unit was given, and "revision" is
  // a string when the script's header sets it and null otherwise.
  const std::string whose = " run_id:str unit:str station:str tags:obj program:str revision:str";
  const std::string anyone = " run_id:str station:str tags:obj program:str revision:null";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> env;
    std::vector<std::string> records;
  };
  // The first script gives six records: five for its commands and one for the end, none for the
  // two "#:" header lines. Port B reads FF, which is 0F under the mask and not 00, so the run
  // stops there. The "in C" record after it has no time, time stamp or exit, since that command
  // never ran.
  for (const Case& c : std::vector<Case>{
           {{"--unit", "SN1", "--tag", "a=b", "run", "-"},
            "#: program = walk\n#: revision = 7\nmode adc\nvref: adc 3 --scale 0.5 --units V --expect-range 0:1000\n"
            "mode pio\nin B --expect 00 --mask 0F\nin C\n",
            {},
            {"board:int location:str line:int command:str time_ms:real timestamp:str status:str exit:int step:str" +
                 whose,
             "board:int location:str line:int command:str value:int time_ms:real timestamp:str status:str exit:int "
             "low:real high:real step:str scaled:real units:str" + whose,
             "board:int location:str line:int command:str time_ms:real timestamp:str status:str exit:int step:str" +
                 whose,
             "board:int location:str line:int command:str value:str time_ms:real timestamp:str status:str exit:int "
             "detail:str expected:str mask:str step:str" + whose,
             // The line not run keeps its step's name.
             "board:int location:str line:int command:str status:str detail:str step:str" + whose,
             "board:int location:str line:int end:str time_ms:real timestamp:str status:str exit:int detail:str" +
                 whose}},
           // A board that cannot be opened has no place.
           {{"--board", "1", "in", "B"}, "", {},
            {"board:int location:null command:str time_ms:real timestamp:str status:str exit:int detail:str step:str" +
                 anyone,
             "board:int location:null end:str time_ms:real timestamp:str status:str exit:int detail:str" + anyone}},
           // No board could be driven at all: an end of no board.
           {{"in", "B"}, "", {"LD_LIBRARY_PATH=" + dir.string()},
            {"end:str time_ms:real timestamp:str status:str exit:int detail:str station:str tags:obj program:str "
             "revision:null"}},
       }) {
    std::vector<std::string> env = c.env;
    env.push_back("XDG_RUNTIME_DIR=" + dir.string());
    std::vector<std::string> args{"--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Without a library no --sim: the tool looks for the board's library where the loader does.
    const bool sim = c.env.empty();
    // Quorvel() would use the simulated board and hide the missing library, so that case builds
    // its own argument list. The choice is made on the case's own environment, because env already
    // holds XDG_RUNTIME_DIR by now.
    const Finished r = sim ? Quorvel(args, env, c.input)
                           : RunToEnd([&] {
                               std::vector<std::string> argv{QUORVEL_EXE};
                               argv.insert(argv.end(), args.begin(), args.end());
                               return argv;
                             }(),
                                      env);
    const auto rows = Lines(r.out);
    // Has to stop the test on a mismatch, since the loop below indexes the expected records by
    // row.
    ASSERT_EQ(rows.size(), c.records.size()) << r.out << r.err;
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(shape(rows[i]), c.records[i]) << rows[i];
  }
}

TEST_F(QuorvelOutput, AFailureRowCarriesTheTimeItWasSeen) {
  struct Case {
    std::vector<std::string> env;
    std::string script;
  };
  // One board never answers, the other answers after 700 ms with a time-out of 400 ms. Both have
  // to end as no-reply with exit 4; a late reply must not be taken as a result.
  for (const Case& c : std::vector<Case>{
           {{"QUORVEL_SIM_SILENT=1"}, "in B\n"},
           {{"QUORVEL_SIM_REPLY_DELAY_MS=700"}, "raw PI01\n"},  // the reply comes after the time-out
       }) {
    std::vector<std::string> env = c.env;
    env.push_back("XDG_RUNTIME_DIR=" + dir.string());
    // Noted before the process starts, so the failure's time stamp must be later than this by at
    // least the time-out.
    const auto before = std::chrono::system_clock::now();
    const Finished r = Quorvel({"--format", "json", "--timeout", "400", "run", "-"}, env, c.script);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    const auto rows = Lines(r.out);
    ASSERT_EQ(rows.size(), 2u) << "the failure and the end: " << r.out;
    const auto failure = nlohmann::json::parse(rows[0]);
    EXPECT_EQ(failure["status"], "no-reply");
    // A row stamped when its command began would show a few milliseconds here, not 400 or more.
    EXPECT_GE(failure["time_ms"].get<double>(), 400.0) << rows[0];
    EXPECT_GE(nlohmann::json::parse(rows[1])["time_ms"].get<double>(), failure["time_ms"].get<double>());
    // The wall clock agrees: at least the time-out after the program started.
    const std::string timestamp = failure["timestamp"];
    std::tm tm{};
    // Returns the first character not read, here the decimal point before the milliseconds.
    const char* rest = strptime(timestamp.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    ASSERT_NE(rest, nullptr) << timestamp;
    // Adds the milliseconds back: rest + 1 skips the point, and stoi stops at the sign of the
    // offset, so ".412+00:00" gives 412. Without them the stamp could be up to 999 ms early and
    // miss the 400 ms bound.
    const auto at = std::chrono::system_clock::from_time_t(mktime(&tm)) + std::chrono::milliseconds(std::stoi(rest + 1));
    EXPECT_GE(at - before, std::chrono::milliseconds(400)) << timestamp;
  }
}

// --- Bounded scripts -----------------------------------------------------

// Every line of a script is checked before anything is sent, so a script is
// read whole; past the bounds (10000 lines, 1 MiB) it is refused at once
// with exit 2, never read without end.
TEST_F(QuorvelOutput, AScriptIsBoundedInLinesAndBytes) {
  // The loop starts at 1, so it adds one filler line fewer than asked for and "in B" makes up the
  // count: 10000 gives 9999 comments and one command.
  const auto comments = [](std::size_t lines) {
    std::string text;
    for (std::size_t i = 1; i < lines; ++i) text += "# filler\n";
    return text + "in B\n";
  };
  // The head is 6 bytes and the final newline 1, so 1048576 needs 1048569 filler characters. The
  // filler is one long comment, which leaves "in B" as the only command.
  const auto bytes = [](std::size_t size) {
    const std::string head = "in B\n#";
    return head + std::string(size - head.size() - 1, 'x') + "\n";
  };
  struct Case {
    std::string name;
    std::string shell;  // a pipeline giving the script on standard input, or empty
    std::string file;   // the script's text, or empty
    std::string path;   // a script file that is not a regular file
    int status;
    std::string err;    // found in standard error
  };
  const std::string lines = "has more than 10000 lines; a script holds at most 10000 lines and 1024 KiB";
  const std::string size = "is longer than 1048576 bytes; a script holds at most 10000 lines and 1024 KiB";
  for (const Case& c : std::vector<Case>{
           {"endless pipe", "yes 'in B'", "", "", 2, "quorvel: standard input: " + lines},
           {"endless line", "cat /dev/zero", "", "", 2, "quorvel: standard input: " + size},
           {"endless file", "", "", "/dev/zero", 2, "quorvel: /dev/zero: " + size},
           {"10000 lines", "", comments(10000), "", 0, ""},
           {"10001 lines", "", comments(10001), "", 2, lines},
           {"10000 lines and a last without its end", "", comments(10000) + "in C", "", 2, lines},
           {"1 MiB", "", bytes(1024 * 1024), "", 0, ""},
           {"1 MiB and a byte", "", bytes(1024 * 1024 + 1), "", 2, size},
       }) {
    std::filesystem::remove(Trace());
    Finished r{};
    if (!c.shell.empty()) {
      // A pipeline ends with the status of its last command, so the exit code is quorvel's even
      // when "yes" or "cat" is stopped by the closed pipe. $0 is the program and $1 the trace
      // file.
      r = RunToEnd({"/bin/bash", "-c", c.shell + " | exec \"$0\" --sim --trace \"$1\" run -", QUORVEL_EXE, Trace().string()},
                   {"LC_ALL=C.UTF-8", "XDG_RUNTIME_DIR=" + dir.string()});
    } else {
      const std::string path = c.path.empty() ? Script(c.file).string() : c.path;
      r = Quorvel({"run", path}, {"XDG_RUNTIME_DIR=" + dir.string()});
    }
    EXPECT_EQ(r.exitCode, c.status) << c.name << ": " << r.err;
    if (c.status == 0) {
      // The filler comments give no output, so a script at either limit prints just the result of
      // its one command.
      EXPECT_EQ(r.out, "in B: FF\n") << c.name;
      continue;
    }
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << c.name << ": " << r.err;
    EXPECT_TRUE(Writes().empty()) << c.name << ": nothing is sent";
  }
}

}  // namespace
