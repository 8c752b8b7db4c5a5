// What a tile is told of a run from the run engine's events: one report per
// step however many rows it has, the first failed row shown, and the verdict
// naming the step the run ended at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station_window/tile_listener.h"

namespace sw = station_window;
using test_record::Outcome;

namespace {

// What the window would be told, in order.
struct Told : sw::RunObserver {
  std::vector<std::string> calls;
  std::vector<sw::StepReport> ended;
  void Began(const std::string& runId, int steps) override {
    calls.push_back("began " + runId + " " + std::to_string(steps));
  }
  void StepBegan(int index, const std::string& name) override {
    calls.push_back("step " + std::to_string(index) + " " + name);
  }
  void StepEnded(const sw::StepReport& step) override {
    calls.push_back("ended " + std::to_string(step.index) + (step.passed ? " pass" : " fail"));
    ended.push_back(step);
  }
  void Ended(const sw::RunVerdict&) override { calls.push_back("Ended"); }
};

test_run::Command Step(int line, const std::string& label, const std::string& name = "") {
  test_run::Command command;
  command.line = line;
  command.label = label;
  command.name = name;
  return command;
}

test_run::Row Sample(int line, const std::string& count, double volts, Outcome outcome, const std::string& detail = "") {
  test_run::Row row;
  row.step.line = line;
  row.step.value = count;
  row.step.scaled = volts;
  row.step.units = "V";
  row.step.low = 1.0;
  row.step.high = 2.0;
  row.step.outcome = outcome;
  row.step.detail = detail;
  return row;
}

test_run::Row Plain(int line, Outcome outcome, const std::string& detail = "") {
  test_run::Row row;
  row.step.line = line;
  row.step.outcome = outcome;
  row.step.detail = detail;
  return row;
}

test_run::StepStart Start(std::size_t index, const std::string& name) {
  test_run::StepStart start;
  start.index = index;
  start.name = name;
  return start;
}

test_run::RunEnd End(test_run::Status status, int line, const std::string& detail) {
  test_run::RunEnd end;
  end.board = 0;
  end.status = status;
  end.line = line;
  end.detail = detail;
  return end;
}

}  // namespace

// A soak of three samples whose second is out of its limits: one step
// report, showing that sample in volts against the limits, and the verdict
// naming it; the line after it, skipped, is no step run.
TEST(TileListener, ASampledStepIsOneReportShowingItsFirstFailedSample) {
  const std::vector<test_run::Command> steps{Step(1, "mode adc"), Step(2, "adc 1", "supply"), Step(3, "lcd 0")};
  Told told;
  sw::TileListener tile(told, steps);
  tile.Board({.board = 0, .runId = "run-1", .unit = "SN1", .location = "sim-0"});
  tile.StepBegan(Start(0, "line 1: mode adc"));
  tile.Result(Plain(1, Outcome::Pass));
  tile.StepBegan(Start(1, "supply"));
  tile.Result(Sample(2, "146", 1.46, Outcome::Pass));
  tile.Result(Sample(2, "251", 2.51, Outcome::ExpectationFailed, "2.51 V (count 251) outside 1:2"));
  tile.Result(Sample(2, "147", 1.47, Outcome::Pass));
  tile.Result(Plain(3, Outcome::Skipped, "not run: the run stopped at line 2"));
  tile.End(End(test_run::Status::ExpectationFailed, 2, "failed at line 2: expectation-failed"));

  EXPECT_EQ(told.calls, (std::vector<std::string>{"began run-1 3", "step 0 line 1: mode adc", "ended 0 pass",
                                                  "step 1 supply", "ended 1 fail"}));
  ASSERT_EQ(told.ended.size(), 2u);
  const sw::StepReport& supply = told.ended[1];
  EXPECT_EQ(supply.name, "supply");
  EXPECT_EQ(supply.value, "2.51");
  EXPECT_EQ(supply.units, "V");
  EXPECT_EQ(supply.low, 1.0);
  EXPECT_EQ(supply.high, 2.0);
  EXPECT_EQ(supply.detail, "2.51 V (count 251) outside 1:2");

  const sw::RunVerdict& verdict = tile.Verdict();
  EXPECT_EQ(verdict.verdict, sw::Verdict::Fail);
  ASSERT_TRUE(verdict.failing);
  EXPECT_EQ(verdict.failing->value, "2.51");
  EXPECT_EQ(verdict.reason, "adc 1: 2.51 V (count 251) outside 1:2");
}

// How each end reads to the operator; a stop before a line began cuts it
// without it being shown as begun, and the verdict names the cut line.
TEST(TileListener, TheEndRecordMakesTheVerdict) {
  const std::vector<test_run::Command> steps{Step(1, "dir B"), Step(2, "wait 60000")};
  const struct {
    test_run::Status status;
    sw::Verdict verdict;
  } cases[] = {
      {test_run::Status::Ok, sw::Verdict::Pass},
      {test_run::Status::ExpectationFailed, sw::Verdict::Fail},
      {test_run::Status::NoReply, sw::Verdict::Error},
      {test_run::Status::CannotOpen, sw::Verdict::Error},
      {test_run::Status::Interrupted, sw::Verdict::Aborted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    Told told;
    sw::TileListener tile(told, steps);
    tile.Board({.board = 0, .runId = "r", .unit = "SN1", .location = "sim-0"});
    tile.StepBegan(Start(0, "line 1: dir B"));
    tile.Result(Plain(1, Outcome::Pass));
    const bool cut = c.status != test_run::Status::Ok;
    if (cut) tile.Result(Plain(2, test_run::OutcomeOf(c.status), "why"));
    tile.End(End(c.status, cut ? 2 : 0, cut ? "the end's words" : "completed 2 steps"));
    EXPECT_EQ(told.calls, (std::vector<std::string>{"began r 2", "step 0 line 1: dir B", "ended 0 pass"}));
    EXPECT_EQ(tile.Verdict().verdict, c.verdict);
    EXPECT_EQ(tile.Verdict().failing.has_value(), cut);
    EXPECT_EQ(tile.Verdict().reason, cut ? "wait 60000: why" : "");
  }
}

// A run that found no board: the window is still told it began, and the
// verdict is the end record's reason.
TEST(TileListener, ARunThatReachedNoBoardIsAnErrorWithTheEndsReason) {
  const std::vector<test_run::Command> steps{Step(1, "in B")};
  Told told;
  sw::TileListener tile(told, steps);
  test_run::RunEnd end = End(test_run::Status::CannotOpen, 0, "--board sim-3: no board is plugged in there");
  end.board.reset();
  tile.End(end);
  tile.BeganUnlessDone();
  tile.BeganUnlessDone();
  EXPECT_EQ(told.calls, (std::vector<std::string>{"began  1"}));
  EXPECT_EQ(tile.Verdict().verdict, sw::Verdict::Error);
  EXPECT_EQ(tile.Verdict().reason, "--board sim-3: no board is plugged in there");
  EXPECT_FALSE(tile.Verdict().failing);
}
