// What a run tells those who keep or show it. The runner writes each step's
// record once and hands it, with the board it belongs to, to every listener
// it was given: the tool's reporter (text, CSV, JSON and the messages), the
// run's record in the results store, the JUnit report, the station's tiles.
//
// Contract: a listener sees a board's identity before that board's first
// row, every row of that board (shown or not) in order, and its end record
// last. Before each step a board runs, the step's start comes ahead of its
// rows; a line a stop cut before it began, or a line not run, has rows and
// no start. With several boards the calls come from the boards' threads at
// once: a listener guards what it keeps. Listeners are called in the order
// they were given, each call whole before the next listener's.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_client/selftest.h"
#include "test_record/step_record.h"
#include "test_run/status.h"

namespace test_run {

using test_record::Stamp;
using test_record::StepRecord;

// How the tool's text shows a row (CSV and JSON show every row); what it is
// to the other listeners is the step's record alone.
enum class RowKind {
  Result,      // a command's outcome: a line when it succeeded; a failure is a message only
  Finding,     // what was found on the board (a checked value, a board of `list`): a line, failed or not
  Unfinished,  // the line a stop cut, or a line not run: no text line
  SelfTest,    // a failed self-test: its faulty lines, one by one in CSV and JSON
};

// One result of a board: the step's record, and where it was found.
struct Row {
  int board = 0;
  std::string location;  // where the board is plugged in; "" when the library cannot say
  bool listing = false;  // a board of `list`: its text line names the location
  RowKind kind = RowKind::Result;
  StepRecord step;
  std::vector<board_client::LineFault> faults;  // RowKind::SelfTest
};

// Which unit a board's run tests and where that board is plugged in; the
// run's id names this board's run (one unit, one run) in rows and records.
struct BoardIdentity {
  int board = 0;
  std::string runId;
  std::string unit;      // "" when none was named
  std::string location;  // "" when the library cannot say
};

// A step about to run on a board, for those who show the step under way.
struct StepStart {
  int board = 0;
  std::size_t index = 0;  // in the run's steps, from 0
  std::string name;       // the step's identity, as its rows name it
  Stamp at;
};

using Tags = std::vector<std::pair<std::string, std::string>>;

// How a run ended on one board (or, with `board` empty, before any board
// was driven): the last record of a CSV or JSON stream, so that a log alone
// tells a finished run from a cut one.
struct RunEnd {
  enum class How { Completed, Failed, Interrupted };
  std::optional<int> board;
  std::string location;  // the board's, as in its rows
  How how = How::Completed;
  int line = 0;    // the script line it ended at; 0 for one command, or when completed
  int signal = 0;  // How::Interrupted: the signal that cut it
  Status status = Status::Ok;  // what the end means for the exit status
  int exitCode = 0;            // the exit status it gives on its own
  std::string detail;
  Stamp at;
};

const char* RunEndName(RunEnd::How how);

class RunListener {
 public:
  virtual ~RunListener() = default;
  virtual void Board(const BoardIdentity& identity) = 0;
  virtual void Result(const Row& row) = 0;
  virtual void End(const RunEnd& end) = 0;
  // A step about to run: for those who show the step under way.
  virtual void StepBegan(const StepStart& /*start*/) {}
  // What only a front end that speaks to a person takes: a message about a
  // row's command, a message about the run or a board, the USB library in
  // use (`list`), and the end of every board's run (several boards).
  virtual void Note(const Row& /*row*/, const std::string& /*text*/) {}
  virtual void Message(std::optional<int> /*board*/, const std::string& /*text*/) {}
  virtual void Library(const std::string& /*path*/, const std::string& /*kind*/, const Stamp& /*at*/) {}
  virtual void AllEnded() {}
  // True once the run must stop: its results can no longer be written.
  virtual bool Halted() const { return false; }
};

// The run's listeners and its clock: each event to every listener in
// order. The runner's and its boards' sessions' one way out.
class RunListeners {
 public:
  explicit RunListeners(std::vector<RunListener*> listeners);

  // The stamp of something that begins now; the clock started when this was made.
  Stamp Now() const;

  void Board(const BoardIdentity& identity);
  // Finishes the row's record (recorded now; seen now too when it has no
  // stamp: a line not run) and hands it on.
  void Result(Row row);
  void End(const RunEnd& end);
  void StepBegan(const StepStart& start);
  void Note(const Row& row, const std::string& text);
  void Message(std::optional<int> board, const std::string& text);
  void Library(const std::string& path, const std::string& kind);
  void AllEnded();
  bool Halted() const;

 private:
  std::vector<RunListener*> listeners_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace test_run
