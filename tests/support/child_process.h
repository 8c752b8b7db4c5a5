// A program started as a separate process, its standard output and error
// captured in files, optionally fed standard input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// This process's environment with `env` applied: "NAME=value" sets, a bare
// "NAME" removes.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& env);

class ChildProcess {
 public:
  // env: "NAME=value" sets, a bare "NAME" removes; the rest is inherited.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& input = {});
  ~ChildProcess();  // kills it if still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits up to the limit; true when it ended. Then ExitCode() is its exit
  // status, or -signal when a signal ended it.
  bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  int ExitCode() const { return exitCode_; }
  void Signal(int signal);
  std::string Out() const;
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  std::string dir_;
};

// Starts, waits (failing the test on a hang) and returns the result.
struct Finished {
  int exitCode;
  std::string out;
  std::string err;
};
Finished RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                  const std::string& input = {});

}  // namespace testing_support
