// Runs a test program's steps (a script, or one command) on one board or
// several: binds the USB library once, picks the boards, and drives each
// board from its own thread on its own slot, every row and end record handed
// to the run's listeners (test_run/run_listener.h). The tool and the
// station's window run their programs through it alike.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_run/arguments.h"
#include "test_run/board_session.h"
#include "test_run/command.h"
#include "test_run/run_listener.h"
#include "test_run/status.h"

namespace test_run {

struct RunOptions {
  std::vector<BoardChoice> boards;  // instances and locations; empty with allBoards
  bool allBoards = false;
  FrameOptions frame;
  std::string scriptName;  // `run`'s file as the person named it; empty for one command
  // The signal that raised the stop flag (0 while none did): a lone
  // `adc --count 0` is meant to be ended by SIGINT.
  const std::atomic<int>* stopSignal = nullptr;
  // Every line runs whatever failed before (an interrupt still stops the
  // run); without it a board's run stops at its first failure and the
  // lines after it are recorded as skipped.
  bool keepGoing = false;
  std::vector<UnitFor> units;  // --unit
  // Who keeps and shows the run, told every event in this order.
  std::vector<RunListener*> listeners;
  // A link already bound, shared with runs going on at the same time (the
  // station's fixtures, a Runner each): this run's boards take the slots
  // from `firstSlot` on, which no other run uses meanwhile. Without one the
  // runner binds a link of its own, its boards on slots from 0.
  CBoardLink* link = nullptr;
  int firstSlot = 0;
  // A board whose run a stop (or output that cannot be written) cut, after
  // the run set what B or C drives, gets ports B and C back as inputs with
  // their latches cleared (BoardSession::PutBack) before its slot closes.
  bool putBackOnStop = false;
};

// The library a run used, as its record and its report name it: `path`
// (Runner::LibraryPath), marked when it is the simulated board's.
std::string LibraryShown(const std::string& path, bool simulated);

class Runner {
 public:
  // The run's clock starts here.
  Runner(const RunOptions& options, const std::atomic<bool>& stop);

  // `list`: every board the library counts, whether it opens, and why not.
  Status List();
  // The steps (one command, or a script's lines) on every chosen board at
  // once; each board stops at its first failed step. An interrupt ends every
  // board's run with Status::Interrupted (or the failure it had already
  // found) and one line per board on standard error saying where it
  // stopped. Each board's run ends with a RunEnd record.
  Status Run(const std::vector<Command>& steps);
  // The path of the USB library loaded ("" before Run or List bound one).
  std::string LibraryPath() const;

 private:
  // Loads the library; false (after a message, also in `why`) when it cannot be had.
  bool Bind(std::string& why);
  // A board to drive: its instance, and where it is plugged in ("" when the
  // library cannot say). Asked for by location, or by number when the
  // library knows its location, the board is checked to be there at every
  // open (board_client::Options::location).
  struct Target {
    int instance = 0;
    std::string location;
  };
  struct Targets {
    std::vector<Target> boards;
    Status failure = Status::Ok;  // CannotOpen or Usage, said in a message already
    std::string why;              // that message
  };
  // The boards to drive: every attached one, or those asked for, each
  // location looked up (waited for under --wait).
  Targets Boards();
  // Each board's identity (a run id, its location, the unit --unit gives
  // it) told to the listeners; false with the reason when --unit does not
  // fit the boards.
  bool Identify(const std::vector<Target>& boards, std::string& why);
  // How one board's run of the steps stands.
  struct BoardRun {
    Status result = Status::Ok;
    Status lastRun = Status::Ok;  // the status of the last line run
    bool interrupted = false;
    int endLine = 0;
    std::size_t next = 0;  // the first line not run
    std::string where;     // where in its line the stop came
  };
  // One board's whole run on its slot: its steps, the settling of the last,
  // the line a stop cut and the lines not run as rows, and its end record.
  Status Drive(const Target& target, std::size_t slot, const std::vector<Command>& steps, bool several);
  // The steps until the end, a stop, or a failure (unless keepGoing).
  BoardRun RunSteps(BoardSession& session, const std::vector<Command>& steps);
  // Listens for a refusal of the last frame sent without waiting.
  void SettleLastStep(BoardSession& session, const std::vector<Command>& steps, BoardRun& run);
  // Whether the stop is how a lone `adc --count 0` that sampled is ended.
  bool EndsSampling(const BoardSession& session, const std::vector<Command>& steps) const;
  // The row of the line under way when the stop came.
  void RecordCut(const BoardSession& session, int instance, const Command& step, const std::string& where);
  // A row for each line from `next` on, not run.
  void RecordSkipped(int instance, const std::vector<Command>& steps, std::size_t next, int endLine);
  // Writes the record of how one board's run of `steps` steps ended:
  // `endLine` is the step's line it ended at, `where` where in that step.
  // Until every board's thread has ended; wakes those still waiting when a
  // stop comes (see the definition).
  void AwaitBoards(std::vector<std::thread>& threads, const std::atomic<bool>* finished);
  void EndBoard(const Target& target, Status result, bool interrupted, int endLine, const std::string& where,
                std::size_t steps);
  // The signal that stopped the run; SIGINT when none is known.
  int Signal() const;

  RunOptions options_;
  RunListeners listeners_;
  const std::atomic<bool>& stop_;
  CBoardLink ownLink_;  // unused when the options bring a link
  CBoardLink& link_;
};

}  // namespace test_run
