// How closely `quorvel --timeout MS` is held through a board server: a
// headless board that never answers, `quorvel --sim --timeout MS in B` timed
// from start to exit, less what starting and ending cost (the same with
// --timeout 1); medians of five runs up to 5 s. The goal is within 2 % of MS.
// Usage: timeout_bench QUORVEL_BOARD QUORVEL SIM_DIR [MS ...]   (default 1000 5000 70000)
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds of one `quorvel --sim --timeout MS in B`, which must end
// with exit 4 (no reply).
double TimedOut(const std::string& quorvel, long ms) {
  const auto start = Clock::now();
  const pid_t pid = bench::Spawn({quorvel, "--sim", "--timeout", std::to_string(ms), "in", "B"}, "/dev/null",
                                 "/dev/null", "/dev/null");
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 4) {
    std::fprintf(stderr, "timeout_bench: quorvel --timeout %ld did not time out (status %d)\n", ms, status);
    std::exit(2);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Arguments args(argc, argv, 3, "timeout_bench QUORVEL_BOARD QUORVEL SIM_DIR [MS ...]");
  std::vector<long> timeouts;
  for (int i = 4; i < argc; ++i) timeouts.push_back(std::atol(argv[i]));
  if (timeouts.empty()) timeouts = {1000, 5000, 70000};

  const bench::Scratch runtime("timeout-bench");
  bench::UsePrivateRuntime(runtime);
  unsetenv("QUORVEL_SIM_PANEL");

  bench::BoardPanel board({argv[1], "--headless"});
  const pid_t set = bench::Spawn({argv[1], "set", "fault", "no-reply"}, "/dev/null", "/dev/null");
  int status = 0;
  waitpid(set, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "timeout_bench: the headless board did not take the fault\n");
    return 2;
  }
  setenv("LD_LIBRARY_PATH", argv[3], 1);

  std::vector<double> starts;
  for (int i = 0; i < 5; ++i) starts.push_back(TimedOut(argv[2], 1));
  const double overhead = bench::Median(starts);
  std::printf("quorvel --timeout through a board server (starting and ending: %.0f ms, subtracted)\n", overhead);
  for (const long ms : timeouts) {
    // The median of a few runs where they are short enough.
    std::vector<double> runs;
    for (int i = 0; i < (ms <= 5000 ? 5 : 1); ++i) runs.push_back(TimedOut(argv[2], ms));
    const double took = bench::Median(runs) - overhead;
    std::printf("  --timeout %6ld: %8.0f ms waited, %+6.2f %%\n", ms, took, 100.0 * (took - ms) / ms);
  }
  return 0;
}
