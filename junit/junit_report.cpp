/*
 * Builds the whole report in one string that the writers append to in document order: root,
 * suites, then each suite's properties and cases. Totals are attributes of an opening tag, so they
 * are summed from the cases before any child is written. Text from the caller enters the string
 * through EscapeXml, either directly or by way of Attribute, while element and attribute names are
 * literals written as they are. WriteReport finishes that string first and only then has the file
 * replaced.
 */
#include "junit/junit_report.h"

#include <cstdio>

#include "bytes/hex.h"
#include "bytes/numbers.h"
#include "bytes/utf8.h"
#include "whole_file/replace_file.h"

namespace junit {

namespace {

// XML 1.0's Char production, for characters that decoded as UTF-8.
bool XmlCharacter(std::uint32_t c) {
  // The gaps are the surrogates (0xD800 to 0xDFFF), 0xFFFE and 0xFFFF, and the controls below 0x20
  // other than these three; 0x7F passes.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string Seconds(double seconds) { return bytes::FixedText(seconds < 0 ? 0.0 : seconds, 3); }

// Writes its own leading space, so callers append the bare element name before it. Only the value
// is escaped: the name must already be valid XML.
void Attribute(std::string& out, const char* name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += EscapeXml(value);
  out += '"';
}

// `skipped` is a count of a suite's: the schema has no such attribute on
// the report's root, and importers that validate refuse a root carrying it.
void Counts(std::string& out, const std::vector<const TestCase*>& cases, bool withSkipped) {
  // Each comparison adds 0 or 1. Passes get no count of their own: four cases, one of each
  // outcome, give tests 4, failures 1, errors 1 and, on a suite, skipped 1.
  int failures = 0, errors = 0, skipped = 0;
  double seconds = 0;
  for (const TestCase* c : cases) {
    failures += c->outcome == Outcome::Failed;
    errors += c->outcome == Outcome::Error;
    skipped += c->outcome == Outcome::Skipped;
    seconds += c->seconds;
  }
  Attribute(out, "tests", std::to_string(cases.size()));
  Attribute(out, "failures", std::to_string(failures));
  Attribute(out, "errors", std::to_string(errors));
  if (withSkipped) Attribute(out, "skipped", std::to_string(skipped));
  Attribute(out, "time", Seconds(seconds));
}

// A failure's text: what was found against what was required.
std::string FailureText(const TestCase& c) {
  // The line break appears only between two parts, so a lone value or lone limits stays on one
  // line, and with neither the text is empty.
  std::string text;
  if (!c.value.empty()) text += "value: " + c.value;
  if (!c.limits.empty()) text += std::string(text.empty() ? "" : "\n") + "limits: " + c.limits;
  return text;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: return "";
    case Outcome::Failed: return "failure";
    case Outcome::Error: return "error";
    case Outcome::Skipped: return "skipped";
  }
  return "";
}

namespace {

void WriteCase(std::string& out, const TestCase& c) {
  out += "    <testcase";
  Attribute(out, "name", c.name);
  Attribute(out, "classname", c.classname);
  Attribute(out, "time", Seconds(c.seconds));
  out += ">\n";
  // The schema's order: skipped, error, failure, system-out.
  switch (c.outcome) {
    case Outcome::Passed:
      break;
    case Outcome::Skipped:
      out += "      <skipped";
      Attribute(out, "message", c.message);
      out += "/>\n";
      break;
    case Outcome::Error:
    case Outcome::Failed: {
      // Never empty for these two outcomes, so the same name can open and close the element.
      const char* element = OutcomeName(c.outcome);
      out += std::string("      <") + element;
      Attribute(out, "message", c.message);
      Attribute(out, "type", c.type);
      out += ">" + EscapeXml(FailureText(c)) + "</" + element + ">\n";
      break;
    }
  }
  if (!c.output.empty()) out += "      <system-out>" + EscapeXml(c.output) + "</system-out>\n";
  out += "    </testcase>\n";
}

void WriteSuite(std::string& out, const TestSuite& suite, int id) {
  // Pointers into the suite's own cases, not copies; Counts takes them so that ToXml can total
  // cases from several suites with the same code.
  std::vector<const TestCase*> cases;
  for (const TestCase& c : suite.cases) cases.push_back(&c);
  out += "  <testsuite";
  Attribute(out, "name", suite.name);
  Counts(out, cases, true);
  if (!suite.timestamp.empty()) Attribute(out, "timestamp", suite.timestamp);
  if (!suite.hostname.empty()) Attribute(out, "hostname", suite.hostname);
  Attribute(out, "id", std::to_string(id));
  out += ">\n";
  if (!suite.properties.empty()) {
    out += "    <properties>\n";
    for (const Property& property : suite.properties) {
      out += "      <property";
      Attribute(out, "name", property.name);
      Attribute(out, "value", property.value);
      out += "/>\n";
    }
    out += "    </properties>\n";
  }
  for (const TestCase& c : suite.cases) WriteCase(out, c);
  out += "  </testsuite>\n";
}


}  // namespace

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t c = 0;
    const std::size_t start = i;
    // On failure the loop steps one byte itself, so decoding resumes at the very next byte: 0x41
    // 0xFF 0x42 gives A, one replacement, B.
    if (!bytes::NextUtf8(text, i, c)) {
      out += kReplacement;  // one per byte that is not UTF-8
      ++i;
      continue;
    }
    switch (c) {
      // Here continue goes on with the loop, past the checks below; the index already stands after
      // the character.
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      case '\t': out += "&#9;"; continue;
      case '\n': out += "&#10;"; continue;
      case '\r': out += "&#13;"; continue;
      default: break;
    }
    if (XmlCharacter(c)) {
      // Copies the original bytes of the character, from start up to the advanced index, without
      // encoding it again.
      out.append(text.substr(start, i - start));
    } else if (c < 0x20) {
      // Byte 0x1B becomes the four characters \x1B. Backslashes in the input are not escaped, so
      // this cannot be reversed with certainty.
      out += "\\x" + bytes::HexUpper(c, 2);
    } else {
      out += kReplacement;
    }
  }
  return out;
}

