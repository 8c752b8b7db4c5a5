// One run of the tool (or of a pytest session) on one unit, and its steps:
// what the results store keeps. Plain values; the front ends fill them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_record/step_record.h"

namespace results {

using Clock = std::chrono::system_clock;

enum class RunResult { Pass, Fail, Interrupted, Error };

// "pass", "fail", "interrupted", "error": the texts the store keeps.
const char* RunResultName(RunResult result);
std::optional<RunResult> ParseRunResult(const std::string& name);

// One command (or sample, or measurement) of a run: the one step record
// (test_record/step_record.h), kept with its outcome's name as the status.
// "measurement-failed": a pytest test failed by one of its measurements,
// itself a failing step of the run; the summary counts the failure once, as
// the measurement's.
using Step = test_record::StepRecord;

struct Run {
  std::string id;  // a random UUID made when the run starts; sending a run twice is harmless
  std::string unit;
  std::string station;
  std::string location;
  Clock::time_point started;
  Clock::time_point ended;
  RunResult result = RunResult::Pass;
  int exitStatus = 0;
  std::vector<std::pair<std::string, std::string>> tags;  // key=value, each key once
  std::string toolVersion;
  std::string library;  // the USB library the run loaded
  // Its test program: the name ("-" for the command line alone; nothing for
  // a run recorded before runs named their program), the revision, and the
  // SHA-256 (lower-case hex) of the script's and the limits file's bytes.
  std::optional<std::string> program;
  std::optional<std::string> revision;
  std::optional<std::string> scriptSha256;
  std::optional<std::string> limitsFile;  // as the person named it
  std::optional<std::string> limitsSha256;
  std::vector<Step> steps;
};

// The step's status as the store keeps it: the name of its outcome
// ("ok", "expectation-failed", "skipped").
inline std::string StepStatus(const Step& step) { return test_record::Name(step.outcome); }

// The step's identity: its name, or (unnamed) UnnamedStepName of its line
// and command.
std::string StepName(const Step& step);

// A random (version 4) UUID in its usual text form.
std::string NewRunId();

// The form times take in the store: UTC, ISO 8601 with milliseconds and a
// Z ("2026-12-15T21:59:00.123Z"), so that text order is time order in
// either database.
std::string StoreTime(Clock::time_point time);
std::optional<Clock::time_point> ParseStoreTime(const std::string& text);

// A whole decimal integer within [low, high] (an optional sign, digits,
// nothing else), or nothing: for values read back, which anyone may have
// edited.
std::optional<long long> ParseInteger(const std::string& text, long long low, long long high);
// A finite number in C's notation (as the store writes limits), or nothing.
std::optional<double> ParseReal(const std::string& text);

// Why a run cannot be stored as it is (a tag key given twice, an empty id),
// or nothing.
std::optional<std::string> Invalid(const Run& run);

}  // namespace results
