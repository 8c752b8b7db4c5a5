// The board panel under a program sampling at full speed: its memory over
// time (flat is the goal) and whether its window keeps up (how long it stays
// busy once the program has ended: the work it was behind by), with the
// program's sample rate for scale.
// Usage: panel_traffic_bench QUORVEL_BOARD QUORVEL SIM_DIR [SECONDS]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Resident memory in MB.
double RssMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// User and system CPU time used so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The sampler's rows of A/D values (not its header or its mode line).
std::size_t Samples(const std::string& path) {
  std::ifstream in(path);
  std::size_t samples = 0;
  for (std::string line; std::getline(in, line);) samples += line.find(",adc 1,") != std::string::npos;
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Arguments args(argc, argv, 3, "panel_traffic_bench QUORVEL_BOARD QUORVEL SIM_DIR [SECONDS]");
  const int seconds = std::max(1, args.Number(4, 20));
  const bench::Scratch work("traffic-bench");
  const std::string dir = work.path();
  bench::UsePrivateRuntime(work);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  unsetenv("QUORVEL_SIM_PANEL");

  bench::BoardPanel board({argv[1]});
  const pid_t panel = board.pid();
  std::this_thread::sleep_for(1s);  // settled, idle
  const double idleRss = RssMb(panel);

  {
    std::ofstream script(dir + "/script");
    script << "mode adc\nadc 1 --count 0 --interval 0\n";
  }
  setenv("LD_LIBRARY_PATH", argv[3], 1);
  const double cpuBefore = CpuSeconds(panel);
  const pid_t sampler =
      bench::Spawn({argv[2], "--format", "csv", "run", "-"}, dir + "/script", dir + "/samples.csv",
            dir + "/sampler.err");
  std::vector<double> rss;
  const auto start = Clock::now();
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    rss.push_back(RssMb(panel));
  }
  kill(sampler, SIGINT);
  waitpid(sampler, nullptr, 0);
  const auto stopped = Clock::now();
  const double sampling = std::chrono::duration<double>(stopped - start).count();
  const double cpuSampling = CpuSeconds(panel) - cpuBefore;
  const std::size_t samples = Samples(dir + "/samples.csv");
  if (samples == 0) {
    std::ifstream err(dir + "/sampler.err");
    std::fprintf(stderr, "panel_traffic_bench: the sampler took no samples: %s\n",
                 std::string((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>()).c_str());
  }

  // Caught up once its CPU time stands still for half a second; the limit
  // only bounds a panel that never catches up.
  double last = CpuSeconds(panel), caughtUp = -1;
  int still = 0;
  while (std::chrono::duration<double>(Clock::now() - stopped).count() < 300) {
    std::this_thread::sleep_for(100ms);
    const double now = CpuSeconds(panel);
    still = now - last < 0.005 ? still + 1 : 0;
    last = now;
    if (still == 5) {
      caughtUp = std::chrono::duration<double>(Clock::now() - stopped).count() - 0.5;
      break;
    }
  }
  const double afterRss = RssMb(panel);
  // A panel still behind would take its time over SIGTERM too (killed after 10 s).
  board.Stop();

  std::printf("panel traffic, %d s of full-speed A/D sampling (%zu samples, %.0f/s):\n", seconds, samples,
              static_cast<double>(samples) / sampling);
  std::printf("  panel memory: idle %.1f MB; after 1 s %.1f MB, %d s %.1f MB, %d s %.1f MB (growth after the first "
              "second %.1f MB; goal: flat)\n",
              idleRss, rss.front(), seconds / 2, rss[(rss.size() - 1) / 2], seconds, rss.back(), rss.back() - rss.front());
  std::printf("  panel CPU while sampling: %.0f %% of one core\n", 100.0 * cpuSampling / sampling);
  if (caughtUp < 0) {
    std::printf("  window behind: still busy 300 s after the program ended (goal: current)\n");
  } else {
    std::printf("  window behind: idle %.2f s after the program ended (goal: current, under 0.5 s); memory then "
                "%.1f MB\n",
                caughtUp, afterRss);
  }
  return 0;
}