std::string SuiteName(const std::string& unit, const std::string& location) {
  return unit.empty() ? location : unit;
}

std::vector<Property> SuiteProperties(const SuiteFacts& facts) {
  std::vector<Property> properties;
  const auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) properties.push_back({name, value});
  };
  add("unit", facts.unit);
  add("station", facts.station);
  add("location", facts.location);
  // Tags bypass the empty check above: a tag with an empty value still gets its property.
  for (const auto& [key, value] : facts.tags) properties.push_back({"tag." + key, value});
  add("tool_version", facts.toolVersion);
  add("library", facts.library);
  return properties;
}

std::string ToXml(const Report& report) {
  // Collected across suites because the root's totals come first: suites of 3 and 2 cases give
  // tests 5 on the root, and ids 0 and 1.
  std::vector<const TestCase*> all;
  for (const TestSuite& suite : report.suites) {
    for (const TestCase& c : suite.cases) all.push_back(&c);
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
  Attribute(out, "name", report.name);
  Counts(out, all, false);
  out += ">\n";
  int id = 0;
  for (const TestSuite& suite : report.suites) WriteSuite(out, suite, id++);
  out += "</testsuites>\n";
  return out;
}

WriteResult WriteReport(const Report& report, const std::string& path) {
  whole_file::ReplaceOptions options;
  options.mode = 0666;  // a report for anyone the umask lets read it
  options.sync = true;  // a CI job may read it right after a power cut of the station
  const whole_file::Replaced replaced = whole_file::ReplaceFile(path, ToXml(report), options);
  if (replaced.ok) return {true, ""};
  return {false, "cannot write the JUnit report " + replaced.Sentence()};
}

}  // namespace junit
