// What the benchmarks share: the median of their samples, the time of a
// whole process, and entry points looked up in a loaded library.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// The middle sample (the upper one of an even count).
inline double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Milliseconds from starting the program to its exit, its output discarded;
// a program that fails ends the benchmark.
inline double TimeProcess(const std::vector<std::string>& argv, const std::string& input = "/dev/null") {
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), environ) != 0) {
    std::fprintf(stderr, "benchmark: cannot start %s\n", args[0].c_str());
    std::exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "benchmark: %s failed (status %d)\n", args[0].c_str(), status);
    std::exit(2);
  }
  return ms;
}

// An entry point of a loaded library; a missing one ends the benchmark.
template <class Fn>
Fn Symbol(void* module, const char* name) {
  auto fn = reinterpret_cast<Fn>(dlsym(module, name));
  if (!fn) {
    std::fprintf(stderr, "benchmark: %s missing; is LD_LIBRARY_PATH the simulated board?\n", name);
    std::exit(2);
  }
  return fn;
}

}  // namespace bench
