// How a step, a command or a run turned out, one row per outcome, below every
// front end: its name (the one vocabulary of rows, logs and the results
// store's steps.status), quorvel's exit status, the Python package's
// exception class, the JUnit element of its test case, and the board
// client's failure it stands for. The tool's statuses (test_run/status.h), the
// Python package's exceptions (python/src/module.cpp, quorvel/errors.py),
// the pytest plugin's steps and the JUnit report all read these rows.
#pragma once

#include <optional>
#include <string_view>

#include "junit/junit_report.h"

namespace test_record {

enum class Outcome {
  Pass,
  ExpectationFailed,  // a value outside what was expected, a failed self-test, a failed pytest test
  Usage,              // the command line or a script line is wrong; nothing was sent
  CannotOpen,
  NoReply,
  BoardError,         // the board answered ERee
  BadReply,           // a reply that does not answer the frame sent
  OutputFailed,       // a result could not be written
  Interrupted,
  Skipped,            // not run
  MeasurementFailed,  // a pytest test failed by one of its measurements (counted once, as the measurement)
  TestError,          // a pytest test's own error (an exception, a failed fixture)
};

struct OutcomeFacts {
  Outcome outcome;
  const char* name;           // "no-reply"
  int exitStatus = -1;        // quorvel's; Interrupted 128 (plus the signal's number); -1: none of its own
  const char* exception = "";  // the class quorvel.errors raises for it; "" for none
  junit::Outcome junit = junit::Outcome::Error;
  const char* clientError = "";  // the board client's failure it stands for (protocol::ErrorName); "" for none
  const char* olderName = "";    // what older stores hold for it ("fail"), read as it; "" for none
};

inline constexpr int kInterruptedExit = 128;

inline constexpr OutcomeFacts kOutcomes[] = {
    {.outcome = Outcome::Pass, .name = "ok", .exitStatus = 0, .junit = junit::Outcome::Passed, .clientError = "ok"},
    {.outcome = Outcome::ExpectationFailed, .name = "expectation-failed", .exitStatus = 1,
     .junit = junit::Outcome::Failed, .olderName = "fail"},
    {.outcome = Outcome::Usage, .name = "usage-error", .exitStatus = 2},
    {.outcome = Outcome::CannotOpen, .name = "cannot-open", .exitStatus = 3, .exception = "NoBoard",
     .clientError = "cannot-open"},
    {.outcome = Outcome::NoReply, .name = "no-reply", .exitStatus = 4, .exception = "NoReply",
     .clientError = "no-reply"},
    {.outcome = Outcome::BoardError, .name = "board-error", .exitStatus = 5, .exception = "BoardError",
     .clientError = "board-error"},
    {.outcome = Outcome::BadReply, .name = "bad-reply", .exitStatus = 5, .exception = "BadReply",
     .clientError = "bad-reply"},
    {.outcome = Outcome::OutputFailed, .name = "output-failed", .exitStatus = 6},
    // Python raises its own KeyboardInterrupt, already set when the board client sees the stop.
    {.outcome = Outcome::Interrupted, .name = "interrupted", .exitStatus = kInterruptedExit,
     .clientError = "interrupted"},
    {.outcome = Outcome::Skipped, .name = "skipped", .junit = junit::Outcome::Skipped},
    {.outcome = Outcome::MeasurementFailed, .name = "measurement-failed", .junit = junit::Outcome::Failed},
    {.outcome = Outcome::TestError, .name = "error"},
};

// The row of an outcome.
const OutcomeFacts& Facts(Outcome outcome);
inline const char* Name(Outcome outcome) { return Facts(outcome).name; }
// The outcome a stored text names (its name, or the older name of it); nullopt for any other text.
std::optional<Outcome> ParseOutcome(std::string_view text);
// The outcome of the board client's failure named `clientError`
// (protocol::ErrorName); nullopt when no row stands for it (a test makes
// that loud).
std::optional<Outcome> OutcomeOfClientError(std::string_view clientError);
// The first outcome of an exit status (5: board-error); nullopt for none.
std::optional<Outcome> OutcomeOfExit(int exitStatus);

// How bad an exit status is, for the worst of several (the steps of a run,
// the boards of a command). A failure already found (1-6) is worse than
// being interrupted (128 + a signal): stopping a soak test whose samples
// failed must not turn its status into "interrupted", which a script may take
// as "cut short, nothing known". Being interrupted is worse than success.
inline constexpr int ExitSeverity(int exitStatus) {
  if (exitStatus == 0) return 0;
  if (exitStatus >= kInterruptedExit) return 1;
  return 1 + exitStatus;
}

}  // namespace test_record
