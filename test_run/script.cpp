/*
 * Turns a script's text into a list of steps, or into reasons for refusing it, and merges a limits
 * file into steps already read. The script is read whole within its bounds and hashed, then cut
 * into lines; each line passes the UTF-8 check, the header check, the word split, the step name
 * and the command parser in that order, and drops out at the first that refuses it. One bad line
 * empties the list, so a caller gets either a complete run or errors. Limits go through a separate
 * copy of the steps' limits and are written back once they all fit.
 */
#include "test_run/script.h"

#include <algorithm>

#include "bytes/hex.h"
#include "bytes/utf8.h"
#include "test_run/arguments.h"
#include "program/digest.h"
#include "program/step_name.h"
#include "results/run_names.h"
#include "whole_file/read_bounded.h"

namespace test_run {

namespace {

// The script's bytes, read up to the bounds; false with the reason in `why`
// once a bound is passed or the input cannot be read.
bool ReadBounded(std::istream& in, std::string& text, std::string& why) {
  const std::string bounds =
      "a script holds at most " + std::to_string(kScriptMaxLines) + " lines and " +
      std::to_string(kScriptMaxBytes / 1024) + " KiB (long soak tests: adc --count)";
  long newlines = 0;
  // Line kScriptMaxLines + 1 has begun once that many line ends are passed
  // and anything follows the last of them.
  const auto withinLines = [&newlines](std::string_view read, std::string_view chunk) {
    // The count runs on across chunks, so a line end is counted once wherever the input happens to
    // be split.
    newlines += std::count(chunk.begin(), chunk.end(), '\n');
    return !(newlines > kScriptMaxLines || (newlines == kScriptMaxLines && read.back() != '\n'));
  };
  switch (whole_file::ReadBounded(in, kScriptMaxBytes, text, withinLines)) {
    case whole_file::BoundedRead::Whole: return true;
    case whole_file::BoundedRead::TooLong:
      why = "is longer than " + std::to_string(kScriptMaxBytes) + " bytes; " + bounds;
      return false;
    case whole_file::BoundedRead::Refused:
      why = "has more than " + std::to_string(kScriptMaxLines) + " lines; " + bounds;
      return false;
    // Leaves the switch for the shared message below, which also keeps a return on every path.
    case whole_file::BoundedRead::Unreadable: break;
  }
  why = "cannot be read";
  return false;
}

}  // namespace

ScriptReading ReadScript(std::istream& in, const std::string& name, bool checksum) {
  ScriptReading reading;
  const std::string shownName = Echo(name, std::string::npos);
  // Counts past the reporting limit, since the closing "and N more" message is worked out from it.
  std::size_t badLines = 0;
  const auto place = [&](int lineNumber, const std::string& why) {
    return shownName + (lineNumber ? ":" + std::to_string(lineNumber) : std::string()) + ": " + why;
  };
  // A bad line is named and the reading goes on, so that one run of the
  // tool shows every line to mend.
  const auto badLine = [&](int lineNumber, const std::string& why) {
    if (++badLines <= kScriptMaxReportedLines) reading.errors.push_back(place(lineNumber, why));
  };
  // For faults of the script as a whole: what was gathered so far gives way to one message. Line
  // number 0 makes `place` leave the number out.
  const auto refuse = [&](int lineNumber, const std::string& why) {
    reading.steps.clear();
    reading.errors = {place(lineNumber, why)};
    return reading;
  };
  std::string text, why;
  if (!ReadBounded(in, text, why)) return refuse(0, why);
  // Hashed before the byte-order mark is cut off, so the digest is that of the input's own bytes.
  reading.sha256 = program::Sha256Hex(text);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  ScriptParser parser(checksum);
  program::StepNames names;
  bool sawCommand = false;
  int lineNumber = 0;
  for (std::size_t start = 0; start < text.size();) {
    // A last line without a line end stops at the text's size. For "in A\nin B" the ends are 4 and
    // 9, and start becomes 10, past the size of 9, which ends the loop. A final line end adds no
    // empty line.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (const auto bad = bytes::FirstInvalidUtf8(line)) {
      // The column counts bytes from 1, not characters. The cast keeps a byte of 80 or above from
      // turning negative where char is signed.
      badLine(lineNumber, "is not UTF-8 (byte 0x" + bytes::HexUpper(static_cast<unsigned char>(line[*bad]), 2) +
                              " at column " + std::to_string(*bad + 1) + ")");
      continue;
    }
    // Must come before the word split, where a header would be taken for an ordinary script line.
    // `sawCommand` lets the header reader know whether a command came earlier.
    if (program::IsHeaderLine(line)) {
      if (std::string refused = program::ReadHeaderLine(line, lineNumber, sawCommand, reading.header);
          !refused.empty()) {
        badLine(lineNumber, Echo(refused, kEchoLimit * 4));
      }
      continue;
    }
    std::vector<std::string> words;
    if (!SplitScriptLine(line, words, why)) {
      badLine(lineNumber, why);
      continue;
    }
    if (words.empty()) continue;
    // Set before the line is known to be good, so a header below a faulty command still counts as
    // coming after a command.
    sawCommand = true;
    const std::optional<std::string> name = program::LeadingStepName(words);
    if (name) {
      if (std::string refused = program::StepNameProblem(*name); !refused.empty()) {
        badLine(lineNumber, Echo(refused, kEchoLimit * 4));
        continue;
      }
      // The name is taken before its command is parsed. If that command proves bad, a later line
      // with the same name is reported as a repeat too.
      if (std::string repeated = names.Add(*name, lineNumber); !repeated.empty()) {
        badLine(lineNumber, repeated);
        continue;
      }
      // The parser must see the command alone, without the step's name in front.
      words.erase(words.begin());
      if (words.empty()) {
        badLine(lineNumber, "the step " + *name + " names no command (NAME: COMMAND ...)");
        continue;
      }
    }
    Command step;
    try {
      step = parser.Parse(words);
    } catch (const CLI::ParseError& e) {
      std::string parseWhy = e.what();
      // Frame options and the like hold for the whole run, not for one line.
      for (const char* option : {"--board", "--checksum", "--no-reply", "--format", "--trace", "--timeout", "--wait",
                                   "--junit", "--keep-going", "--unit"}) {
        // Both parts must be in the message: an option's name alone could come from some other
        // complaint about the line. The first match ends the search, so one hint at most is added.
        if (parseWhy.find(option) != std::string::npos && parseWhy.find("not expected") != std::string::npos) {
          parseWhy +=
              " (" + std::string(option) + " is quorvel's own option: give it before `run` on the command line)";
          break;
        }
      }
      // CLI11 repeats words of the line; a script's bytes never reach the terminal raw.
      badLine(lineNumber, Echo(parseWhy, kEchoLimit * 4));
      continue;
    }
    step.line = lineNumber;
    step.name = name ? *name : program::UnnamedStepName(lineNumber, step.label);
    reading.steps.push_back(step);
  }
  // The good lines are dropped with the bad, so no part of a refused script can be run. With 25
  // bad lines there are 20 messages and then "and 5 more bad lines".
  if (badLines > 0) {
    reading.steps.clear();
    if (badLines > kScriptMaxReportedLines) {
      reading.errors.push_back(place(0, "and " + std::to_string(badLines - kScriptMaxReportedLines) +
                                            " more bad lines"));
    }
    return reading;
  }
  // Reached by an empty input as well as by one holding nothing but comments, blank lines and
  // headers.
  if (reading.steps.empty()) return refuse(0, "holds no command");
  return reading;
}

