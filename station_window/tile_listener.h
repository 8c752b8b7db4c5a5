// One fixture's run as its tile sees it: the run engine's events (a
// board's identity, each step's start, its rows, the end record) turned
// into the window's observer calls, and the verdict gathered from them.
// A step's rows (the samples of `adc --count`) make one step report; its
// first failed row is what the report shows.
//
// Contract: a listener of one run on one board (the station runs a fixture
// per Runner), called from that run's thread only. The observer gets Began
// when the board's run begins, StepBegan / StepEnded for each step run (a
// step's end once the next begins, or the run ends), and never Ended: that
// is the caller's, once the run is recorded (Verdict()).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "station_window/fixture_run.h"
#include "test_run/command.h"
#include "test_run/run_listener.h"

namespace station_window {

class TileListener : public test_run::RunListener {
 public:
  TileListener(RunObserver& observer, const std::vector<test_run::Command>& steps);

  void Board(const test_run::BoardIdentity& identity) override;
  void StepBegan(const test_run::StepStart& start) override;
  void Result(const test_run::Row& row) override;
  void End(const test_run::RunEnd& end) override;

  // Began, for a run that ended before it reached its board (none found).
  void BeganUnlessDone();
  // The run's id ("" when it reached no board).
  const std::string& RunId() const { return runId_; }
  // After End: the verdict, its failing step and reason; `recorded` is the caller's.
  const RunVerdict& Verdict() const { return verdict_; }

 private:
  // The step under way, ended.
  void EndStep();
  std::optional<std::size_t> IndexOfLine(int line) const;
  // A step's report before any row: its index and name.
  StepReport Blank(std::size_t index) const;

  RunObserver& observer_;
  const std::vector<test_run::Command>& steps_;
  std::vector<std::optional<StepReport>> reports_;  // by step, once it has a row
  std::optional<std::size_t> current_;              // the step begun and not yet ended
  bool began_ = false;
  std::string runId_;
  RunVerdict verdict_;
};

}  // namespace station_window
