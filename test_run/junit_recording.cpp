/*
 * Gathers a run's step records per board and turns them into a JUnit report on request. Board
 * opens an entry, and Result and End find it by board number, so the identity has to come first: a
 * row for a board not yet announced is dropped. Report builds a suite from each entry; Suite sorts
 * the rows by script line, and CaseOf makes one case of each line. The boards' threads may call at
 * once, so lock_ guards what is gathered, and the private builders expect it to be held.
 */
#include "test_run/junit_recording.h"

#include <algorithm>
#include <ctime>

#include "bytes/iso_time.h"
#include "program/limits.h"

namespace test_run {

namespace {

// " V": a scaled value's units, or nothing.
std::string Units(const StepRecord& step) {
  // The leading space is part of the result, so callers append it directly to a number and get no
  // stray space when there are no units.
  return step.units && !step.units->empty() ? " " + *step.units : std::string();
}

// The schema's timestamp: local time without a zone, to the second.
std::string SuiteTimestamp(std::chrono::system_clock::time_point time) { return bytes::LocalDateTime(time); }

// An expected value takes precedence over a range, and its mask reads FF when the record has none.
// With only a low limit and units V, the text is that limit followed by ":+inf V"; with neither
// kind of limit it is empty.
std::string Limits(const StepRecord& step) {
  if (step.expected) return "expected " + *step.expected + " mask " + step.mask.value_or("FF");
  // LO:HI, a side without a limit -inf or +inf, in the value's units.
  if (!step.low && !step.high) return "";
  return (step.low ? program::NumberText(*step.low) : "-inf") + ":" +
         (step.high ? program::NumberText(*step.high) : "+inf") + Units(step);
}

// A value as a report shows it: scaled in its units, else as read.
std::string Shown(const StepRecord& step) {
  return step.scaled ? program::NumberText(*step.scaled) + Units(step) : step.value;
}

// Makes one case of all the rows of one line. When no row fails, the outcome stays as
// junit::TestCase sets it by default.
junit::TestCase CaseOf(const Command& step, const std::vector<const StepRecord*>& rows, const std::string& classname) {
  junit::TestCase test;
  test.name = step.StepName();
  test.classname = classname;
  if (rows.empty()) {
    test.outcome = junit::Outcome::Skipped;
    test.message = "not run";
    return test;
  }
  std::string values;
  for (const StepRecord* row : rows) {
    // Rows without a value leave no blank line: the values 12, nothing and 15 give two lines, 12
    // and 15.
    if (row->value.empty()) continue;
    values += (values.empty() ? "" : "\n") + Shown(*row);
  }
  test.output = values;
  const StepRecord* first = rows.front();
  using test_record::Outcome;
  // The first row that neither passed nor was skipped stands for the whole line. Later failures
  // show only through their values in the output.
  const auto failing = std::find_if(rows.begin(), rows.end(), [](const StepRecord* row) {
    return row->outcome != Outcome::Skipped && row->outcome != Outcome::Pass;
  });
  // Only the first row can make the case skipped; a skipped row further on does not hide a
  // failure.
  if (first->outcome == Outcome::Skipped) {
    test.outcome = junit::Outcome::Skipped;
    test.message = first->detail;
  } else if (failing != rows.end()) {
    const StepRecord& row = **failing;
    test.outcome = test_record::Facts(row.outcome).junit;
    test.type = test_record::Name(row.outcome);
    test.message = row.detail;
    test.value = Shown(row);
    test.limits = Limits(row);
  }
  return test;
}

}  // namespace

// These members are not changed after construction, so they are read without being guarded by
// lock_.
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
    if (board.identity.board == row.board) board.rows.push_back(row.step);
  }
}

void JunitRecording::End(const RunEnd& end) {
  locking::MutexLock guard(lock_);
  // An end without a board is kept apart, and Report uses it only when no board was announced. A
  // later one replaces an earlier one.
  if (!end.board) {
    runEnd_ = end;
    return;
  }
  for (BoardRows& board : boards_) {
    if (board.identity.board == *end.board) board.end = end;
  }
}

junit::TestSuite JunitRecording::Suite(const BoardRows& board, const std::string& library) const {
  junit::TestSuite suite;
  const BoardIdentity& identity = board.identity;
  suite.name = junit::SuiteName(identity.unit, identity.location);
  // The name must be settled before the cases are made, since each takes it as its classname.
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
  for (const StepRecord& row : board.rows) {
    // RunListeners::Result fills in started even for a row that never began, but leaves startedMs
    // empty. Testing startedMs keeps such rows from dating the suite.
    if (row.startedMs) {
      suite.timestamp = SuiteTimestamp(row.started);
      break;
    }
  }
  // A line's time: from when its command began to the next line's start (or
  // the board's end), so that a line that waited for a reply in vain, or a
  // wait cut short, shows the time it took.
  std::vector<std::vector<const StepRecord*>> byStep(steps_.size());
  for (const StepRecord& row : board.rows) {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      if (steps_[i].line == row.line) byStep[i].push_back(&row);
    }
  }
  // The first row that has either time decides, and beganMs is preferred because it lies before
  // any wait for a reply.
  const auto startOf = [&](std::size_t i) -> std::optional<double> {
    for (const StepRecord* row : byStep[i]) {
      if (row->beganMs) return *row->beganMs;
      if (row->startedMs) return *row->startedMs;
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    junit::TestCase test = CaseOf(steps_[i], byStep[i], suite.name);
    if (const auto start = startOf(i)) {
      std::optional<double> next;
      // Lines without a start are passed over. With starts at 100, none and 350 ms and the board's
      // end at 900 ms, the first line takes 0.25 s, the second gets no time and the third 0.55 s.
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
  // The pairs hold pointers to the optional facts, so *value asks whether a fact is set and
  // **value is its text. Facts that are not set add no property.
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
    // Without a recorded end the case still needs a type and a message, so fixed ones say that the
    // run never started.
    test.type = runEnd_ ? StatusName(runEnd_->status) : "not-run";
    test.message = runEnd_ ? runEnd_->detail : "the run did not start";
    suite.cases.push_back(std::move(test));
    report.suites.push_back(std::move(suite));
  }
  return report;
}

}  // namespace test_run
