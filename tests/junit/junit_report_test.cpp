// The JUnit writer's documents, checked by an outside reader: xmllint
// validates each against the engines' published schema (junit-10.xsd, copied
// as published) and
// reads values back with XPath, so escaping is judged by an XML parser, not
// by our own idea of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "junit/junit_report.h"
#include "support/xmllint.h"

namespace {

namespace fs = std::filesystem;
using junit::Outcome;

// A temporary directory for one test, made on construction and removed with all its contents when
// the test's scope ends, also when an ASSERT returns early. mkdtemp overwrites the six X's in
// place, so the pattern has to be a writable string and not a literal.
struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "junit-XXXXXX").string();
    dir = mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(dir); }
  fs::path dir;
};

// Reads in binary so that the comparison with ToXml is byte for byte, carriage returns included. A
// file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tests take an empty string as valid; anything else is shown as the reason.
std::string Validate(const fs::path& file) { return testing_support::ValidateXml(file, JUNIT_SCHEMA); }
std::string XPath(const fs::path& file, const std::string& expression) {
  return testing_support::XPathText(file, expression);
}

// Two suites that together hold each outcome: four cases on the first board, one passed case on
// the second. The totals expected in the first test are added up from these literals, so a change
// here has to be carried over there.
junit::Report Station() {
  junit::TestSuite board;
  // The suite is named after the unit when there is one; the second suite below has an empty unit
  // and is expected under its location, 2-3.
  board.name = junit::SuiteName("SN-0042", "1-1.4");
  board.timestamp = "2026-12-15T22:30:00";
  board.hostname = "line-3";
  board.properties = junit::SuiteProperties({"SN-0042", "line-3", "1-1.4", {{"operator", "kim"}, {"lot", "L7"}},
                                             "quorvel 2.1.0", "/usr/lib/libmpusbapi.so"});
  // After the outcome come message, type, measured value, limits and captured output. Only the
  // failed case has a value and limits, and only the first one has output.
  board.cases = {
      {"1: PI01", "SN-0042", 0.012, Outcome::Passed, "", "", "", "", "PI01FF\r"},
      {"2: AD 0 1.20 1.30", "SN-0042", 0.020, Outcome::Failed, "out of limits", "out-of-limits", "1.42",
       "1.20 .. 1.30", ""},
      {"3: PI02", "SN-0042", 0.5, Outcome::Error, "no reply within 500 ms", "timeout", "", "", ""},
      {"4: MD02", "SN-0042", 0, Outcome::Skipped, "not run: the run stopped at line 2", "", "", "", ""},
  };
  junit::TestSuite other;
  other.name = junit::SuiteName("", "2-3");
  // Empty unit and library strings: the test expects no unit property at all for this suite,
  // rather than one with an empty value.
  other.properties = junit::SuiteProperties({"", "line-3", "2-3", {}, "quorvel 2.1.0", ""});
  other.cases = {{"1: PI01", "2-3", 0.011, Outcome::Passed, "", "", "", "", ""}};
  return {"selftest.qvs", {board, other}};
}

TEST(JunitReport, AStationRunValidatesAndSaysWhatWasFoundAgainstWhat) {
  Scratch scratch;
  const fs::path file = scratch.dir / "report.xml";
  const auto written = junit::WriteReport(Station(), file);
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(Validate(file), "");
  // XPath counts from 1, so testsuite[1] is the first board. The root sums both suites: 4 + 1 = 5
  // tests, and 0.012 + 0.020 + 0.5 + 0 + 0.011 = 0.543 seconds.
  const std::pair<const char*, const char*> expected[] = {
      {"/testsuites/@tests", "5"},
      {"/testsuites/@failures", "1"},
      {"/testsuites/@errors", "1"},
      // The root has no skipped count in the schema; each suite has.
      {"count(/testsuites/@skipped)", "0"},
      {"/testsuites/testsuite[1]/@skipped", "1"},
      {"/testsuites/@time", "0.543"},
      {"count(/testsuites/testsuite)", "2"},
      {"/testsuites/testsuite[1]/@name", "SN-0042"},
      {"/testsuites/testsuite[2]/@name", "2-3"},
      {"/testsuites/testsuite[1]/@tests", "4"},
      {"/testsuites/testsuite[2]/@failures", "0"},
      {"/testsuites/testsuite[1]/@hostname", "line-3"},
      {"//testsuite[1]//property[@name='unit']/@value", "SN-0042"},
      {"//testsuite[1]//property[@name='station']/@value", "line-3"},
      {"//testsuite[1]//property[@name='location']/@value", "1-1.4"},
      {"//testsuite[1]//property[@name='tag.operator']/@value", "kim"},
      {"//testsuite[1]//property[@name='tag.lot']/@value", "L7"},
      {"//testsuite[1]//property[@name='tool_version']/@value", "quorvel 2.1.0"},
      {"//testsuite[1]//property[@name='library']/@value", "/usr/lib/libmpusbapi.so"},
      {"count(//testsuite[2]//property[@name='unit'])", "0"},
      {"//testcase[@name='2: AD 0 1.20 1.30']/failure/@message", "out of limits"},
      {"//testcase[@name='2: AD 0 1.20 1.30']/failure", "value: 1.42\nlimits: 1.20 .. 1.30"},
      {"//testcase[@name='3: PI02']/error/@type", "timeout"},
      {"//testcase[@name='4: MD02']/skipped/@message", "not run: the run stopped at line 2"},
      {"count(//testcase[@name='1: PI01']/*[name()!='system-out'])", "0"},
      {"//testsuite[1]/testcase[1]/system-out", "PI01FF\r"},
  };
  for (const auto& [expression, value] : expected) EXPECT_EQ(XPath(file, expression), value) << expression;
}

