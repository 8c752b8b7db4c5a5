// JUnit XML, the report format CI engines import (pytest's --junitxml): a
// run's results as test suites of test cases, kept to the structure the
// engines' common schema (junit-10.xsd) accepts. Plain data in, text or a
// file out; Qt-free, no I/O beyond WriteReport.
//
// Any text may go into any field: EscapeXml makes every string valid XML 1.0
// (see there), so no unit name, tag or board reply can break the file.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace junit {

struct Property {
  std::string name;
  std::string value;
};

enum class Outcome { Passed, Failed, Error, Skipped };
// The element a test case of an outcome carries: "failure", "error",
// "skipped"; "" for a pass, which carries none.
const char* OutcomeName(Outcome outcome);

struct TestCase {
  std::string name;       // e.g. the script line
  std::string classname;  // e.g. the suite's name, so engines group the cases by board
  double seconds = 0;
  Outcome outcome = Outcome::Passed;
  std::string message;  // Failed/Error/Skipped: one line saying why
  std::string type;     // Failed/Error: a short kind, e.g. "out-of-limits", "timeout"
  std::string value;    // Failed: what was measured or read
  std::string limits;   // Failed: what it was checked against ("expected 0x3C mask 0xFF", "1.20 .. 1.30")
  std::string output;   // system-out, e.g. the board's reply; "" for none
};

struct TestSuite {
  std::string name;
  std::string timestamp;  // when the suite started, local ISO 8601 without zone: 2026-12-15T22:30:00
  std::string hostname;
  std::vector<Property> properties;
  std::vector<TestCase> cases;
  double seconds = 0;
};

struct Report {
  std::string name;  // the run, e.g. the script's name
  std::vector<TestSuite> suites;
};

// A board's suite is named by the unit under test, else by where the board is plugged in.
std::string SuiteName(const std::string& unit, const std::string& location);

// What a station says about a board's suite, in this order and under these
// names; empty ones are left out, tags keep their order as "tag.KEY".
struct SuiteFacts {
  std::string unit;
  std::string station;
  std::string location;
  std::vector<std::pair<std::string, std::string>> tags;
  std::string toolVersion;
  std::string library;  // the USB library loaded, e.g. its path
};
std::vector<Property> SuiteProperties(const SuiteFacts& facts);

// The whole document, UTF-8, with the counts (tests, failures, errors, time;
// skipped on each suite) summed from the cases.
std::string ToXml(const Report& report);

// Text made safe for XML 1.0, in element content and in a double-quoted
// attribute alike: & < > " ' as entities; tab, line feed and carriage return
// as character references (an attribute keeps them, a reader does not fold
// them); other control characters, which XML 1.0 cannot hold at all, as the
// visible text \xNN; bytes that are not UTF-8, and U+FFFE/U+FFFF, as U+FFFD.
std::string EscapeXml(std::string_view text);

struct WriteResult {
  bool ok = false;
  std::string error;  // what failed, naming the file; "" when ok
};

// Writes the report to a new file beside `path` and renames it over `path`:
// a reader (or a run stopped half-way) sees the old file or the new one
// whole, never a part. The new file gets the usual permissions (0666 less
// the umask); the temporary one is removed when anything fails.
WriteResult WriteReport(const Report& report, const std::string& path);

}  // namespace junit
