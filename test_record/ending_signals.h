// The signals that end a run: those that end a program by default and that
// a session can send it (a closed terminal or dropped SSH session: SIGHUP;
// Ctrl-C, Ctrl-\, kill and `systemctl stop` among them). The one table: every
// front end that runs boards (the tool, the station's window) ends a run the
// same careful way on each of them: the boards put back, the run recorded as
// interrupted, its JUnit report written, and exit 128 + the signal's number.
// SIGPIPE is not among them: it is ignored, and a reader that goes away is a
// result that cannot be written.
#pragma once

#include <csignal>
#include <string>

#include "test_record/outcome.h"

namespace test_record {

struct EndingSignal {
  int number;
  const char* name;  // "SIGTERM"
};

inline constexpr EndingSignal kEndingSignals[] = {
    {.number = SIGHUP, .name = "SIGHUP"},   {.number = SIGINT, .name = "SIGINT"},
    {.number = SIGQUIT, .name = "SIGQUIT"}, {.number = SIGTERM, .name = "SIGTERM"},
    {.number = SIGUSR1, .name = "SIGUSR1"}, {.number = SIGUSR2, .name = "SIGUSR2"},
};

// The exit status of a run or program that `signal` ended.
inline constexpr int InterruptedExit(int signal) { return kInterruptedExit + signal; }

// "SIGINT", "SIGTERM": how the end of a run names the signal that cut it.
inline std::string SignalName(int signal) {
  for (const EndingSignal& row : kEndingSignals) {
    if (row.number == signal) return row.name;
  }
  if (signal == SIGPIPE) return "SIGPIPE";
  return "signal " + std::to_string(signal);
}

}  // namespace test_record
