// The command-line tool's argument parsers, script splitting and self-test analysis.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <csignal>
#include <functional>
#include <set>
#include <string>

#include "board_link/board_location.h"
#include "bytes/csv.h"
#include "test_run/arguments.h"
#include "cli/reporter.h"
#include "cli/results_command.h"
#include "test_run/status.h"
#include "board_client/selftest.h"

namespace {

TEST(Arguments, AcceptWhatTheyDocumentAndNothingElse) {
  EXPECT_EQ(test_run::ParsePort("b"), 1);
  EXPECT_EQ(test_run::ParsePort("C"), 2);
  for (const char* bad : {"", "D", "AB", "1", " a"}) EXPECT_FALSE(test_run::ParsePort(bad)) << bad;

  EXPECT_EQ(test_run::ParseHexByte("5a"), 0x5A);
  EXPECT_EQ(test_run::ParseHexByte("F"), 0x0F);
  EXPECT_EQ(test_run::ParseHexByte("0xff"), 0xFF);
  for (const char* bad : {"", "100", "0x", "G1", "-1", "1 "}) EXPECT_FALSE(test_run::ParseHexByte(bad)) << bad;

  EXPECT_EQ(test_run::ParseNumber("79", 0, 79), 79);
  for (const char* bad : {"80", "-1", "+3", "3.0", "", "1e3", "0x10"}) EXPECT_FALSE(test_run::ParseNumber(bad, 0, 79)) << bad;

  EXPECT_EQ(test_run::ParseMode("ADC"), 1);
  EXPECT_FALSE(test_run::ParseMode("lcd"));

  EXPECT_EQ(test_run::ParseRange("0:1023"), std::make_pair(0, 1023));
  for (const char* bad : {"5:4", "0:1024", ":3", "3", "a:b"}) EXPECT_FALSE(test_run::ParseRange(bad)) << bad;

  // Dates and times within their calendar, in the three forms only.
  for (const char* good : {"2026-12-18", "2024-02-29", "2000-02-29", "2026-01-31T23:59", "2026-06-30T00:00:59"}) {
    EXPECT_EQ(cli::DateTimeProblem(good), "") << good;
  }
  // 29 February needs a leap year: 2025 does not divide by 4, and 1900 divides by 100 but not by
  // 400, unlike 2000 above.
  for (const char* bad : {"2026-13-01", "2026-00-10", "2026-04-31", "2025-02-29", "1900-02-29", "2026-01-00",
                          "2026-01-01T25:00", "2026-01-01T24:00", "2026-01-01T12:60", "2026-01-01T12:00:60",
                          "2026-1-01", "2026-01-01T1:00", "2026-01-01 12:00", "2026-01-01T12", "2026-01-01T12:00Z",
                          "+026-01-01", "0000-01-01", "2026-01-01T12:00:", ""}) {
    EXPECT_NE(cli::DateTimeProblem(bad).find(
                  "is not YYYY-MM-DD[THH:MM[:SS]] (a date and time in UTC, within the calendar)"),
              std::string::npos)
        << bad;
  }

  using Choice = test_run::BoardChoice;
  // The word all gives an empty list, which is not the same as the missing result for a refused
  // text below.
  EXPECT_EQ(test_run::ParseBoardList("all"), std::vector<Choice>{});
  // The order given is kept, not sorted. A choice carries a number with an empty location, or a
  // location with no number.
  EXPECT_EQ(test_run::ParseBoardList("0,3,2"), (std::vector<Choice>{{0, ""}, {3, ""}, {2, ""}}));
  // Locations as Linux names USB ports, and the simulated board's, mixed with numbers.
  EXPECT_EQ(test_run::ParseBoardList("1-1.4,2,sim-3,3-2.1.4:1"),
            (std::vector<Choice>{{std::nullopt, "1-1.4"}, {2, ""}, {std::nullopt, "sim-3"}, {std::nullopt, "3-2.1.4:1"}}));
  for (const char* bad : {"", "1,", "1,1", "256", "a", "0;1", "1-1.4,1-1.4", "-1", "1 -1.4", "1-1/4", "sim-0,",
                          "$(id)-1", "1-1.4\n"}) {
    EXPECT_FALSE(test_run::ParseBoardList(bad)) << bad;
  }
  // The two characters of -1 bring the first text to exactly kLongestLocation and the second to
  // one more.
  EXPECT_TRUE(test_run::ParseBoardList(std::string(board_link::kLongestLocation - 2, '1') + "-1"));
  EXPECT_FALSE(test_run::ParseBoardList(std::string(board_link::kLongestLocation - 1, '1') + "-1")) << "one byte too long";
}

TEST(Arguments, TextsAreUtf8AndBecomeCp932OrAreRefusedWithTheReason) {
  CString bytes;
  std::string why;
  EXPECT_TRUE(bytes::Utf8ToCp932("ｱｲあA", bytes, why));
  // The literal is split because a hex escape takes every hex digit that follows, so A would
  // become part of the escape for A0.
  EXPECT_EQ(bytes, "\xB1\xB2\x82\xA0" "A");
  // The why given here needs only to occur in the reason, not to be all of it. The byte numbers
  // count from 1: in ok followed by E9 the bad byte is the third.
  struct Refused {
    std::string text;
    const char* why;
  };
  for (const Refused& c : std::vector<Refused>{
           {"caf\xC3\xA9", "holds \"\xC3\xA9\", which the board's code page (CP932) cannot represent"},
           {"A\rB", "control character 0x0D"},
           {"\x8E\xB1", "is not UTF-8 (byte 1 is 0x8E)"},
           {"ok\xE9", "is not UTF-8 (byte 3 is 0xE9)"},
       }) {
    EXPECT_FALSE(bytes::Utf8ToCp932(c.text, bytes, why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(Arguments, EchoesNeverDriveTheTerminalAndStayShort) {
  // limit counts characters while the note at the end counts bytes: six katakana with a limit of 3
  // leave three and report 18 bytes, three to each. A text of exactly limit characters is not cut.
  struct Case {
    std::string text;
    std::size_t limit;
    std::string echo;
  };
  for (const Case& c : std::vector<Case>{
           {"plain ｱ text", bytes::kEchoLimit, "plain ｱ text"},
           {"\x1b[2J", bytes::kEchoLimit, "\\x1B[2J"},
           {"a\tb\x7F", bytes::kEchoLimit, "a\\x09b\\x7F"},
           {"\xC2\x9B" "1m", bytes::kEchoLimit, "\\xC2\\x9B" "1m"},
           {"bad\xFF", bytes::kEchoLimit, "bad\\xFF"},
           {"back\\slash", bytes::kEchoLimit, "back\\slash"},
           {"テストテスト", 3, "テスト... (18 bytes)"},
           {std::string(2000000, 'A'), 5, "AAAAA... (2000000 bytes)"},
           {"12345", 5, "12345"},
       }) {
    EXPECT_EQ(bytes::Echo(c.text, c.limit), c.echo);
  }
}

TEST(Arguments, ScriptLinesSplitLikeAShell) {
  std::vector<std::string> words;
  std::string why;
  ASSERT_TRUE(test_run::SplitScriptLine("lcd --at 20 \"two words\" # comment", words, why));
  EXPECT_EQ(words, (std::vector<std::string>{"lcd", "--at", "20", "two words"}));
  ASSERT_TRUE(test_run::SplitScriptLine("raw 'a\\b' x\\ y  ", words, why));
  EXPECT_EQ(words, (std::vector<std::string>{"raw", "a\\b", "x y"}));
  ASSERT_TRUE(test_run::SplitScriptLine("   # only a comment", words, why));
  // words still held three entries from the line before, so it has to be cleared, and a line with
  // nothing to run is no error.
  EXPECT_TRUE(words.empty());
  ASSERT_TRUE(test_run::SplitScriptLine("raw a#b", words, why));
  // A # begins a comment only at the start of a word.
  EXPECT_EQ(words, (std::vector<std::string>{"raw", "a#b"}));
  EXPECT_FALSE(test_run::SplitScriptLine("lcd \"open", words, why));
  EXPECT_EQ(why, "unterminated double quote");
}

TEST(Arguments, TimestampsAreIso8601WithMillisecondsAndTheUtcOffset) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  // 2026-12-15 05:06:07.089 UTC
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797311167089LL));
  // TZ gives the hours west of UTC, so the sign turns over in the timestamp: NST3:30 is 3 h 30 min
  // behind, and 05:06 becomes 01:36 with -03:30.
  struct Zone {
    const char* tz;
    const char* expected;
  };
  for (const Zone& zone : {Zone{"UTC0", "2026-12-15T05:06:07.089+00:00"}, Zone{"JST-9", "2026-12-15T14:06:07.089+09:00"},
                           Zone{"NST3:30", "2026-12-15T01:36:07.089-03:30"}}) {
    setenv("TZ", zone.tz, 1);
    tzset();
    EXPECT_EQ(cli::IsoTimestamp(when), zone.expected) << zone.tz;
  }
  // One millisecond before the epoch has to round down to the second before it, with 999 ms left;
  // rounding toward zero would give 00:00:00 and a remainder of -1.
  const auto before = std::chrono::system_clock::time_point(std::chrono::milliseconds(-1));
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(cli::IsoTimestamp(before), "1969-12-31T23:59:59.999+00:00");
  if (saved) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Arguments, CsvFieldsAreQuotedOnlyWhenNeeded) {
  EXPECT_EQ(bytes::CsvField("plain"), "plain");
  EXPECT_EQ(bytes::CsvField("a,b"), "\"a,b\"");
  // A quote inside the field is doubled, and is by itself a reason to quote the field.
  EXPECT_EQ(bytes::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
}

// Readings of a loopback where `read` is what the receiving port sees for
// each walking pattern.
std::vector<board_client::LoopbackReading> Readings(const std::function<std::uint8_t(std::uint8_t)>& wire) {
  std::vector<board_client::LoopbackReading> readings;
  // wire turns the pattern driven on one port into what the other reads, so each fault below is a
  // small function and no board is needed.
  for (const auto pattern : board_client::WalkingPatterns()) readings.push_back({pattern, wire(pattern)});
  return readings;
}

TEST(SelfTestAnalysis, NamesEachFaultyLine) {
  EXPECT_TRUE(board_client::AnalyseLoopback(Readings([](std::uint8_t p) { return p; })).empty());

  // Bit 3 is always cleared and bit 6 always set, so 0x08 comes back as 0x40. A line that never
  // follows the pattern is a fault, whichever level it stays at.
  const auto stuck = board_client::AnalyseLoopback(Readings([](std::uint8_t p) { return (p & ~0x08) | 0x40; }));
  ASSERT_EQ(stuck.size(), 2u);
  EXPECT_EQ(stuck[0].Name() + " " + stuck[0].Description(), "B3/C3 stuck low");
  EXPECT_EQ(stuck[1].Name() + " " + stuck[1].Description(), "B6/C6 stuck high");

  // Lines 1 and 2 shorted, the pull-ups making it a wired AND.
  const auto shorted = board_client::AnalyseLoopback(Readings([](std::uint8_t p) {
    // Either line low pulls both low: 0x02 comes back as 0x00, while 0xFF passes unchanged.
    const bool both = (p & 0x02) && (p & 0x04);
    return static_cast<std::uint8_t>((p & ~0x06) | (both ? 0x06 : 0));
  }));
  // Each end of the short has an entry of its own here; MergeFaults folds the two into one, named
  // from the lower line.
  ASSERT_EQ(shorted.size(), 2u);
  const auto merged = board_client::MergeFaults(shorted, shorted);
  ASSERT_EQ(merged.size(), 1u) << "a short is one fault";
  EXPECT_EQ(merged[0].Name() + " " + merged[0].Description(), "B1/C1 shorted to B2/C2");

  const auto unplugged = board_client::AnalyseLoopback(Readings([](std::uint8_t) { return 0xFF; }));
  EXPECT_EQ(unplugged.size(), 8u) << "no plug: every line reads its pull-up";
}

TEST(SelfTestAnalysis, AFaultSeenBothWaysIsReportedOnce) {
  const auto b = board_client::AnalyseLoopback(Readings([](std::uint8_t p) { return p & ~0x10; }));
  const auto c = board_client::AnalyseLoopback(Readings([](std::uint8_t p) { return p & ~0x10; }));
  const auto merged = board_client::MergeFaults(b, c);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].line, 4);
}

// Each failure of the board client is the exit status the tool documents,
// under a name of its own.
TEST(FailureVocabulary, EachErrorIsItsDocumentedExitStatusAndName) {
  using board_client::Error;
  // BoardError and BadReply share exit status 5, so only the name and the sentence tell them
  // apart. An interrupted run gives 128 plus the signal number, and SIGTERM is 15, hence 143.
  const struct {
    Error error;
    int exitStatus;  // with SIGTERM as the signal
    const char* name;
  } cases[] = {
      {Error::None, 0, "ok"},
      {Error::CannotOpen, 3, "cannot-open"},
      {Error::NoReply, 4, "no-reply"},
      {Error::BoardError, 5, "board-error"},
      {Error::BadReply, 5, "bad-reply"},
      {Error::Interrupted, 143, "interrupted"},
  };
  std::set<std::string> sentences;
  for (const auto& c : cases) {
    EXPECT_EQ(test_run::ExitCode(test_run::StatusOf(c.error), SIGTERM), c.exitStatus) << c.name;
    EXPECT_STREQ(board_client::ErrorName(c.error), c.name);
    // insert reports false for a text already in the set, which catches two errors with the same
    // sentence.
    EXPECT_TRUE(sentences.insert(board_client::ErrorSentence(c.error)).second) << "one sentence per error: " << c.name;
  }
}

}  // namespace
