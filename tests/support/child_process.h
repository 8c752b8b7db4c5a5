// A program started as a separate process, its standard output and error
// captured in files, optionally fed standard input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A folder of the running test's own, named after the prefix, this process
// and the test, made empty and private (mode 0700). The test removes it.
std::filesystem::path MakeTestFolder(const std::string& prefix);

// A text's lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);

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
  // Waits until its standard output holds a whole line or it ends (as a
  // server says it is ready); true when a line came.
  bool AwaitFirstLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::string Out() const;
  std::string Err() const;
  pid_t Pid() const { return pid_; }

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
