// How fast `wait MS` in a script gives way to an interrupt: `quorvel run`
// of "mode pio / wait 600000" on the simulated board, SIGINT sent once the
// wait is under way (mode's row is out, and 50 ms more), and the time from
// the signal to the program's exit. Goal: at most 100 ms.
// Usage: quorvel_wait_bench QUORVEL [RUNS]  (LD_LIBRARY_PATH at the simulated
// board's library, as the other quorvel benchmarks)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lines in the file so far.
int LinesIn(const std::string& path) {
  std::ifstream in(path);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Arguments args(argc, argv, 1, "quorvel_wait_bench QUORVEL [RUNS]");
  const std::string quorvel = argv[1];
  const int runs = args.Number(2, 11);
  const bench::Scratch scratch("wait-bench");
  const std::string script = scratch.File("wait.txt"), out = scratch.File("out.csv");
  std::ofstream(script) << "mode pio\nwait 600000\n";
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const pid_t pid = bench::Spawn({quorvel, "--format", "csv", "run", script}, "/dev/null", out, "/dev/null");
    // The header and mode's row: the wait begins right after.
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    while (LinesIn(out) < 2 && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto sent = Clock::now();
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 130) {
      std::fprintf(stderr, "quorvel_wait_bench: the run did not end as interrupted (status %d)\n", status);
      return 1;
    }
    samples.push_back(ms);
  }
  const double median = bench::Median(samples);
  double worst = 0;
  for (const double ms : samples) worst = std::max(worst, ms);
  std::printf("wait interrupted: median %.1f ms, worst %.1f ms from SIGINT to exit over %d runs (goal <= 100 ms)\n",
              median, worst, runs);
  return 0;
}
