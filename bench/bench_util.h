// What the benchmarks share: the median of their samples, the time of a
// whole process, entry points looked up in a loaded library, and their
// start-up: their arguments, a scratch folder of their own (the simulated board's runtime
// folder), the scripts they time, and a board panel to talk through.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// The benchmark's command line: at least `needed` arguments after the
// program's name, else its usage line ("usage: " and `usage`) and exit 2.
class Arguments {
 public:
  Arguments(int argc, char** argv, int needed, const std::string& usage) : argc_(argc), argv_(argv) {
    if (argc - 1 < needed) {
      std::fprintf(stderr, "usage: %s\n", usage.c_str());
      std::exit(2);
    }
  }
  int count() const { return argc_ - 1; }
  // Argument k (1 for the first); `otherwise` when it was not given.
  std::string Text(int k, const std::string& otherwise = "") const { return k < argc_ ? argv_[k] : otherwise; }
  // Argument k as a whole number (atoi), `otherwise` when it was not given.
  int Number(int k, int otherwise) const { return k < argc_ ? std::atoi(argv_[k]) : otherwise; }

 private:
  int argc_;
  char** argv_;
};

// The middle sample (the upper one of an even count).
template <class T>
T Median(std::vector<T> samples) {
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

// A folder of the benchmark's own under /tmp, removed with everything in it
// when the benchmark ends.
class Scratch {
 public:
  explicit Scratch(const std::string& name) {
    std::string pattern = "/tmp/quorvel-" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("benchmark: mkdtemp");
      std::exit(2);
    }
    path_ = pattern;
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The simulated board quiet and any window headless; the board panel's
// socket and state in `runtime` (private, so no panel the user has open takes
// part).
inline void UsePrivateRuntime(const Scratch& runtime) {
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  setenv("QUORVEL_SIM_QUIET", "1", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

// A script of `mode pio` and then `reads` reads of port B, written to `path`.
inline std::string WritePortScript(const std::string& path, int reads) {
  std::ofstream out(path);
  out << "mode pio\n";
  for (int i = 0; i < reads; ++i) out << "in B\n";
  return path;
}

// The board panel (`argv`, as quorvel-board or quorvel-board --headless)
// serving the runtime folder of XDG_RUNTIME_DIR, from when its socket is
// there until the benchmark ends. A panel that never makes its socket ends
// the benchmark.
class BoardPanel {
 public:
  explicit BoardPanel(const std::vector<std::string>& argv) : pid_(Spawn(argv, "/dev/null", "/dev/null")) {
    const std::string socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/quorvel-board.sock";
    struct stat st {};
    for (int i = 0; i < 3000 && stat(socket.c_str(), &st) != 0; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (stat(socket.c_str(), &st) != 0) {
      std::fprintf(stderr, "benchmark: %s made no socket\n", argv[0].c_str());
      std::exit(2);
    }
  }
  ~BoardPanel() { Stop(); }
  BoardPanel(const BoardPanel&) = delete;
  BoardPanel& operator=(const BoardPanel&) = delete;

  pid_t pid() const { return pid_; }
  // Ends the panel with SIGTERM and waits for it (SIGKILL after 10 s).
  void Stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 1000 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

}  // namespace bench
