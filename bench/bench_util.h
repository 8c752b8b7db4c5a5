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

// Starts a program with its standard streams on the given files (output
// files are created, mode 0600; an empty err leaves standard error ours); a
// program that cannot start ends the benchmark.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
                   const std::string& err = "/dev/null") {
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) {
    std::fprintf(stderr, "benchmark: cannot start %s\n", args[0].c_str());
    std::exit(2);
  }
  return pid;
}

// Milliseconds from starting the program to its exit, its output discarded
// (its errors are shown); a program that fails ends the benchmark.
inline double TimeProcess(const std::vector<std::string>& argv, const std::string& input = "/dev/null") {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Spawn(argv, input, "/dev/null", "");
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "benchmark: %s failed (status %d)\n", argv[0].c_str(), status);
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
