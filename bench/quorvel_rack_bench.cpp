// Many boards at once: `quorvel --sim --board all run` on a simulated rack of
// 32 boards, each reply 5 ms after its frame, ÷ the same script on one board
// of that rack. Every board has its own thread, so the rack should take
// about as long as one board (goal: at most 1.2 times).
// Usage: quorvel_rack_bench QUORVEL [RUNS] [BOARDS]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"

int main(int argc, char** argv) {
  const bench::Arguments args(argc, argv, 1, "quorvel_rack_bench QUORVEL [RUNS] [BOARDS]");
  const std::string quorvel = argv[1];
  const int runs = args.Number(2, 7);
  const std::string boards = args.Text(3, "32");
  // A rack of the program's own, nothing kept between runs (no panel, no kept state).
  setenv("QUORVEL_SIM_PANEL", "0", 1);
  setenv("QUORVEL_SIM_BOARDS", boards.c_str(), 1);
  setenv("QUORVEL_SIM_REPLY_DELAY_MS", "5", 1);

  const bench::Scratch scratch("rack-bench");
  const std::string script = bench::WritePortScript(scratch.File("script.txt"), 99);
  const auto time = [&](const char* chosen) {
    return bench::TimeProcess({quorvel, "--sim", "--board", chosen, "--quiet", "run", script});
  };
  std::vector<double> one, all;
  for (int i = 0; i < runs; ++i) {
    // Alternated, so a slow moment of the machine falls on both.
    if (i % 2 == 0) {
      one.push_back(time("0"));
      all.push_back(time("all"));
    } else {
      all.push_back(time("all"));
      one.push_back(time("0"));
    }
  }
  std::printf("100 commands, 5 ms replies, on %s simulated boards at once %.1f ms / on one board %.1f ms = %.3f "
              "(goal <= 1.2)\n",
              boards.c_str(), bench::Median(all), bench::Median(one), bench::Median(all) / bench::Median(one));
  return 0;
}
