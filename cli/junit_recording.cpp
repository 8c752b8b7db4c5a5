/*
 * Collects the boards, result rows and ends of a run and turns them into a JUnit report. Board,
 * Result and End store what they are given, matched by board number, so a board must be announced
 * with Board first: rows and ends for an unknown number are dropped. Report makes one suite per
 * board through Suite, which groups the rows by script line and has CaseOf make one test case per
 * step, run or not. One lock guards the recorded data, and Report holds it while the whole report
 * is built.
 */
#include "cli/junit_recording.h"

#include <algorithm>
#include <ctime>

#include "bytes/iso_time.h"
#include "program/limits.h"
#include "program/step_name.h"

namespace cli {

namespace {

// The schema's timestamp: local time without a zone, to the second.
std::string SuiteTimestamp(std::chrono::system_clock::time_point time) { return bytes::LocalDateTime(time); }

// An expected value takes precedence over low and high, and a row without a mask is shown with FF,
// the mask that compares all eight lines.
std::string Limits(const Row& row) {
  if (row.expected) return "expected " + *row.expected + " mask " + row.mask.value_or("FF");
  // LO:HI, a side without a limit -inf or +inf, in the value's units.
  if (!row.low && !row.high) return "";
  return (row.low ? program::NumberText(*row.low) : "-inf") + ":" + (row.high ? program::NumberText(*row.high) : "+inf") +
         (row.units.empty() ? "" : " " + row.units);
}

// The outcome is decided in this order: no rows means not run, a skipped first row means skipped,
// and otherwise the first failing row gives type, message, value and limits. When none applies,
// the outcome keeps its default.
junit::TestCase CaseOf(const Command& step, const std::vector<const Row*>& rows, const std::string& classname) {
  junit::TestCase test;
  test.name = step.name.empty() ? program::UnnamedStepName(step.line, step.label) : step.name;
  test.classname = classname;
  if (rows.empty()) {
    test.outcome = junit::Outcome::Skipped;
    test.message = "not run";
    return test;
  }
  std::string values;
  for (const Row* row : rows) {
    // Rows without a value add no empty line to the output. With several samples there is one line
    // each, and a scaled value takes the place of the raw one.
    if (row->value.empty()) continue;
    const std::string value =
        row->scaled ? program::NumberText(*row->scaled) + (row->units.empty() ? "" : " " + row->units) : row->value;
    values += (values.empty() ? "" : "\n") + value;
  }
  // Set before the outcome is decided, so a failing case still shows the values of all its rows.
  test.output = values;
  const Row* first = rows.front();
  const auto failing = std::find_if(rows.begin(), rows.end(), [](const Row* row) {
    return !row->skipped && row->status != Status::Ok;
  });
  if (first->skipped) {
    test.outcome = junit::Outcome::Skipped;
    test.message = first->detail;
  } else if (failing != rows.end()) {
    const Row& row = **failing;
    // The status number doubles as the exit code here; a code that has no outcome of its own is
    // reported as an error.
    const auto outcome = test_record::OutcomeOfExit(static_cast<int>(row.status));
    test.outcome = outcome ? test_record::Facts(*outcome).junit : junit::Outcome::Error;
    test.type = StatusName(row.status);
    test.message = row.detail;
    test.value = row.scaled ? program::NumberText(*row.scaled) + (row.units.empty() ? "" : " " + row.units) : row.value;
    test.limits = Limits(row);
  }
  return test;
}

}  // namespace

JunitRecording::JunitRecording(std::vector<Command> steps, std::string name, std::string station, Tags tags,
                               std::string toolVersion)
    : steps_(std::move(steps)),
      name_(std::move(name)),
      station_(std::move(station)),
      tags_(std::move(tags)),
      toolVersion_(std::move(toolVersion)) {}

void JunitRecording::Board(const BoardIdentity& identity) {
  locking::MutexLock guard(lock_);
  boards_.push_back({identity, {}, std::nullopt});
}

void JunitRecording::Result(const Row& row) {
  locking::MutexLock guard(lock_);
  for (BoardRows& board : boards_) {
    // The search goes on after a match, so a number announced twice gets the row in both entries.
    if (board.identity.board == row.board) board.rows.push_back(row);
  }
}

void JunitRecording::End(const RunEnd& end) {
  locking::MutexLock guard(lock_);
  // An end without a board belongs to the whole run. Report uses it only when no board was
  // recorded.
  if (!end.board) {
    runEnd_ = end;
    return;
  }
  for (BoardRows& board : boards_) {
    if (board.identity.board == *end.board) board.end = end;
  }
}

// Takes no lock itself: it reads steps_ and program_ and must be called with lock_ held, as Report
// does.
junit::TestSuite JunitRecording::Suite(const BoardRows& board, const std::string& library) const {
  junit::TestSuite suite;
  const BoardIdentity& identity = board.identity;
  suite.name = junit::SuiteName(identity.unit, identity.location);
  if (suite.name.empty()) suite.name = "board " + std::to_string(identity.board);
  suite.hostname = station_;
  junit::SuiteFacts facts;
  facts.unit = identity.unit;
  facts.station = station_;
  facts.location = identity.location;
  facts.tags = tags_;
  facts.toolVersion = toolVersion_;
  facts.library = library;
  suite.properties = junit::SuiteProperties(facts);
  suite.properties.push_back({"run_id", identity.runId});
  AddProgram(suite.properties);
  for (const Row& row : board.rows) {
    // The first row with a time dates the suite; when no row has one, the timestamp stays unset.
    if (row.at) {
      suite.timestamp = SuiteTimestamp(row.at->wallClock);
      break;
    }
  }
  // A line's time: from when its command began to the next line's start (or
  // the board's end), so that a line that waited for a reply in vain, or a
  // wait cut short, shows the time it took.
  std::vector<std::vector<const Row*>> byStep(steps_.size());
  for (const Row& row : board.rows) {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      // The line number is the only link between row and step, so a row whose line matches no step
      // appears in no case. The pointers refer into board.rows, which must not change while they
      // are used.
      if (steps_[i].line == row.line) byStep[i].push_back(&row);
    }
  }
  const auto startOf = [&](std::size_t i) -> std::optional<double> {
    for (const Row* row : byStep[i]) {
      if (row->began) return row->began->elapsedMs;
      if (row->at) return row->at->elapsedMs;
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    junit::TestCase test = CaseOf(steps_[i], byStep[i], suite.name);
    if (const auto start = startOf(i)) {
      std::optional<double> next;
      // Steps that never started are passed over: if one step starts at 100 ms, the next never
      // runs and the third starts at 1600 ms, the first is given 1.5 seconds. The last step
      // started is measured to the board's end, and gets no time when no end was recorded.
      for (std::size_t j = i + 1; j < steps_.size() && !next; ++j) next = startOf(j);
      if (!next && board.end) next = board.end->at.elapsedMs;
      if (next) test.seconds = (*next - *start) / 1000.0;
    }
    suite.cases.push_back(std::move(test));
  }
  return suite;
}

void JunitRecording::SetProgram(program::TestProgram program) {
  locking::MutexLock guard(lock_);
  program_ = std::move(program);
}

void JunitRecording::AddProgram(std::vector<junit::Property>& properties) const {
  properties.push_back({"program", program_.name});
  // The pairs hold pointers to the optionals, so nothing is copied; a fact that is absent gets no
  // property at all, not an empty one.
  for (const auto& [name, value] : {std::pair{"revision", &program_.revision},
                                    {"script_sha256", &program_.scriptSha256},
                                    {"limits_file", &program_.limitsFile},
                                    {"limits_sha256", &program_.limitsSha256}}) {
    if (*value) properties.push_back({name, **value});
  }
}

junit::Report JunitRecording::Report(const std::string& library) const {
  locking::MutexLock guard(lock_);
  junit::Report report;
  report.name = name_;
  for (const BoardRows& board : boards_) report.suites.push_back(Suite(board, library));
  if (boards_.empty()) {
    // Nothing reached a board (no library, no board, a --unit that fits no
    // board): one case that says so, so that the report is never an empty pass.
    junit::TestSuite suite;
    suite.name = "quorvel";
    suite.hostname = station_;
    junit::SuiteFacts facts;
    facts.station = station_;
    facts.tags = tags_;
    facts.toolVersion = toolVersion_;
    facts.library = library;
    suite.properties = junit::SuiteProperties(facts);
    AddProgram(suite.properties);
    junit::TestCase test;
    test.name = name_;
    test.classname = suite.name;
    test.outcome = junit::Outcome::Error;
    // Without a recorded end of the run the type falls back to "not-run", so the case is still an
    // error with a reason.
    test.type = runEnd_ ? StatusName(runEnd_->status) : "not-run";
    test.message = runEnd_ ? runEnd_->detail : "the run did not start";
    suite.cases.push_back(std::move(test));
    report.suites.push_back(std::move(suite));
  }
  return report;
}

}  // namespace cli
