// A command's round trip through the board panel ÷ through the simulated
// board's model in-process, reply delay 1 ms, median of N. Both go through
// the same simulated libmpusbapi.so, which decides per open.
// Usage: panel_bench QUORVEL_BOARD SIM_LIBRARY [ROUNDS]
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mpusbapi_abi/mpusbapi.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Median;

// One set of entry points serves both routes: the route is settled when a pipe is opened, not by
// which functions are called.
struct Library {
  PFN_MPUSBOpen open;
  PFN_MPUSBWrite write;
  PFN_MPUSBRead read;
  PFN_MPUSBClose close;
};

// Microseconds of each write-and-reply on freshly opened pipes.
std::vector<double> RoundTrips(const Library& lib, int rounds) {
  // Opened anew on each call, so the caller's latest QUORVEL_SIM_PANEL setting takes effect;
  // opening stays outside the timed part.
  HANDLE out = lib.open(0, kBoardDevice, kBoardEndpoint, kPipeWrite, 0);
  HANDLE in = lib.open(0, kBoardDevice, kBoardEndpoint, kPipeRead, 0);
  if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "panel_bench: the board does not open\n");
    std::exit(2);
  }
  std::vector<double> times;
  unsigned char buffer[129];
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    DWORD count = 0;
    // Five bytes: the four characters of the command and its carriage return, without the string's
    // terminating zero.
    lib.write(out, "PI01\r", 5, &count, 100);
    for (int attempt = 0; attempt < 50; ++attempt) {
      count = 0;
      // An empty but successful read is repeated at once, up to 50 times; a sleep here would add
      // its own length to the measured time.
      if (!lib.read(in, buffer, 128, &count, 50) || count > 0) break;
    }
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  lib.close(out);
  lib.close(in);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Arguments args(argc, argv, 2, "panel_bench QUORVEL_BOARD SIM_LIBRARY [ROUNDS]");
  const int rounds = args.Number(3, 1000);
  const bench::Scratch runtime("panel-bench");
  bench::UsePrivateRuntime(runtime);
  // Set before the panel starts and the library is loaded, so that both routes run with the same
  // delay.
  setenv("QUORVEL_SIM_REPLY_DELAY_MS", "1", 1);
  bench::BoardPanel panel({argv[1]});

  void* module = dlopen(argv[2], RTLD_NOW);
  if (!module) {
    std::fprintf(stderr, "panel_bench: %s\n", dlerror());
    return 2;
  }
  // Filled by position, so the order must follow the members of Library.
  const Library lib{bench::Symbol<PFN_MPUSBOpen>(module, "_MPUSBOpen"),
                    bench::Symbol<PFN_MPUSBWrite>(module, "_MPUSBWrite"),
                    bench::Symbol<PFN_MPUSBRead>(module, "_MPUSBRead"),
                    bench::Symbol<PFN_MPUSBClose>(module, "_MPUSBClose")};
  std::vector<double> local, remote;
  for (int block = 0; block < 10; ++block) {  // alternate, so drift hits both alike
    setenv("QUORVEL_SIM_PANEL", "0", 1);
    // With the default 1000 rounds, each block adds 100 samples per route, 1000 in all.
    for (double t : RoundTrips(lib, rounds / 10)) local.push_back(t);
    unsetenv("QUORVEL_SIM_PANEL");
    for (double t : RoundTrips(lib, rounds / 10)) remote.push_back(t);
  }
  panel.Stop();
  // The ratio is panel over in-process: 1092 us against 1050 us gives 1.040, within the goal.
  std::printf("round trip, reply delay 1 ms, median of %d: through the panel %.1f us / in-process %.1f us = %.3f"
              " (goal <= 1.05)\n",
              rounds, Median(remote), Median(local), Median(remote) / Median(local));
  return 0;
}
