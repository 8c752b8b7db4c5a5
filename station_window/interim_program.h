// The station's test program until its runs go through the shared run
// engine: the script and its limits file read by the tool's own reader
// (test_run/script.h: step names, the program's header, the limits file's
// limits), of which the lines a production test uses (mode, dir, out, in
// with --expect/--mask, adc with --expect-range, wait, selftest) are run,
// each on the board client as the tool runs it. A line beyond these is
// refused with the set-up's message, never run some other way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_client/board_client.h"
#include "program/test_program.h"
#include "station_window/fixture_run.h"

namespace station_window {

struct ProgramStep {
  enum class Kind { Mode, Dir, Out, In, Adc, Wait, Selftest };
  Kind kind = Kind::In;
  int line = 0;
  std::string label;  // its command as the tool says it: "in B", "adc 3"
  std::string name;   // its identity: the line's own name, else "line N: in B"
  int number = 0;     // the port (0-2), channel (0-7) or mode
  std::uint8_t value = 0;
  std::optional<std::uint8_t> expect;
  std::uint8_t mask = 0xFF;
  std::optional<double> low;  // adc: the limits the value is held to (either may be missing)
  std::optional<double> high;
  long waitMs = 0;
};

struct Program {
  program::TestProgram testProgram;  // its name (the header's, else the script's file name), revision, hashes
  std::vector<ProgramStep> steps;
  std::string error;  // "FILE:LINE: why" when refused (several joined by "; ")
};

// Reads the script at `path` and, unless `limitsPath` is empty, the limits
// file there, into the script's steps. `checksum`: frames carry one.
Program ReadProgram(const std::string& path, const std::string& limitsPath, bool checksum);

// One step on the board. The report says what was read and held against
// what; `failure` the board client's failure, when there was one.
// `expectationFailed` is set when the value missed what it was held to.
StepReport RunStep(board_client::BoardClient& client, const ProgramStep& step, int index,
                   board_client::Failure& failure, bool& expectationFailed);

// Two hex digits, as the tool writes port values: "3C".
std::string Hex2(int value);

}  // namespace station_window
