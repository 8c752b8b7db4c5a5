// Start-up and shutdown of the real executable, as separate processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Process {
 public:
  Process(const std::string& exe, const std::vector<std::string>& env, const fs::path& output) {
    std::vector<std::string> environment = env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      bool overridden = false;
      for (const auto& mine : env) overridden = overridden || mine.rfind(key + "=", 0) == 0;
      if (!overridden) environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = exe;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  // Waits up to the limit; true when the process has ended.
  bool Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) return exited_ = true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  int Status() const { return status_; }
  void Kill(int signal) {
    kill(pid_, signal);
    waitpid(pid_, &status_, 0);
    exited_ = true;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("quorvel-startup-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
           "LD_LIBRARY_PATH=/nonexistent"};
  }
  void TearDown() override { fs::remove_all(dir); }

  // True while some process holds the single-instance lock.
  bool LockHeld() const {
    const int fd = open((dir / "runtime" / "Quorvel.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
  }
  bool WaitForLock(bool held) const {
    for (int i = 0; i < 1000; ++i) {
      if (LockHeld() == held) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  fs::path dir;
  std::vector<std::string> env;
};

TEST_F(StartupTest, SecondInstanceEndsSilentlyAndTheFirstRunsOn) {
  Process first(QUORVEL_EXE, env, dir / "first.out");
  ASSERT_TRUE(WaitForLock(true)) << ReadFile(dir / "first.out");

  Process second(QUORVEL_EXE, env, dir / "second.out");
  ASSERT_TRUE(second.Wait(10s)) << "a second instance must end by itself";
  EXPECT_TRUE(WIFEXITED(second.Status()));
  EXPECT_EQ(WEXITSTATUS(second.Status()), 0);
  EXPECT_EQ(ReadFile(dir / "second.out"), "") << "a second instance shows and says nothing";
  EXPECT_EQ(kill(first.Pid(), 0), 0) << "the first instance is unaffected";
  EXPECT_FALSE(first.Wait(100ms));
}

TEST_F(StartupTest, StartAfterAKilledInstanceRunsNormally) {
  {
    Process killed(QUORVEL_EXE, env, dir / "killed.out");
    ASSERT_TRUE(WaitForLock(true));
    killed.Kill(SIGKILL);
  }
  EXPECT_TRUE(fs::exists(dir / "runtime" / "Quorvel.lock")) << "the file stays; only its lock marks a running instance";
  ASSERT_TRUE(WaitForLock(false));
  Process next(QUORVEL_EXE, env, dir / "next.out");
  ASSERT_TRUE(WaitForLock(true)) << ReadFile(dir / "next.out");
  EXPECT_FALSE(next.Wait(300ms)) << "the new instance keeps running: " << ReadFile(dir / "next.out");
}

TEST_F(StartupTest, ExitClosesTheOpenBoardWritePipeFirst) {
  const fs::path log = dir / "usb.log";
  env.back() = "LD_LIBRARY_PATH=" SUBSTITUTE_DIR;
  env.push_back("SUBSTITUTE_LOG=" + log.string());
  Process console(PROBE_EXE, env, dir / "probe.out");
  ASSERT_TRUE(console.Wait(30s)) << "the probe presses Escape after one command";
  ASSERT_TRUE(WIFEXITED(console.Status())) << ReadFile(dir / "probe.out");
  EXPECT_EQ(WEXITSTATUS(console.Status()), 0);

  std::vector<std::string> lines;
  std::istringstream in(ReadFile(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "open 0 vid_04d8&pid_ff33 \\MCHP_EP1 dir=0 -> h1");
  EXPECT_EQ(lines[2], "write h1 50 4F 30 31 30 30 0D timeout=100 -> 1");
  EXPECT_EQ(lines[lines.size() - 2], "close h1");
  EXPECT_EQ(lines[lines.size() - 1], "close h2");
}

}  // namespace
