// The station's test program until the tool's script reader and run engine
// are a library of their own: the lines of a `quorvel run` script that a
// production test uses (mode, dir, out, in with --expect/--mask, adc with
// --expect-range, wait, selftest), read and checked whole before any frame,
// and each run on the board client as the tool runs it. A line beyond these
// is refused with the set-up's message, never run some other way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_client/board_client.h"
#include "station_window/fixture_run.h"

namespace station_window {

struct ProgramStep {
  enum class Kind { Mode, Dir, Out, In, Adc, Wait, Selftest };
  Kind kind = Kind::In;
  int line = 0;
  std::string label;  // as the tool names the step: "in B", "adc 3"
  int number = 0;     // the port (0-2), channel (0-7) or mode
  std::uint8_t value = 0;
  std::optional<std::uint8_t> expect;
  std::uint8_t mask = 0xFF;
  std::optional<std::pair<int, int>> range;
  long waitMs = 0;
};

struct Program {
  std::string name;  // the script's file name
  std::vector<ProgramStep> steps;
  std::string error;  // "FILE:LINE: why" when refused
};

Program ReadProgram(const std::string& path);

// One step on the board. The report says what was read and held against
// what; `failure` the board client's failure, when there was one.
// `expectationFailed` is set when the value missed what it was held to.
StepReport RunStep(board_client::BoardClient& client, const ProgramStep& step, int index,
                   board_client::Failure& failure, bool& expectationFailed);

// Two hex digits, as the tool writes port values: "3C".
std::string Hex2(int value);

}  // namespace station_window
