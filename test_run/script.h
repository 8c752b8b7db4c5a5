// `run`'s script: read whole and checked before anything is sent. Pure: no
// board, no output; a refusal is a value with its message.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "test_run/command.h"
#include "program/limits_file.h"
#include "program/script_header.h"
#include "program/test_program.h"

namespace test_run {

// What a script may hold. Every line is checked before the first frame, so
// the whole script is in memory: these bounds keep `run /dev/zero` or an
// endless pipe (`yes 'in B' | quorvel run -`) from growing without end.
// Long soak tests are `adc --count`, not long scripts.
// `wait MS`, a settling time between steps, is bounded too: a typo of a few
// digits must not park a station for days.
struct ScriptBounds {
  std::size_t maxBytes;
  int maxLines;
  long waitMinMs;
  long waitMaxMs;
};
inline constexpr ScriptBounds kScriptBounds{1024 * 1024, 10000, 0, 600000};
inline constexpr std::size_t kScriptMaxBytes = kScriptBounds.maxBytes;
inline constexpr int kScriptMaxLines = kScriptBounds.maxLines;

// How many bad lines a refusal names, each on its own; the rest are counted.
inline constexpr std::size_t kScriptMaxReportedLines = 20;

struct ScriptReading {
  std::vector<Command> steps;  // one per command line, each with its line number and name
  program::ScriptHeader header;  // the program and revision its head states
  std::string sha256;            // of the script's bytes as read
  // Why the script is refused, one message per bad line (at most
  // kScriptMaxReportedLines, then one "and N more"), or one for the whole
  // script; empty when it was read.
  std::vector<std::string> errors;
};

// Reads a script: UTF-8 whatever the locale (a byte-order mark at its start
// skipped), one command per line, '#' comments, blank lines skipped; header
// lines ("#: program = NAME", program/script_header.h) before the first
// command. A line may begin with its step's name and a colon
// ("loopback-B: in B --expect 5A"; program/step_name.h), each name once; a
// line without one is named "line N: command".
// `checksum`: frames carry one, which counts towards the board's frame
// limit. Refused, with a message naming `name` and the line (its text
// escaped and cut), on every bad line, on a script over the bounds
// (found as soon as the bound is passed, not at the end of the input), on a
// read error, and when it holds no command.
ScriptReading ReadScript(std::istream& in, const std::string& name, bool checksum);

// Puts a limits file's limits into the run's steps (program/limits_file.h):
// an `in` step is a port step, an `adc` step a measured one, any other holds
// no limits. Empty when they fit; else every problem, naming the file and
// line (the steps are then as they were).
std::vector<std::string> ApplyLimitsFile(const program::LimitsFile& file, std::vector<Command>& steps);

// A limits file read from `in` (at `path`) and put into the steps, as
// `run --limits` does: the file's own problems, a path the results store
// would refuse (the run keeps it), then ApplyLimitsFile. `named` leads the
// messages about the file itself ("--limits: ..."). Empty when applied;
// `program` then names the file and its hash.
std::vector<std::string> ReadLimitsInto(std::istream& in, const std::string& path, const std::string& named,
                                        std::vector<Command>& steps, program::TestProgram& program);

}  // namespace test_run
