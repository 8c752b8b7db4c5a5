// One step of a run as every part of the system keeps it: the runner (and
// the pytest plugin) write it; the tool's rows (text, CSV, JSON), the JUnit
// report and the results store read it, as output callbacks read a test
// record. Plain values.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "test_record/outcome.h"

namespace test_record {

using Clock = std::chrono::system_clock;

// A moment of a run: on the run's own clock (milliseconds since the run
// began, for the rows' time_ms and the report's durations) and on the wall.
struct Stamp {
  double elapsedMs = 0;
  Clock::time_point wallClock;
};

// One command (or sample, or measurement) of a run. An optional field that
// is missing is NULL in the store: a step without a check has no expected
// value or limits.
struct StepRecord {
  // Its identity in every output and question: the script line's own name
  // ("loopback-B"), else "line N: command" (program::UnnamedStepName); a
  // pytest test's or measurement's name. Empty: no step of a script (a board
  // of `list`), or named by its line and command where it is kept.
  std::string name;
  int line = 0;  // the script's line, 0 on the command line
  std::string command;  // how results name it: "in B", "adc 3", "raw PI01"
  // A port value in hex (read, or written by dir and out), an A/D value in
  // decimal (`numeric`), the text written by lcd, a reply as readable text,
  // or empty for commands without one.
  std::string value;
  bool numeric = false;
  // An A/D step with a scale: `value` keeps the count, this is it in `units`.
  std::optional<double> scaled = std::nullopt;
  std::optional<std::string> units = std::nullopt;  // set with `scaled`
  // What a checked value was checked against, passing or not: the expected
  // value under a mask (hex, as the board writes them), or the limits (in
  // `units` when the value is scaled).
  std::optional<std::string> expected = std::nullopt;
  std::optional<std::string> mask = std::nullopt;
  std::optional<double> low = std::nullopt;
  std::optional<double> high = std::nullopt;
  // Its row of the outcome table: Pass, a failure, Interrupted (the line a
  // stop cut), Skipped (a line not run).
  Outcome outcome = Outcome::Pass;
  // When it was seen (a failure when it was found, late in a series of
  // samples) and when it was recorded, on the wall clock.
  Clock::time_point started;
  Clock::time_point ended;
  // The same on the run's clock: when it was seen (none for a line not run),
  // and when its command began when that is earlier (a reply waited for in
  // vain); a report's durations run from there. None outside a timed run
  // (a pytest step, a step read back from the store).
  std::optional<double> startedMs = std::nullopt;
  std::optional<double> beganMs = std::nullopt;
  // For a failure: what was read against what was expected, or what went wrong.
  std::string detail;

  // Its stamp, when it has one on the run's clock.
  std::optional<Stamp> At() const {
    if (!startedMs) return std::nullopt;
    return Stamp{.elapsedMs = *startedMs, .wallClock = started};
  }
};

}  // namespace test_record
