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

#include "bench/bench_stats.h"
#include "board_link/mpusbapi.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using bench::Median;

// Milliseconds from spawning the program to its exit (output discarded).
double TimeProcess(const std::vector<std::string>& argv, const std::string& input = "/dev/null") {
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), environ) != 0) {
    std::fprintf(stderr, "quorvel_bench: cannot start %s\n", args[0].c_str());
    std::exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "quorvel_bench: %s failed (status %d)\n", args[0].c_str(), status);
    std::exit(2);
  }
  return ms;
}

template <class Fn>
Fn Sym(void* module, const char* name) {
  auto fn = reinterpret_cast<Fn>(dlsym(module, name));
  if (!fn) {
    std::fprintf(stderr, "quorvel_bench: %s missing; is LD_LIBRARY_PATH the simulated board?\n", name);
    std::exit(2);
  }
  return fn;
}

// The script's exchanges straight through the library: write the frame,
// read until the reply is there, pausing 10 ms after an empty read as the
// exchange does.
double DirectExchanges(const std::vector<std::string>& frames) {
  void* lib = dlopen("libmpusbapi.so", RTLD_NOW);
  if (!lib) {
    std::fprintf(stderr, "quorvel_bench: %s\n", dlerror());
    std::exit(2);
  }
  const auto open = Sym<PFN_MPUSBOpen>(lib, "_MPUSBOpen");
  const auto write = Sym<PFN_MPUSBWrite>(lib, "_MPUSBWrite");
  const auto read = Sym<PFN_MPUSBRead>(lib, "_MPUSBRead");
  const auto close = Sym<PFN_MPUSBClose>(lib, "_MPUSBClose");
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
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorvel_bench QUORVEL MINIMAL_EXCHANGE [RUNS]\n");
    return 2;
  }
  const std::string quorvel = argv[1], minimal = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 21;
  setenv("QUORVEL_SIM_REPLY_DELAY_MS", "1", 1);

  // 1000 commands: the mode, then 999 reads of port B.
  char scriptPath[] = "/tmp/quorvel-bench-XXXXXX";
  const int fd = mkstemp(scriptPath);
  if (fd < 0) return 2;
  ::close(fd);
  std::vector<std::string> frames{"MD00\r"};
  {
    std::ofstream script(scriptPath);
    script << "mode pio\n";
    for (int i = 0; i < 999; ++i) {
      script << "in B\n";
      frames.push_back("PI01\r");
    }
  }
  std::vector<double> tool, direct;
  for (int i = 0; i < std::max(3, runs / 4); ++i) {
    if (i % 2 == 0) {
      tool.push_back(TimeProcess({quorvel, "run", scriptPath}));
      direct.push_back(DirectExchanges(frames));
    } else {
      direct.push_back(DirectExchanges(frames));
      tool.push_back(TimeProcess({quorvel, "run", scriptPath}));
    }
  }
  unlink(scriptPath);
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
  std::printf("one `quorvel in B` process %.2f ms / minimal C program, same exchange %.2f ms = %.3f (goal <= 1.5)\n",
              Median(one), Median(least), Median(one) / Median(least));
  return 0;
}
