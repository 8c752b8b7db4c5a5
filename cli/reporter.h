// Where results and messages go: results on standard output in the chosen
// format, one line each; messages on standard error, one line each. Safe to
// call from the threads of several boards at once; each line is written
// whole.
//
// A result that cannot be written (a full disk, a closed pipe) is a failure
// of its own: OutputFailed() turns true and the runs stop; the program exits
// with Status::OutputFailed. The first one is said once on standard error,
// except a closed pipe: a reader that goes away (`| head`) has said enough.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board_client/selftest.h"
#include "cli/status.h"
#include "locking/annotated_mutex.h"

namespace cli {

enum class Format { Text, Csv, Json };

// When a row's command (or sample) began: the time since the run began, and
// the wall clock.
struct Stamp {
  double elapsedMs = 0;
  std::chrono::system_clock::time_point wallClock;
};

// One result. `value` is a port value in hex (read, or written by dir and
// out), an A/D value in decimal (numeric), the text written by lcd, a reply
// as readable text, or empty for commands without one.
struct Row {
  int board = 0;
  std::string location;  // where the board is plugged in; "" when the library cannot say
  bool listing = false;  // a board of `list`: its text line names the location
  int line = 0;  // line of the script, 0 outside `run`
  std::string command;
  std::string name;  // the step's identity (Command::name); empty for rows of no step (list, library)
  std::string value;
  bool numeric = false;
  std::optional<Stamp> at;
  // When its command began, when that is earlier than `at` (a failure is
  // stamped when it was seen): a report's durations run from here.
  std::optional<Stamp> began;
  Status status = Status::Ok;
  std::string detail;  // for a failed expectation: what was read against what was expected
  // What a checked value was checked against, passing or not: the expected
  // value under a mask (hex, as the board writes them), or the limits.
  std::optional<std::string> expected;
  std::optional<std::string> mask;
  std::optional<double> low;  // in `units` when the value is scaled
  std::optional<double> high;
  // An A/D value with a scale: `value` keeps the count, this is it in `units`.
  std::optional<double> scaled;
  std::string units;
  // A line that was not run (the run stopped before it): status "skipped".
  bool skipped = false;
};

// Which unit a board's run tests and where that board is plugged in; the
// run's id names this board's run (one unit, one run) in rows and records.
struct BoardIdentity {
  int board = 0;
  std::string runId;
  std::string unit;      // "" when none was named
  std::string location;  // "" when the library cannot say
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

// What else keeps a run's record (the results store, the JUnit report): it
// sees every board's identity before that board's first row, every result
// row, shown or not, and every board's end. Called on the boards' threads.
class RunListener {
 public:
  virtual ~RunListener() = default;
  virtual void Board(const BoardIdentity& identity) = 0;
  virtual void Result(const Row& row) = 0;
  virtual void End(const RunEnd& end) = 0;
};

// The test program every row of a run names (program::TestProgram's name and revision).
struct RowProgram {
  std::string name = "-";
  std::optional<std::string> revision;
};

struct ReporterOptions {
  Format format = Format::Text;
  bool quiet = false;        // no results on standard output
  bool boardPrefix = false;  // text lines name their board (several boards at once): location and unit
  bool header = true;        // the CSV header row
  std::string station;       // this station, in every CSV and JSON row
  Tags tags;                 // the run's --tag pairs, in every CSV and JSON row
  RowProgram program;        // in every CSV and JSON row
  std::vector<RunListener*> listeners;
};

class Reporter {
 public:
  explicit Reporter(const ReporterOptions& options);

  // The CSV header, once, before the first row; the run's clock starts here.
  void Begin();
  // One more listener, before the run begins (not while boards run).
  void AddListener(RunListener* listener) { options_.listeners.push_back(listener); }
  // The run's program, once its script is read; before the run begins.
  void SetProgram(RowProgram program) { options_.program = std::move(program); }
  // A board's identity, before its first row: its rows carry it from then on.
  void Identify(const BoardIdentity& identity) EXCLUDES(identityLock_);
  // The stamp of something that begins now.
  Stamp Now() const;

  // The outcome of a command. Text format shows a successful row only when
  // `show` (reading commands, or always with several boards) and a failed
  // one only as a message on standard error; CSV and JSON show every row,
  // and a failed one is also a message.
  void Result(const Row& row, bool show);
  // What was found on the board (a value checked against an expectation, a
  // board in `list`): a row in every format, failed or not; a failed one is
  // also a message on standard error.
  void Finding(const Row& row);
  // The USB library in use (`list`): its file and kind ("real",
  // "simulated"); a first line in text, a record in CSV and JSON.
  void Library(const std::string& path, const std::string& kind);
  // A line the run did not finish (interrupted) or did not run (skipped):
  // a row in CSV and JSON, nothing in text (the end of the run is said on
  // standard error once).
  void Unfinished(const Row& row);
  // A failed self-test: one line per board in text, a row per faulty line in
  // CSV and JSON, and a message on standard error.
  void SelfTestFaults(const Row& row, const std::vector<board_client::LineFault>& faults);
  // The record that closes the stream for one board (CSV and JSON; text
  // keeps it for Verdicts).
  void End(const RunEnd& end) EXCLUDES(verdictLock_);
  // Text with several boards: one last line per board, in the boards' order,
  // saying how its unit's run ended ("sim-1 SN1043: failed at line 5: …").
  void Verdicts() EXCLUDES(verdictLock_);
  // A message about the row's command on standard error, named as its
  // failures are: "quorvel: [BOARD: ][line L: ]command: text".
  void Note(const Row& row, const std::string& text);
  // A message on standard error, "quorvel: [BOARD: ]text"; control
  // characters escaped. A board is named by where it is plugged in and its
  // unit ("sim-1 SN1043"), which stay when boards are replugged; by its
  // instance number only when the library cannot say where it is.
  void Message(std::optional<int> board, const std::string& text);

  // True once a result could not be written.
  bool OutputFailed() const { return outputFailed_; }

 private:
  void WriteRow(const Row& row);
  void Record(const Row& row);
  // The run's id, unit, station, location and tags into a JSON row.
  void Identity(nlohmann::ordered_json& object, const std::optional<BoardIdentity>& identity) const;
  std::optional<BoardIdentity> IdentityOf(std::optional<int> board) const EXCLUDES(identityLock_);
  std::string BoardName(int board, const std::string& rowLocation) const;
  void WriteLine(std::string line) EXCLUDES(outLock_);
  void WriteMessage(const std::string& text) EXCLUDES(errLock_);

  ReporterOptions options_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // Each line whole on its stream, whichever board's thread writes it.
  locking::Mutex outLock_;
  locking::Mutex errLock_;
  mutable locking::Mutex identityLock_;
  std::vector<BoardIdentity> identities_ GUARDED_BY(identityLock_);
  locking::Mutex verdictLock_;
  std::vector<RunEnd> verdicts_ GUARDED_BY(verdictLock_);
  std::atomic<bool> outputFailed_{false};
};

// The tags as one CSV cell: KEY=VALUE pairs separated by ';', with a
// backslash before any ';', '=' or backslash inside a key or value.
std::string TagsCell(const Tags& tags);
// ISO 8601 in local time with milliseconds and the UTC offset,
// "2026-12-15T14:05:09.042+09:00".
std::string IsoTimestamp(std::chrono::system_clock::time_point time);

}  // namespace cli