// Works in three passes: copy each step's limits out, let program::ApplyLimits change the copies,
// then write them back. `held` keeps the order and length of `steps`, which is what lets the last
// pass pair them by index.
std::vector<std::string> ApplyLimitsFile(const program::LimitsFile& file, std::vector<Command>& steps) {
  std::vector<program::HeldStep> held;
  held.reserve(steps.size());
  for (const Command& step : steps) {
    program::HeldStep one;
    one.name = step.StepName();
    one.command = step.label;
    if (step.Reads(board_facts::ResultKind::PortLevels)) {
      one.kind = program::StepKind::Port;
      one.limits.expect = step.expect;
      // A mask is handed over only beside an expected value; a step without one goes in with its
      // mask unset.
      if (step.expect) one.limits.mask = step.mask;
    } else if (step.Reads(board_facts::ResultKind::AdSample)) {
      one.kind = program::StepKind::Measured;
      one.limits.low = step.low;
      one.limits.high = step.high;
      one.limits.scale = step.scale;
    }
    held.push_back(std::move(one));
  }
  std::vector<std::string> errors = program::ApplyLimits(file, held);
  // Leaving before the write-back loop is what keeps the steps untouched when any limit is
  // refused.
  if (!errors.empty()) return errors;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const program::Limits& limits = held[i].limits;
    Command& step = steps[i];
    if (step.Reads(board_facts::ResultKind::PortLevels)) {
      step.expect = limits.expect;
      // An expected value without a mask is compared on all eight bits, hence FF.
      step.mask = limits.mask.value_or(0xFF);
    } else if (step.Reads(board_facts::ResultKind::AdSample)) {
      step.low = limits.low;
      step.high = limits.high;
      step.scale = limits.scale;
    }
  }
  return {};
}

// The path's problem is put ahead of the file's own, so both are reported together. Limits are
// applied only when neither kind exists, and `program` is filled in last, so a refusal leaves it
// and the steps unchanged.
std::vector<std::string> ReadLimitsInto(std::istream& in, const std::string& path, const std::string& named,
                                        std::vector<Command>& steps, program::TestProgram& program) {
  const program::LimitsFile limits = program::ReadLimitsFile(in, path);
  std::vector<std::string> refusals = limits.errors;
  if (const std::string problem = results::NameProblem(results::NameKind::LimitsFile, path); !problem.empty()) {
    refusals.insert(refusals.begin(), named + ": " + problem);
  }
  if (refusals.empty()) refusals = ApplyLimitsFile(limits, steps);
  if (!refusals.empty()) return refusals;
  program.limitsFile = path;
  program.limitsSha256 = limits.sha256;
  return {};
}

}  // namespace test_run
