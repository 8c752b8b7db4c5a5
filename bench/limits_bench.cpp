// How long a test program takes to check before its first frame: a script
// of LINES named lines (half port steps, half A/D steps with a range) read
// and checked, and a limits file of an entry for each of them (the A/D
// steps put in volts) read and checked against it, as `quorvel --limits
// FILE run SCRIPT` does (goal: under 50 ms for 500 and 500). Each round's
// steps are checked to hold the file's limits, so nothing is left unread.
//   limits_bench [LINES] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "test_run/script.h"
#include "program/limits_file.h"

namespace {

std::string ScriptText(int lines) {
  std::string text = "#: program = limits-bench\n#: revision = 1\n";
  for (int i = 0; i < lines; ++i) {
    text += i % 2 ? "v" + std::to_string(i) + ": adc " + std::to_string(i % 8) + " --expect-range 100:900\n"
                  : "p" + std::to_string(i) + ": in B --expect 5A\n";
  }
  return text;
}

std::string LimitsText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += i % 2 ? "[v" + std::to_string(i) + "]\nscale = 0.0048876\nunits = \"V\"\nlow = 0.5\nhigh = 4.5\n\n"
                  : "[p" + std::to_string(i) + "]\nexpect = \"A5\"\nmask = \"0F\"\n\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Arguments args(argc, argv, 0, "limits_bench [LINES] [ROUNDS]");
  const int lines = args.Number(1, 500);
  const int rounds = args.Number(2, 101);
  const std::string script = ScriptText(lines);
  const std::string limits = LimitsText(lines);
  std::vector<double> samples;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::istringstream scriptIn(script), limitsIn(limits);
    test_run::ScriptReading reading = test_run::ReadScript(scriptIn, "bench.txt", false);
    const program::LimitsFile file = program::ReadLimitsFile(limitsIn, "bench.toml");
    std::vector<std::string> errors = reading.errors;
    if (errors.empty()) errors = file.errors;
    if (errors.empty()) errors = test_run::ApplyLimitsFile(file, reading.steps);
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!errors.empty()) {
      std::fprintf(stderr, "benchmark: %s\n", errors.front().c_str());
      return 2;
    }
    const auto scaled = std::count_if(reading.steps.begin(), reading.steps.end(),
                                      [](const test_run::Command& step) { return step.scale.has_value(); });
    if (reading.steps.size() != static_cast<std::size_t>(lines) || scaled != lines / 2) {
      std::fprintf(stderr, "benchmark: the limits were not put in\n");
      return 2;
    }
  }
  std::printf("a %d-line script and a %d-entry limits file read and checked: %.2f ms (median of %d; goal < 50 ms "
              "at 500 and 500)\n",
              lines, lines, bench::Median(samples), rounds);
  return 0;
}
