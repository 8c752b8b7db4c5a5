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

#include "locking/annotated_mutex.h"
#include "test_run/run_listener.h"

namespace cli {

enum class Format { Text, Csv, Json };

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
  test_run::Tags tags;       // the run's --tag pairs, in every CSV and JSON row
  RowProgram program;        // in every CSV and JSON row
};

// The tool's listener of a run: renders each step record and end record in
// the chosen format, and the messages.
class Reporter : public test_run::RunListener {
 public:
  explicit Reporter(const ReporterOptions& options);

  // The CSV header, once, before the first row.
  void Begin();
  // The run's program, once its script is read; before the run begins.
  void SetProgram(RowProgram program) { options_.program = std::move(program); }
  // A board's identity, before its first row: its rows carry it from then on.
  void Board(const test_run::BoardIdentity& identity) override EXCLUDES(identityLock_);

  // A row, by its kind (test_run::RowKind). Text shows a command's result
  // only when it succeeded (its failure is a message on standard error), a
  // finding (a value checked against an expectation, a board in `list`)
  // failed or not, a line the run did not finish or did not run not at all
  // (the end of the run is said on standard error once), a failed self-test
  // as one line per board. CSV and JSON show every row (a failed self-test
  // as a row per faulty line); a failed row is also a message.
  void Result(const test_run::Row& row) override;
  // The USB library in use (`list`): its file and kind ("real",
  // "simulated"); a first line in text, a record in CSV and JSON.
  void Library(const std::string& path, const std::string& kind, const test_run::Stamp& at) override;
  // The record that closes the stream for one board (CSV and JSON; text
  // keeps it for the verdicts).
  void End(const test_run::RunEnd& end) override EXCLUDES(verdictLock_);
  // Text with several boards: one last line per board, in the boards' order,
  // saying how its unit's run ended ("sim-1 SN1043: failed at line 5: …").
  void AllEnded() override EXCLUDES(verdictLock_);
  // A message about the row's command on standard error, named as its
  // failures are: "quorvel: [BOARD: ][line L: ]command: text".
  void Note(const test_run::Row& row, const std::string& text) override;
  // A message on standard error, "quorvel: [BOARD: ]text"; control
  // characters escaped. A board is named by where it is plugged in and its
  // unit ("sim-1 SN1043"), which stay when boards are replugged; by its
  // instance number only when the library cannot say where it is.
  void Message(std::optional<int> board, const std::string& text) override;

  // True once a result could not be written: the run stops.
  bool OutputFailed() const { return outputFailed_; }
  bool Halted() const override { return OutputFailed(); }

 private:
  void WriteRow(const test_run::Row& row);
  std::optional<test_run::BoardIdentity> IdentityOf(std::optional<int> board) const EXCLUDES(identityLock_);
  std::string BoardName(int board, const std::string& rowLocation) const;
  void WriteLine(std::string line) EXCLUDES(outLock_);
  void WriteMessage(const std::string& text) EXCLUDES(errLock_);

  ReporterOptions options_;
  // Each line whole on its stream, whichever board's thread writes it.
  locking::Mutex outLock_;
  locking::Mutex errLock_;
  mutable locking::Mutex identityLock_;
  std::vector<test_run::BoardIdentity> identities_ GUARDED_BY(identityLock_);
  locking::Mutex verdictLock_;
  std::vector<test_run::RunEnd> verdicts_ GUARDED_BY(verdictLock_);
  std::atomic<bool> outputFailed_{false};
};

// The tags as one CSV cell: KEY=VALUE pairs separated by ';', with a
// backslash before any ';', '=' or backslash inside a key or value.
std::string TagsCell(const test_run::Tags& tags);
// ISO 8601 in local time with milliseconds and the UTC offset,
// "2026-12-15T14:05:09.042+09:00".
std::string IsoTimestamp(std::chrono::system_clock::time_point time);

}  // namespace cli
