// How --help explains the tool's exit statuses: the tool's words for each,
// by the outcome whose exit status it is. The statuses are the run's
// (test_run/status.h), their codes the outcome table's (test_record/outcome.h).
#pragma once

#include <iterator>
#include <string>

#include "test_record/outcome.h"

namespace cli {

struct ExitStatusWords {
  test_record::Outcome outcome;  // the first outcome of its exit status (5: board-error)
  const char* words;             // a line of its own after a newline, indented by five spaces
};

inline constexpr ExitStatusWords kExitStatusWords[] = {
    {.outcome = test_record::Outcome::Pass, .words = "success"},
    {.outcome = test_record::Outcome::ExpectationFailed,
     .words = "an expectation (--expect, --expect-range) or the self-test failed"},
    {.outcome = test_record::Outcome::Usage, .words = "usage error (nothing was sent)"},
    {.outcome = test_record::Outcome::CannotOpen,
     .words = "no board, or it cannot be opened (the library's cause is shown)"},
    {.outcome = test_record::Outcome::NoReply, .words = "no reply in time, or the link broke"},
    {.outcome = test_record::Outcome::BoardError,
     .words = "the board answered with an error (ERee, decoded), or a reply that does not answer\n"
              "     the command sent (its echo of code and fields, or the value's length, is wrong)"},
    {.outcome = test_record::Outcome::OutputFailed,
     .words = "the results could not be written to standard output (the board work stopped there, the\n"
              "     boards put back as after an interrupt); a reader that goes away (| head) ends it so, quietly"},
    {.outcome = test_record::Outcome::Interrupted,
     .words = "interrupted by signal N: 130 SIGINT (Ctrl-C), 143 SIGTERM, 129 SIGHUP (the terminal or\n"
              "     SSH session went away), 131 SIGQUIT, 138 SIGUSR1, 140 SIGUSR2; the boards are put back, the\n"
              "     run recorded and its report written all the same; one line on standard error says where\n"
              "     (a lone `adc --count 0` ends with 0 on Ctrl-C: that is how it is stopped)"},
};

inline constexpr const char* kExitStatusNotes =
    "  A failure found before an interrupt (1-6) is the status, not 128+N: a soak test whose\n"
    "  samples failed exits 1 however it is stopped.\n"
    "  With several boards: the worst status of them, one result line per board.";

// Whether `facts` is the first row of the outcome table with its exit status.
constexpr bool FirstOfItsExitStatus(const test_record::OutcomeFacts& facts) {
  for (const test_record::OutcomeFacts& row : test_record::kOutcomes) {
    if (row.exitStatus == facts.exitStatus) return &row == &facts;
  }
  return false;
}

// The words of an outcome; nullptr for none.
constexpr const char* ExitStatusWordsOf(test_record::Outcome outcome) {
  for (const ExitStatusWords& row : kExitStatusWords) {
    if (row.outcome == outcome) return row.words;
  }
  return nullptr;
}

// Every exit status has its words, once, on the first outcome that has it.
constexpr bool EachExitStatusWordedOnce() {
  int worded = 0;
  for (const test_record::OutcomeFacts& facts : test_record::kOutcomes) {
    const bool wanted = facts.exitStatus >= 0 && FirstOfItsExitStatus(facts);
    if (wanted != (ExitStatusWordsOf(facts.outcome) != nullptr)) return false;
    worded += wanted;
  }
  return worded == static_cast<int>(std::size(kExitStatusWords));
}
static_assert(EachExitStatusWordedOnce(), "each exit status of the outcome table has its words in --help, once");

// --help's "Exit status:" section: each exit status of the outcome table in
// its order, with its words ("128+N" for a signal's), then the notes.
inline std::string ExitStatusHelp() {
  std::string help = "Exit status:\n";
  for (const test_record::OutcomeFacts& facts : test_record::kOutcomes) {
    const char* words = ExitStatusWordsOf(facts.outcome);
    if (words == nullptr) continue;
    const bool bySignal = facts.outcome == test_record::Outcome::Interrupted;
    help += "  " + std::to_string(facts.exitStatus) + (bySignal ? "+N" : "") + "  " + words + "\n";
  }
  return help + kExitStatusNotes;
}

}  // namespace cli
