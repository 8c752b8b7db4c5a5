#include "station_window/tile_listener.h"

#include "program/limits.h"

namespace station_window {

namespace {

using test_run::Status;

Verdict VerdictOf(Status status) {
  switch (status) {
    case Status::Ok: return Verdict::Pass;
    case Status::ExpectationFailed: return Verdict::Fail;
    case Status::Interrupted: return Verdict::Aborted;
    default: return Verdict::Error;
  }
}

// What a row shows of its step: the value (a scaled sample in its units, as
// its limits are) and what it was held to.
void Show(const test_record::StepRecord& row, StepReport& report) {
  report.value = row.scaled ? program::NumberText(*row.scaled) : row.value;
  report.units = row.scaled ? row.units.value_or("") : "";
  report.expected = row.expected;
  report.mask = row.mask;
  report.low = row.low;
  report.high = row.high;
}

}  // namespace

StepReport TileListener::Blank(std::size_t index) const {
  StepReport report;
  report.index = static_cast<int>(index);
  report.name = steps_[index].StepName();
  return report;
}

TileListener::TileListener(RunObserver& observer, const std::vector<test_run::Command>& steps)
    : observer_(observer), steps_(steps), reports_(steps.size()) {}

void TileListener::Board(const test_run::BoardIdentity& identity) {
  runId_ = identity.runId;
  BeganUnlessDone();
}

void TileListener::BeganUnlessDone() {
  if (began_) return;
  began_ = true;
  observer_.Began(runId_, static_cast<int>(steps_.size()));
}

void TileListener::StepBegan(const test_run::StepStart& start) {
  EndStep();
  if (start.index >= steps_.size()) return;
  current_ = start.index;
  observer_.StepBegan(static_cast<int>(start.index), start.name);
}

void TileListener::Result(const test_run::Row& row) {
  using test_record::Outcome;
  const test_record::StepRecord& step = row.step;
  const std::optional<std::size_t> index = IndexOfLine(step.line);
  if (!index || step.outcome == Outcome::Skipped) return;
  std::optional<StepReport>& report = reports_[*index];
  if (!report) report = Blank(*index);
  if (!report->passed) return;  // its first failure stays what it shows
  Show(step, *report);
  if (step.outcome != Outcome::Pass) {
    report->passed = false;
    report->detail = step.detail;
  }
}

void TileListener::End(const test_run::RunEnd& end) {
  EndStep();
  verdict_.verdict = VerdictOf(end.status);
  if (end.status == Status::Ok) return;
  verdict_.reason = end.detail;
  // The step the run ended at: the worst failure, or where a stop cut it.
  if (const auto index = IndexOfLine(end.line); index && reports_[*index] && !reports_[*index]->passed) {
    verdict_.failing = reports_[*index];
    verdict_.reason = steps_[*index].label + ": " + reports_[*index]->detail;
  }
}

void TileListener::EndStep() {
  if (!current_) return;
  const std::size_t index = *current_;
  current_.reset();
  // A step without a row (a stop as it began) ends as the run's end says.
  observer_.StepEnded(reports_[index].value_or(Blank(index)));
}

std::optional<std::size_t> TileListener::IndexOfLine(int line) const {
  // Rows come in the steps' order: mostly the step under way.
  if (current_ && steps_[*current_].line == line) return current_;
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (steps_[i].line == line) return i;
  }
  return std::nullopt;
}

}  // namespace station_window
