// Cold start to the dialog shown, and peak memory, of the console against a
// minimal Qt 6 dialog program, twice: sized and lettered like the console
// (same client size, same Japanese font: the load any window of that size
// and script carries), and as a plain small dialog for reference. All carry
// the same first-paint probe and are launched in turn, headless.
//
// Usage: startup_bench CONSOLE_PROBE MINIMAL_PROBE [RUNS]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

using bench::Median;

struct Sample {
  double ms;
  long peakKb;
};

long long NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool Launch(const char* program, const char* argument, Sample& sample) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
  pid_t pid = 0;
  const long long start = NowNs();
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return false;
  }
  char text[64] = {};
  const ssize_t n = read(out[0], text, sizeof text - 1);
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (n <= 0 || !WIFEXITED(status)) return false;
  sample.ms = static_cast<double>(std::atoll(text) - start) / 1e6;
  sample.peakKb = usage.ru_maxrss;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Arguments args(argc, argv, 2, std::string(argv[0]) + " CONSOLE_PROBE MINIMAL_PROBE [RUNS]");
  const int runs = args.Number(3, 15);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QUORVEL_SIM_QUIET", "1", 1);
  struct Program {
    const char* label;
    const char* path;
    const char* argument;
    std::vector<double> ms;
    std::vector<long> kb;
  };
  Program programs[] = {{"QuorvelTest", argv[1], nullptr, {}, {}},
                        {"minimal, console-sized", argv[2], "--console-sized", {}, {}},
                        {"minimal, plain", argv[2], nullptr, {}, {}}};
  for (int i = 0; i < runs + 2; ++i) {  // the first two warm the page cache
    // Rotate the order, so no program always runs right after another.
    for (int k = 0; k < 3; ++k) {
      Program& p = programs[(i + k) % 3];
      Sample sample{};
      if (!Launch(p.path, p.argument, sample)) {
        std::fprintf(stderr, "startup_bench: %s did not report its first paint\n", p.label);
        return 1;
      }
      if (i < 2) continue;
      p.ms.push_back(sample.ms);
      p.kb.push_back(sample.peakKb);
    }
  }
  const double cMs = Median(programs[0].ms);
  const long cKb = Median(programs[0].kb);
  std::printf("cold start to dialog shown, median of %d (%s):\n", runs, std::getenv("QT_QPA_PLATFORM"));
  std::printf("  %-24s %8s %10s   %s\n", "program", "time", "peak RSS", "QuorvelTest / program (time, memory)");
  for (const Program& p : programs) {
    const double ms = Median(p.ms);
    const long kb = Median(p.kb);
    std::printf("  %-24s %5.1f ms %6ld KiB   %.3f  %.3f\n", p.label, ms, kb, cMs / ms,
                static_cast<double>(cKb) / static_cast<double>(kb));
  }
  std::printf("  goal: <= 1.15 each against the console-sized minimal dialog\n");
  return 0;
}
