// A limits file: the limits of a script's steps kept apart from the script,
// in TOML, one table per step name:
//
//   [loopback-B]           # a port step (in): the value under a mask
//   expect = "5A"
//   mask = "0F"
//
//   [vref]                 # a measured step (adc): limits, in the units
//   low = 2.3              # when it has a scale
//   high = 2.7
//   units = "V"            # an A/D step's counts in a unit:
//   scale = 0.0048876      # value = count * scale + offset
//   offset = 0.0
//
//   ["line 7: adc 3"]      # a step the script does not name; a name with
//                          # a '.' is quoted too: ["supply.5V"]
//
// A limit the file gives sets the step's, or replaces the one its line
// gives; the others stay as the script wrote them. Read and checked whole
// before anything is sent: a step the script lacks, a limit of the wrong
// kind for its step, a value of the wrong type, a low above its high (after
// the file's limits are put in) each refuse the file, named by the file's
// line. Pure: no board, no output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "program/limits.h"

namespace program {

// A limits file holds a few hundred steps; read whole, it is bounded so
// that `--limits /dev/zero` is refused, not read without end.
inline constexpr std::size_t kLimitsMaxBytes = 1024 * 1024;
// How many problems a refusal names, each on its own; the rest are counted.
inline constexpr std::size_t kLimitsMaxReported = 20;

enum class LimitKey { Expect, Mask, Low, High, Units, Scale, Offset };

// One limit as the file gives it, with its line.
struct GivenLimit {
  LimitKey key = LimitKey::Low;
  int line = 0;
  std::uint8_t byte = 0;  // expect, mask
  double number = 0.0;    // low, high, scale, offset
  std::string text;       // units
};

struct LimitsEntry {
  std::string step;  // the table's name
  int line = 0;      // where the table begins
  std::vector<GivenLimit> given;
};

struct LimitsFile {
  std::string name;    // as the person gave it
  std::string sha256;  // of the file's bytes, in lower-case hex
  std::vector<LimitsEntry> entries;  // in the file's order
  // Why the file is refused, each "NAME:LINE: why"; empty when it was read.
  std::vector<std::string> errors;
};

// Reads a limits file: TOML, each top-level table a step, each of its keys
// a limit of the right type. Refused with every problem named (up to
// kLimitsMaxReported): a file that cannot be read, is over the bound or is
// not TOML; a key that is not a table or not a limit; a value of the wrong
// type or range.
LimitsFile ReadLimitsFile(std::istream& in, const std::string& name);

// A step of the script as the limits see it.
struct HeldStep {
  std::string name;     // its identity: its own name or "line N: command"
  std::string command;  // for messages: "in B"
  StepKind kind = StepKind::Unchecked;
  Limits limits;  // the script's; the file's put in by ApplyLimits
};

// Puts the file's limits into the steps they name. Empty when every entry
// fits its step; else why not, each "NAME:LINE: why" (the steps are then
// as they were).
std::vector<std::string> ApplyLimits(const LimitsFile& file, std::vector<HeldStep>& steps);

}  // namespace program
