/*
 * Runs a program with its three standard streams redirected to files in a folder of its own, so a
 * child that prints a lot never blocks on a full pipe. The constructor writes the input and
 * spawns; Wait polls, reaps the child and records how it ended. Out and Err reread their files at
 * each call, so they also show partial output of a running child. The destructor kills and reaps a
 * child that is still running, then deletes the files, so output must be fetched before it.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::filesystem::path MakeTestFolder(const std::string& prefix) {
  namespace fs = std::filesystem;
  // current_test_info() is null outside a running test, so this may be called only while one runs.
  const fs::path folder = fs::temp_directory_path() /
                          (prefix + "-" + std::to_string(getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // "a\n\nb" gives "a", "" and "b"; a line end at the very end adds no empty line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> environment;
  for (const auto& mine : env) {
    if (mine.find('=') != std::string::npos) environment.push_back(mine);
  }
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool overridden = false;
    // Comparing with the "=" included keeps a setting of PATHS from hiding an inherited PATH.
    for (const auto& mine : env) overridden = overridden || mine.rfind(key + "=", 0) == 0 || mine == key;
    if (!overridden) environment.push_back(entry);
  }
  return environment;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& input) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/quorvel-child-XXXXXX";
  dir_ = mkdtemp(pattern) ? pattern : "/tmp";
  {
    // The block closes the stream, which flushes the input before the child opens the file.
    std::ofstream in(dir_ + "/in", std::ios::binary);
    in << input;
  }
  std::vector<std::string> environment = MergedEnvironment(env);
  // These pointers refer into the strings of environment, which must stay alive and unchanged
  // until the spawn returns.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (dir_ + "/in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn does not search PATH, so argv[0] must be a path. After a failure Wait returns true
  // at once and the exit code stays -1.
  if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  // Once reaped, the process id may belong to another process, so it must not be signalled.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (const char* name : {"/in", "/out", "/err"}) unlink((dir_ + name).c_str());
  rmdir(dir_.c_str());
}

bool ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return true;
  if (ended_) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      // An exit with status 3 gives 3; an end by SIGKILL gives -9.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0 && !ended_) kill(pid_, signal);
}

bool ChildProcess::AwaitFirstLine(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (Out().find('\n') == std::string::npos) {
    // Wait both paces the loop and notices the end; the output is read again because a line may
    // have come since the last look.
    if (Wait(std::chrono::milliseconds(5)) || std::chrono::steady_clock::now() >= end) {
      return Out().find('\n') != std::string::npos;
    }
  }
  return true;
}

std::string ChildProcess::Out() const { return ReadAll(dir_ + "/out"); }
std::string ChildProcess::Err() const { return ReadAll(dir_ + "/err"); }

Finished RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& input) {
  ChildProcess child(argv, env, input);
  if (!child.Wait()) {
    ADD_FAILURE() << argv[0] << " did not end within a minute";
    // The output so far is copied here, before the child's destructor kills it and removes the
    // files.
    return {-1, child.Out(), child.Err()};
  }
  return {child.ExitCode(), child.Out(), child.Err()};
}

}  // namespace testing_support