// Whatever a unit, tag, reply or message holds, the document stays valid and
// a reader gets the text back (what XML cannot hold as the documented stand-ins).
TEST(JunitReport, AnyTextInAnyFieldGivesValidXml) {
  // Each pair is the text written and the text read back. The NUL case needs its length, 12, or
  // the string would end at the NUL, and its literal is split so that the e of esc is not read as
  // a hex digit of \x07. Malformed UTF-8 gives one U+FFFD per byte: the three bytes of the
  // surrogate give three, while the well-formed U+FFFF gives one.
  const std::pair<std::string, std::string> texts[] = {
      {"a\"b'c<d>e&f", "a\"b'c<d>e&f"},
      {"]]><!-- -->", "]]><!-- -->"},
      {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
      {std::string("nul\0bel\x07" "esc\x1B", 12), "nul\\x00bel\\x07esc\\x1B"},
      {"caf\xC3\xA9 \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 \xF0\x9F\x94\x8C", "caf\xC3\xA9 \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 \xF0\x9F\x94\x8C"},
      {"bad \xFF\xC3 end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"surrogate \xED\xA0\x80!", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {"nonchar \xEF\xBF\xBF", "nonchar \xEF\xBF\xBD"},
      {"\xC0\xAF overlong", "\xEF\xBF\xBD\xEF\xBF\xBD overlong"},
  };
  Scratch scratch;
  int n = 0;
  for (const auto& [text, readBack] : texts) {
    junit::TestSuite suite;
    suite.name = text;
    suite.hostname = text;
    suite.properties = junit::SuiteProperties({text, text, text, {{text, text}}, text, text});
    // The first case puts the text in every string field; the second brackets it in name and
    // message, since its message is read back without concat.
    suite.cases = {{text, text, 1, Outcome::Failed, text, text, text, text, text},
                   {"[" + text + "]", text, 1, Outcome::Skipped, "[" + text + "]", "", "", "", ""}};
    const fs::path file = scratch.dir / ("hostile-" + std::to_string(n++) + ".xml");
    const auto written = junit::WriteReport({text, {suite}}, file);
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(Validate(file), "") << ReadFile(file);
    // Brackets keep edge characters in sight; attributes and text alike.
    EXPECT_EQ(XPath(file, "concat('[', //property[@name='unit']/@value, ']')"), "[" + readBack + "]");
    // A parser turns a raw tab or line break in an attribute into a space, and a raw carriage
    // return in text into a line feed, so the third text only survives if these are written as
    // character references.
    EXPECT_EQ(XPath(file, "concat('[', /testsuites/testsuite/@name, ']')"), "[" + readBack + "]");
    EXPECT_EQ(XPath(file, "//testcase[2]/skipped/@message"), "[" + readBack + "]");
    EXPECT_EQ(XPath(file, "concat('[', //testcase[1]/system-out, ']')"), "[" + readBack + "]");
    EXPECT_EQ(XPath(file, "//testcase[1]/failure"), "value: " + readBack + "\nlimits: " + readBack);
  }
}

TEST(JunitReport, AReportReplacesTheFileWholeAndLeavesNothingBeside) {
  Scratch scratch;
  const fs::path file = scratch.dir / "report.xml";
  { std::ofstream(file) << std::string(100000, 'x'); }  // an earlier, longer report
  ASSERT_TRUE(junit::WriteReport(Station(), file).ok);
  // The report is built a second time for ToXml, so this also needs equal input to give equal
  // bytes. Any x left of the longer old file would show here.
  EXPECT_EQ(ReadFile(file), junit::ToXml(Station()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch.dir)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"report.xml"});
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "the permissions of any new file, not the temporary's";
}

TEST(JunitReport, AFailedWriteSaysWhyAndLeavesTheOldReportAlone) {
  Scratch scratch;
  const fs::path directory = scratch.dir / "a-directory";
  fs::create_directory(directory);
  const fs::path pipe = scratch.dir / "a-pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Three targets that fail for different reasons: a parent that does not exist, a directory in
  // the way, and a pipe, which has to be refused before any rename because a rename would succeed
  // in replacing it.
  const struct {
    fs::path target;
    const char* says;
  } cases[] = {
      {scratch.dir / "missing" / "report.xml", "cannot be created: No such file or directory"},
      {directory, "cannot be replaced: Is a directory"},  // rename cannot put a file over a directory
      {pipe, "is not a regular file, so it is not replaced"},  // as a device would be (/dev/full)
  };
  for (const auto& c : cases) {
    const auto written = junit::WriteReport(Station(), c.target);
    EXPECT_FALSE(written.ok);
    EXPECT_NE(written.error.find(c.says), std::string::npos) << written.error;
    // The error has to name the path asked for, not just the cause.
    EXPECT_NE(written.error.find(c.target.string()), std::string::npos) << written.error;
  }
  EXPECT_TRUE(fs::is_directory(directory));
  EXPECT_TRUE(fs::is_fifo(pipe)) << "never renamed away";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch.dir)) names.push_back(entry.path().filename());
  // Directory order is unspecified, hence the sort. The list also shows that the missing parent
  // was not created.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a-directory", "a-pipe"})) << "no temporary file left behind";
}

}  // namespace
