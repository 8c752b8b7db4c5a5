/*
 * Turns a test script into a list of steps the station can run, and runs one such step at a time
 * on a board. Reading goes from the script through the optional limits file to a conversion of its
 * commands; the first of these that finds a problem puts its words in `error` and returns early.
 * Running sends one step through the board client and fills a report. A failure of the client and
 * a value that missed its limits are told apart, and a step passes only when neither occurred.
 */
#include "station_window/interim_program.h"
#include "station_window/failure_words.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "board_client/selftest.h"
#include "board_facts/commands.h"
#include "program/limits.h"
#include "program/limits_file.h"
#include "results/run_names.h"
#include "test_run/script.h"

namespace station_window {

namespace {

// The script's command as a step the station runs, or why not.
std::string StepOf(const test_run::Command& command, ProgramStep& step) {
  step.line = command.line;
  step.label = command.label;
  step.name = command.name;
  if (command.verb == test_run::Verb::Wait) {
    step.kind = ProgramStep::Kind::Wait;
    step.waitMs = command.waitMs;
    return {};
  }
  if (command.verb == test_run::Verb::Selftest) {
    step.kind = ProgramStep::Kind::Selftest;
    return {};
  }
  // A command without a row gets an empty tool name, which matches no branch below and ends in the
  // refusal.
  const std::string tool = command.row ? command.row->toolName : "";
  // A field the command does not hold reads as 0, so a short field list cannot index past its end.
  const auto field = [&command](std::size_t i) { return i < command.fields.size() ? command.fields[i] : 0; };
  if (tool == "mode") {
    step.kind = ProgramStep::Kind::Mode;
    step.number = field(0);
  } else if (tool == "dir" || tool == "out") {
    step.kind = tool == "dir" ? ProgramStep::Kind::Dir : ProgramStep::Kind::Out;
    step.number = field(0);
    step.value = static_cast<std::uint8_t>(field(1));
  } else if (tool == "in") {
    step.kind = ProgramStep::Kind::In;
    step.number = field(0);
    step.expect = command.expect;
    step.mask = command.mask;
  } else if (tool == "adc") {
    // A step has no member for a count or a scale, so such a line is refused rather than run with
    // them dropped.
    if (command.count != 1 || command.scale) return "takes one sample in counts here (no --count, no --scale)";
    step.kind = ProgramStep::Kind::Adc;
    step.number = field(0);
    step.low = command.low;
    step.high = command.high;
  } else {
    return "is not a line the station's programs take (mode, dir, out, in, adc, wait, selftest)";
  }
  return {};
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += (all.empty() ? "" : "; ") + text;
  return all;
}

}  // namespace

std::string Hex2(int value) {
  char text[4];
  // The mask keeps the low byte, so the text is two digits whatever the int holds: 0x13C gives
  // "3C" and -1 gives "FF".
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

Program ReadProgram(const std::string& path, const std::string& limitsPath, bool checksum) {
  Program program;
  std::ifstream file(path);
  if (!file) {
    // A stream that fails to open need not set errno; EACCES then stands in for 0, whose words
    // would tell of success.
    program.error = "cannot open " + path + ": " + std::strerror(errno ? errno : EACCES);
    return program;
  }
  test_run::ScriptReading script = test_run::ReadScript(file, path, checksum);
  if (!script.errors.empty()) {
    program.error = Joined(script.errors);
    return program;
  }
  if (!limitsPath.empty()) {
    std::ifstream limitsFile(limitsPath);
    if (!limitsFile) {
      program.error = "limits: cannot open " + limitsPath + ": " + std::strerror(errno ? errno : EACCES);
      return program;
    }
    const program::LimitsFile limits = program::ReadLimitsFile(limitsFile, limitsPath);
    std::vector<std::string> refusals = limits.errors;
    // Its name is kept with each run: a name the store would refuse is refused here.
    if (const std::string problem = results::NameProblem(results::NameKind::LimitsFile, limitsPath);
        !problem.empty()) {
      refusals.insert(refusals.begin(), "limits: " + problem);
    }
    // Limits go into the commands before the loop below copies their low and high into steps;
    // later they would not reach the steps.
    if (refusals.empty()) refusals = test_run::ApplyLimitsFile(limits, script.steps);
    if (!refusals.empty()) {
      program.error = Joined(refusals);
      return program;
    }
    program.testProgram.limitsFile = limitsPath;
    program.testProgram.limitsSha256 = limits.sha256;
  }
  program.testProgram.name = script.header.program.value_or(program::DefaultProgramName(path));
  program.testProgram.revision = script.header.revision;
  program.testProgram.scriptSha256 = script.sha256;
  for (const test_run::Command& command : script.steps) {
    ProgramStep step;
    // The first line refused ends the reading. Steps converted before it stay in `program.steps`,
    // so `error` is what tells whether the program can be used.
    if (const std::string why = StepOf(command, step); !why.empty()) {
      program.error = path + ":" + std::to_string(command.line) + ": " + command.label + ": " + why;
      return program;
    }
    program.steps.push_back(step);
  }
  return program;
}

StepReport RunStep(board_client::BoardClient& client, const ProgramStep& step, int index,
                   board_client::Failure& failure, bool& expectationFailed) {
  StepReport report;
  report.index = index;
  report.name = step.name;
  // Both results are cleared first, so a caller may pass the same variables for step after step.
  expectationFailed = false;
  failure = {};
  client.BeginCommand();
  switch (step.kind) {
    case ProgramStep::Kind::Mode: {
      const int arguments[] = {step.number};
      failure = client.Command(board_facts::Command("MD"), arguments).failure;
      break;
    }
    case ProgramStep::Kind::Dir:
    case ProgramStep::Kind::Out: {
      const int arguments[] = {step.number, step.value};
      const board_facts::CommandFacts& row =
          step.kind == ProgramStep::Kind::Dir ? board_facts::Command("PD") : board_facts::Command("PO");
      failure = client.Command(row, arguments).failure;
      // The value sent, not one read back; it is reported even when the command failed.
      report.value = Hex2(step.value);
      break;
    }
    case ProgramStep::Kind::In: {
      int value = -1;
      failure = client.ReadPort(step.number, value);
      // Without a read there is no value to hold against the expectation; the initial -1 would
      // compare as FF.
      if (failure) break;
      report.value = Hex2(value);
      if (step.expect) {
        report.expected = Hex2(*step.expect);
        report.mask = Hex2(step.mask);
        // Only bits set in the mask count. Read 3C against 38: the XOR is 04, so mask 0F fails the
        // step and mask F0 passes it.
        if (((value ^ *step.expect) & step.mask) != 0) {
          expectationFailed = true;
          report.detail = "read " + Hex2(value) + ", expected " + Hex2(*step.expect) +
                          (step.mask != 0xFF ? " under mask " + Hex2(step.mask) : "");
        }
      }
      break;
    }
    case ProgramStep::Kind::Adc: {
      int value = -1;
      failure = client.ReadAdc(step.number, value);
      if (failure) break;
      report.value = std::to_string(value);
      report.low = step.low;
      report.high = step.high;
      // Both limits are inclusive and a missing one is not checked: with a high of 200, 200 passes
      // and 201 fails.
      if ((step.low && value < *step.low) || (step.high && value > *step.high)) {
        expectationFailed = true;
        report.detail = report.value + " outside " + (step.low ? program::NumberText(*step.low) : "") + ":" +
                        (step.high ? program::NumberText(*step.high) : "");
      }
      break;
    }
    case ProgramStep::Kind::Wait:
      client.PauseUnlessStopped(std::chrono::milliseconds(step.waitMs));
      // A stop during the pause becomes a failure here; otherwise a wait cut short would count as
      // passed.
      if (client.Stopped()) failure.error = board_client::Error::Interrupted;
      break;
    case ProgramStep::Kind::Selftest: {
      std::vector<board_client::LineFault> faults;
      failure = client.SelfTest(faults);
      if (!failure && !faults.empty()) {
        expectationFailed = true;
        for (const auto& fault : faults) {
          report.detail += (report.detail.empty() ? "" : ", ") + fault.Name() + " " + fault.Description();
        }
      }
      break;
    }
  }
  if (failure) report.detail = FailureWords(failure);
  report.passed = !failure && !expectationFailed;
  return report;
}

}  // namespace station_window
