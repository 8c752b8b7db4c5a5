// A limits file from any bytes, checked against a script's steps: it never
// throws; a refusal names the file and, where there is one, a line of the
// input, in order, and changes no step; a file taken gives every step it
// names limits of its kind that hold together (a low at most its high, a
// scale that maps counts, a mask only with an expected value).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "program/limits_file.h"

namespace {

std::vector<program::HeldStep> Steps() {
  program::Limits expected;
  expected.expect = 0x5A;
  program::Limits range;
  range.low = 400;
  range.high = 600;
  return {
      {.name = "loopback-C", .command = "in C", .kind = program::StepKind::Port, .limits = expected},
      {.name = "vref", .command = "adc 3", .kind = program::StepKind::Measured, .limits = range},
      {.name = "line 7: adc 4", .command = "adc 4", .kind = program::StepKind::Measured, .limits = {}},
      {.name = "drive", .command = "out A 55", .kind = program::StepKind::Unchecked, .limits = {}},
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  const program::LimitsFile file = program::ReadLimitsFile(in, "fuzz");
  if (file.sha256.size() != 64 && file.errors.empty()) std::abort();
  std::vector<program::HeldStep> steps = Steps();
  const std::vector<std::string> errors = file.errors.empty() ? program::ApplyLimits(file, steps) : file.errors;
  long lines = 1;
  for (const char c : text) lines += c == '\n';
  if (!errors.empty()) {
    if (errors.size() > program::kLimitsMaxReported + 1) std::abort();
    long previous = 0;
    for (const std::string& error : errors) {
      if (error.rfind("fuzz: ", 0) == 0) continue;
      if (error.rfind("fuzz:", 0) != 0) std::abort();
      char* end = nullptr;
      const long line = std::strtol(error.c_str() + 5, &end, 10);
      if (line < previous || line > lines || std::string(end).rfind(": ", 0) != 0) std::abort();
      previous = line;
    }
    const std::vector<program::HeldStep> before = Steps();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (!(steps[i].limits == before[i].limits)) std::abort();
    }
    return 0;
  }
  for (const program::HeldStep& step : steps) {
    const program::Limits& limits = step.limits;
    if (step.kind != program::StepKind::Port && (limits.expect || limits.mask)) std::abort();
    if (step.kind != program::StepKind::Measured && (limits.low || limits.high || limits.scale)) std::abort();
    if (limits.mask && !limits.expect) std::abort();
    if (limits.low && limits.high && *limits.low > *limits.high) std::abort();
    if (limits.scale && !program::ScaleProblem(*limits.scale).empty()) std::abort();
  }
  return 0;
}
