// Several boards at once: `quorvel --board all run` on 4 boards emulated on
// one umockdev bus ÷ the same script on one board, over the real USB library
// (run with LD_LIBRARY_PATH at build/mpusbapi). Each board answers after
// 1 ms, as a real board's firmware takes its time.
// Usage: quorvel_boards_bench QUORVEL [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "usb_emulation/emulated_board.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Median;

// One run of the script on the given boards.
double TimeQuorvel(const std::string& quorvel, const std::string& boards, const std::string& script) {
  return bench::TimeProcess({quorvel, "--board", boards, "--quiet", "run", script});
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::EnsureUmockdevPreload(argc, argv);
  const bench::Arguments args(argc, argv, 1, "quorvel_boards_bench QUORVEL [RUNS]");
  const std::string quorvel = argv[1];
  const int runs = args.Number(2, 7);
  constexpr int kBoards = 4;
  std::vector<std::unique_ptr<testing_support::EmulatedBoard>> boards;
  boards.push_back(std::make_unique<testing_support::EmulatedBoard>());
  for (int i = 1; i < kBoards; ++i) boards.push_back(std::make_unique<testing_support::EmulatedBoard>(*boards[0], i));
  for (auto& board : boards) board->SetReplyDelay(std::chrono::milliseconds(1));

  const bench::Scratch scratch("boards-bench");
  const std::string script = bench::WritePortScript(scratch.File("script.txt"), 199);
  std::vector<double> one, four;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      one.push_back(TimeQuorvel(quorvel, "0", script));
      four.push_back(TimeQuorvel(quorvel, "all", script));
    } else {
      four.push_back(TimeQuorvel(quorvel, "all", script));
      one.push_back(TimeQuorvel(quorvel, "0", script));
    }
  }
  std::printf("200 commands on 4 emulated boards at once %.1f ms / on one board %.1f ms = %.3f (goal <= 1.2)\n",
              Median(four), Median(one), Median(four) / Median(one));
  return 0;
}
