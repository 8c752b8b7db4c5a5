// How a run or a command ended, as quorvel's exit statuses, worst last: with
// several boards the worst one of them all is the program's.
#pragma once

#include <csignal>
#include <string>

#include "board_client/failure.h"
#include "test_record/ending_signals.h"
#include "test_record/outcome.h"

namespace test_run {

enum class Status : int {
  Ok = 0,
  ExpectationFailed = 1,  // a value outside what --expect or --expect-range allow, or the self-test failed
  Usage = 2,              // the command line or a script line is wrong; nothing was sent
  CannotOpen = 3,         // no board, no library, or the board cannot be opened
  NoReply = 4,            // the board did not answer in time (or the link broke)
  BoardError = 5,         // the board answered ERee, or a reply that does not answer the command
  OutputFailed = 6,       // a result could not be written to standard output (disk full, pipe closed)
  // Stopped by a signal of kEndingSignals; the program exits 128 + the
  // signal's number (129 SIGHUP, 130 SIGINT, 143 SIGTERM, ...). Never a pass; but a failure found before the interrupt
  // outranks it (see Worse).
  Interrupted = 128,
};

// How bad a status is (test_record::ExitSeverity): a failure already found
// (1-6) is worse than being interrupted, which is worse than success.
inline int Severity(Status status) { return test_record::ExitSeverity(static_cast<int>(status)); }

inline Status Worse(Status a, Status b) { return Severity(a) >= Severity(b) ? a : b; }

// The exit status of a failure of the board client, by the outcome table
// (test_record/outcome.h): a reply that does not answer its frame is a board
// error to a script (5). A failure no row stands for is a board error here;
// outcome_test makes such a failure loud.
inline Status StatusOf(board_client::Error error) {
  const auto outcome = board_client::OutcomeOf(error);
  return outcome ? static_cast<Status>(test_record::Facts(*outcome).exitStatus) : Status::BoardError;
}

// Each status is the exit status of its outcome.
static_assert(static_cast<int>(Status::Interrupted) == test_record::kInterruptedExit);

// The program's exit status for a status; `signal` is the one that
// interrupted the run (SIGINT when none is known).
inline int ExitCode(Status status, int signal) {
  if (status != Status::Interrupted) return static_cast<int>(status);
  return test_record::InterruptedExit(signal ? signal : SIGINT);
}

// The signals that end a run, and their names: the one table is
// test_record's. SIGPIPE is not among them: it is ignored, and a reader that
// goes away is a result that cannot be written (exit 6).
using test_record::kEndingSignals;
using test_record::SignalName;

// "expectation-failed", "no-reply": the name of a status's outcome (the
// first of its exit status: 5 is board-error), as rows and the store say it.
inline const char* StatusName(Status status) {
  const auto outcome = test_record::OutcomeOfExit(static_cast<int>(status));
  return outcome ? test_record::Name(*outcome) : "unknown";
}

// The outcome a status stands for: the first of its exit status (5 is
// board-error), as rows, the store and the JUnit report say it.
inline test_record::Outcome OutcomeOf(Status status) {
  return test_record::OutcomeOfExit(static_cast<int>(status)).value_or(test_record::Outcome::BoardError);
}

}  // namespace test_run
