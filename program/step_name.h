// What names a step: a script line's own name ("loopback-B: in B"), or, for
// a line without one, "line N: command". The name is the step's identity in
// the rows, the JUnit report and the store, so two revisions of a script
// that move a named line keep one step. Pure.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/run_names.h"

namespace program {

// A name a person gives: letters (ASCII), digits, '-', '_' and '.', at
// most this many, so that it reads the same in every output and fits any
// index.
inline constexpr std::size_t kStepNameMaxLength = 64;

// Empty when `name` may name a step; else why not, in a sentence that
// names it ("'loop back' holds ' ', …").
std::string StepNameProblem(std::string_view name);

// The name of a step the script does not name: "line 6: in B"; a step of
// the command line (line 0) is named by its command alone. The store's rule
// (for runs recorded before steps had names too), so it is written once.
using results::UnnamedStepName;

// A script line's words that begin with a step's name: the first word ends
// in ':' ("loopback-B:"). The name (unchecked: StepNameProblem says whether
// it is one), or nothing when the line is not named.
std::optional<std::string> LeadingStepName(const std::vector<std::string>& words);

// The names given so far in one script, each once.
class StepNames {
 public:
  // Empty when `name` is new; else the refusal naming both lines
  // ("the step name vref is given on line 3 and again on line 9").
  std::string Add(const std::string& name, int line);

 private:
  std::map<std::string, int, std::less<>> lineOf_;
};

}  // namespace program
