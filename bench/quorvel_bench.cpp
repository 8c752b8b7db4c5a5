// quorvel against yardsticks, on the simulated board (run with
// LD_LIBRARY_PATH at the simulated board's library and QUORVEL_SIM_QUIET=1):
//   script  - `quorvel run` of 1000 commands, reply delay 1 ms, as a whole
//             process / the same 1000 exchanges made with direct library calls;
//   start   - one `quorvel in B` process from start to exit / a minimal C
//             program that loads the library and makes the same exchange.
// Usage: quorvel_bench QUORVEL MINIMAL_EXCHANGE [RUNS]
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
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
#include "mpusbapi_abi/mpusbapi.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Median;
using bench::TimeProcess;

// The script's exchanges straight through the library: write the frame,
// read until the reply is there, pausing 10 ms after an empty read as the
// exchange does.
double DirectExchanges(const std::vector<std::string>& frames) {
  void* lib = dlopen("libmpusbapi.so", RTLD_NOW);
  if (!lib) {
    std::fprintf(stderr, "quorvel_bench: %s\n", dlerror());
    std::exit(2);
  }
  const auto open = bench::Symbol<PFN_MPUSBOpen>(lib, "_MPUSBOpen");
  const auto write = bench::Symbol<PFN_MPUSBWrite>(lib, "_MPUSBWrite");
  const auto read = bench::Symbol<PFN_MPUSBRead>(lib, "_MPUSBRead");
  const auto close = bench::Symbol<PFN_MPUSBClose>(lib, "_MPUSBClose");
  const auto start = Clock::now();
  HANDLE out = open(0, kBoardDevice, kBoardEndpoint, kPipeWrite, 0);
  HANDLE in = open(0, kBoardDevice, kBoardEndpoint, kPipeRead, 0);
  unsigned char buffer[129];
  for (const auto& frame : frames) {
    DWORD count = 0;
    write(out, frame.data(), static_cast<DWORD>(frame.size()), &count, 100);
    for (int attempt = 0; attempt < 50; ++attempt) {
      count = 0;
      if (!read(in, buffer, 128, &count, 50) || count > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  close(out);
  close(in);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Arguments args(argc, argv, 2, "quorvel_bench QUORVEL MINIMAL_EXCHANGE [RUNS]");
  const std::string quorvel = argv[1], minimal = argv[2];
  const int runs = args.Number(3, 21);
  setenv("QUORVEL_SIM_REPLY_DELAY_MS", "1", 1);

  // 1000 commands: the mode, then 999 reads of port B.
  const bench::Scratch scratch("bench");
  const std::string scriptPath = bench::WritePortScript(scratch.File("script.txt"), 999);
  std::vector<std::string> frames{"MD00\r"};
  frames.insert(frames.end(), 999, "PI01\r");
  std::vector<double> tool, direct;
  for (int i = 0; i < std::max(1, runs / 4); ++i) {
    if (i % 2 == 0) {
      tool.push_back(TimeProcess({quorvel, "run", scriptPath}));
      direct.push_back(DirectExchanges(frames));
    } else {
      direct.push_back(DirectExchanges(frames));
      tool.push_back(TimeProcess({quorvel, "run", scriptPath}));
    }
  }
  std::printf("script of 1000 commands, reply delay 1 ms: quorvel run %.1f ms / direct library calls %.1f ms = %.3f"
              " (goal <= 1.02)\n",
              Median(tool), Median(direct), Median(tool) / Median(direct));

  unsetenv("QUORVEL_SIM_REPLY_DELAY_MS");
  std::vector<double> one, least;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      one.push_back(TimeProcess({quorvel, "in", "B"}));
      least.push_back(TimeProcess({minimal}));
    } else {
      least.push_back(TimeProcess({minimal}));
      one.push_back(TimeProcess({quorvel, "in", "B"}));
    }
  }
  std::printf("one `quorvel in B` process %.2f ms / minimal C program, same exchange %.2f ms = %.3f (goal <= 1.10)\n",
              Median(one), Median(least), Median(one) / Median(least));
  return 0;
}
