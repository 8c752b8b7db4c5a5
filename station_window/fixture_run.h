// The seam between the station's window and the runner: "run the station's
// test program on this fixture for this serial, say how each step goes and
// what the verdict is, stop when told". The window knows nothing of scripts,
// boards or stores beyond what crosses here; the runner nothing of widgets.
//
// Contract:
//  - FixtureRunner::Start returns at once; the run goes on a thread of its
//    own. The observer's calls come from that thread, in this order: Began
//    once, then StepBegan / StepEnded for each step run, then Ended once, as
//    the very last call (after the run is recorded). The observer must
//    outlive the run (the FixtureRun's destructor waits for the thread).
//  - Abort(signal) may be called from any thread, any number of times, also
//    after the run ended; the run then ends within a short time with
//    Verdict::Aborted (unless it had already ended), its board put back and
//    its record kept as interrupted by `signal` (exit status 128 + it, as the
//    tool's), or by the operator (kOperatorAbort: recorded as SIGINT's, as
//    Ctrl-C is to the tool). The first abort's cause is kept.
//  - One fixture's run never waits on another's: a board that hangs or is
//    unplugged ends that run only (Verdict::Error).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace station_window {

enum class Verdict { Pass, Fail, Error, Aborted };

// One step that ended, in the step record's terms: what was read or
// measured, and what it was held to.
struct StepReport {
  int index = 0;  // from 0, in the program's order
  std::string name;
  std::string value;  // as the board gave it (hex for ports, decimal for A/D), or scaled in `units`
  std::string units;
  std::optional<std::string> expected;  // a value checked under a mask
  std::optional<std::string> mask;
  std::optional<double> low;  // limits
  std::optional<double> high;
  bool passed = true;
  std::string detail;  // a failure in the words `quorvel run` records it with
};

struct RunVerdict {
  Verdict verdict = Verdict::Pass;
  std::string reason;                // empty on a pass
  std::optional<StepReport> failing;  // the step that failed, when one did
  std::string recorded;               // where the run went ("the store", "the spool: ..."), or why not
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void Began(const std::string& runId, int steps) = 0;
  virtual void StepBegan(int index, const std::string& name) = 0;
  virtual void StepEnded(const StepReport& step) = 0;
  virtual void Ended(const RunVerdict& verdict) = 0;
};

// Abort's cause when the operator asked (the abort key or closing the window).
inline constexpr int kOperatorAbort = 0;

class FixtureRun {
 public:
  // Waits for the run's thread to end.
  virtual ~FixtureRun() = default;
  virtual void Abort(int signal) = 0;
};

class FixtureRunner {
 public:
  virtual ~FixtureRunner() = default;
  // The fixtures, by board location, in the station's order.
  virtual std::vector<std::string> Fixtures() const = 0;
  // The number of steps of the program each run holds.
  virtual int StepCount() const = 0;
  // The program's name as the record keeps it (the script's name).
  virtual std::string ProgramName() const = 0;
  // Starts the program on `fixture` (one of Fixtures()) for `serial`, which
  // has passed the station's door check.
  virtual std::unique_ptr<FixtureRun> Start(const std::string& fixture, const std::string& serial,
                                            RunObserver& observer) = 0;
};

}  // namespace station_window
