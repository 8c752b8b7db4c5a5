// Start-up and shutdown of the real executable, as separate processes.
#include <gtest/gtest.h>

#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs the console and the command-line program as child processes and judges them from outside:
// by exit status, captured output, the substitute's log and the file lock that marks a running
// instance. StartupTest gives a test its own folder and an environment list; Process or
// ChildProcess starts a program with such a list, and the test polls for a result up to a time
// limit. Where start order matters, the test first waits for the lock. Process objects are locals
// of the test body, so their children are gone before TearDown deletes the folder.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns one child from spawn to reaping. A child still running when the object goes out of scope is
// killed, so an ASSERT that leaves the test early leaves no console behind.
class Process {
 public:
  // env: "NAME=value" sets, a bare "NAME" removes; argv0 defaults to exe.
  Process(const std::string& exe, const std::vector<std::string>& env, const fs::path& output,
          const std::string& argv0 = {}) {
    std::vector<std::string> environment = testing_support::MergedEnvironment(env);
    // envp holds bare pointers into the strings of environment, so that vector must stay unchanged
    // until the spawn is done. The closing null marks the end of the list.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added: descriptor 1 becomes the file
    // first, then 2 is made a copy of it. The other way round, standard error would go to the
    // parent's standard output.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = argv0.empty() ? exe : argv0;
    char* argv[] = {program.data(), nullptr};
    // exe is the path that is run, with no search of PATH; argv[0] is merely what the child is
    // told about its name. posix_spawn returns an error number rather than setting errno.
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    // A child that was already waited for is left alone, because the system may have given its pid
    // to another process.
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
      // WNOHANG makes this a poll: 0 means still running. The call that sees the end also reaps
      // the child, so true comes once; a later Wait would find no child and return false after its
      // full limit.
      if (waitpid(pid_, &status_, WNOHANG) == pid_) return exited_ = true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  int Status() const { return status_; }
  // Blocks until the child has ended, so use it with a signal that surely ends it. Setting exited_
  // keeps the destructor from signalling the pid again.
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

// A missing file and an empty one both give an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the console says about its single-instance lock: without Qt's own
// note about an unset XDG_RUNTIME_DIR, and without the line about the USB
// library that these tests leave out on purpose.
std::string WithoutQtNotes(const std::string& text) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 can match only at the start of the line, so it is a prefix test; the
    // library's name may stand anywhere in the line.
    if (line.rfind("QStandardPaths:", 0) != 0 && line.find("libmpusbapi.so") == std::string::npos) {
      kept += line + "\n";
    }
  }
  return kept;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing_support::MakeTestFolder("quorvel-startup");
    fs::create_directories(dir / "runtime");
    // replace sets the mode to exactly 0700, whatever the umask left, so the runtime folder is
    // private to its owner.
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // LD_LIBRARY_PATH must stay the last entry: tests swap the library path by assigning to
    // env.back().
    env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
           "LD_LIBRARY_PATH=/nonexistent"};
  }
  void TearDown() override { fs::remove_all(dir); }

  // True while some process holds the single-instance lock.
  bool LockHeld() const { return LockHeldAt(dir / "runtime" / "Quorvel.lock"); }
  // Probes by trying to take the lock without blocking. The file is opened without O_CREAT, so a
  // probe never creates it, and a missing file or a symbolic link counts as not held. If the probe
  // does get the lock, close gives it up again.
  static bool LockHeldAt(const fs::path& lock) {
    const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
  }
  // Polls 1000 times with 10 ms between, so it gives up after about 10 s.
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
  // Without this wait the two processes would race, and the one called second could become the
  // running instance.
  ASSERT_TRUE(WaitForLock(true)) << ReadFile(dir / "first.out");

  Process second(QUORVEL_EXE, env, dir / "second.out");
  ASSERT_TRUE(second.Wait(10s)) << "a second instance must end by itself";
  EXPECT_TRUE(WIFEXITED(second.Status()));
  EXPECT_EQ(WEXITSTATUS(second.Status()), 0);
  EXPECT_EQ(ReadFile(dir / "second.out"), "") << "a second instance shows and says nothing";
  // Signal 0 sends nothing and only checks that the pid exists. An ended child that is not yet
  // reaped would pass too, which is why the Wait below must also report that it still runs.
  EXPECT_EQ(kill(first.Pid(), 0), 0) << "the first instance is unaffected";
  EXPECT_FALSE(first.Wait(100ms));
}

TEST_F(StartupTest, StartAfterAKilledInstanceRunsNormally) {
  {
    Process killed(QUORVEL_EXE, env, dir / "killed.out");
    ASSERT_TRUE(WaitForLock(true));
    // SIGKILL gives the console no chance to clean up; the system drops the lock when the
    // process's descriptors are closed.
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
  // Replace the last entry before appending the log entry; after push_back, env.back() would be
  // the log path.
  env.back() = "LD_LIBRARY_PATH=" SUBSTITUTE_DIR;
  env.push_back("SUBSTITUTE_LOG=" + log.string());
  Process console(PROBE_EXE, env, dir / "probe.out");
  ASSERT_TRUE(console.Wait(30s)) << "the probe presses Escape after one command";
  ASSERT_TRUE(WIFEXITED(console.Status())) << ReadFile(dir / "probe.out");
  EXPECT_EQ(WEXITSTATUS(console.Status()), 0);

  std::vector<std::string> lines;
  std::istringstream in(ReadFile(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The checks below read indexes 0 and 2 and the last two lines; with five lines these are 0, 2,
  // 3 and 4, so no line serves twice.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "open 0 vid_04d8&pid_ff33 \\MCHP_EP1 dir=0 -> h1");
  EXPECT_EQ(lines[2], "write h1 50 4F 30 31 30 30 0D timeout=100 -> 1");
  // h1 was opened with dir=0, the write direction, so the write pipe must be closed before h2.
  EXPECT_EQ(lines[lines.size() - 2], "close h1");
  EXPECT_EQ(lines[lines.size() - 1], "close h2");
}

// The single-instance guard when the usual folders are unsafe: it moves to a
// safe folder and never switches off silently.
struct UnsafeLockCase {
  // One way of spoiling a lock folder, and the place where the lock must then turn up. The name
  // becomes part of the test's name.
  const char* name;
  bool withRuntimeDir;                         // XDG_RUNTIME_DIR set (else unset)
  std::function<void(const fs::path&)> plant;  // what another user left behind
  const char* expectedLock;                    // relative to the test folder
};

class UnsafeLockFolderTest : public StartupTest, public ::testing::WithParamInterface<UnsafeLockCase> {
 protected:
  std::vector<std::string> Env(bool withRuntimeDir) const {
    // TMPDIR and HOME point into the test folder, so the fallback places land there too. The bare
    // XDG_CACHE_HOME removes the variable, which leaves the cache at home/.cache, as kHomeLock
    // expects.
    return {"QT_QPA_PLATFORM=offscreen",
            withRuntimeDir ? "XDG_RUNTIME_DIR=" + (dir / "runtime").string() : "XDG_RUNTIME_DIR",
            "TMPDIR=" + (dir / "tmp").string(),
            "HOME=" + (dir / "home").string(),
            "XDG_CACHE_HOME",
            "LD_LIBRARY_PATH=/nonexistent"};
  }
  // For user id 1000 this is tmp/quorvel-1000 below the test folder; the Plant functions build the
  // same name.
  std::string TmpFolder() const { return (dir / "tmp" / ("quorvel-" + std::to_string(geteuid()))).string(); }
};

TEST_P(UnsafeLockFolderTest, ThreeSimultaneousStartsLeaveOneConsole) {
  const UnsafeLockCase& c = GetParam();
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "attacker");
  // Planting needs the folders made above and must be done before the first console starts and
  // looks for a place.
  c.plant(dir);

  std::vector<std::unique_ptr<Process>> consoles;
  for (int i = 0; i < 3; ++i) {
    consoles.push_back(std::make_unique<Process>(QUORVEL_EXE, Env(c.withRuntimeDir),
                                                 dir / ("console" + std::to_string(i) + ".out")));
  }
  const fs::path lock = dir / c.expectedLock;
  bool held = false;
  // Polls the lock the case expects, not the usual one in the runtime folder, for about 10 s.
  for (int i = 0; i < 1000 && !held; ++i) {
    held = LockHeldAt(lock);
    if (!held) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(held) << "no console holds " << lock << ": " << ReadFile(dir / "console0.out");
  std::vector<bool> ended(3, false);
  // Stops as soon as two have ended. A round waits at most 3 x 10 ms, so 1000 rounds take about 30
  // s.
  for (int round = 0; round < 1000 && std::count(ended.begin(), ended.end(), true) < 2; ++round) {
    // Once a console has ended it must stay marked and not be waited for again, since Wait reports
    // the end a single time.
    for (int i = 0; i < 3; ++i) ended[i] = ended[i] || consoles[i]->Wait(10ms);
  }
  EXPECT_EQ(std::count(ended.begin(), ended.end(), true), 2) << "exactly one console keeps running";
  // If all three have ended, find returns the end and survivor is 3, which is no valid index into
  // consoles.
  const auto survivor = std::find(ended.begin(), ended.end(), false) - ended.begin();
  if (survivor < 3) {
    EXPECT_FALSE(consoles[survivor]->Wait(300ms)) << "and it goes on running";
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WithoutQtNotes(ReadFile(dir / ("console" + std::to_string(i) + ".out"))), "")
        << "a safe fallback needs no word";
  }
  EXPECT_TRUE(fs::is_empty(dir / "attacker")) << "nothing is created in another user's folder";
  // The planted link points to a file that does not exist, so creating the lock through it would
  // make this file appear.
  EXPECT_FALSE(fs::exists(dir / "victim")) << "no link is followed";
}

// Whatever is created through this link ends up in the folder that the test later checks for
// emptiness.
void PlantSymlinkedTmpFolder(const fs::path& dir) {
  fs::create_directory_symlink(dir / "attacker", dir / "tmp" / ("quorvel-" + std::to_string(geteuid())));
}
// The mode is set in a separate step because the umask would take bits away from a newly created
// folder.
void PlantWorldWritableTmpFolder(const fs::path& dir) {
  const fs::path folder = dir / "tmp" / ("quorvel-" + std::to_string(geteuid()));
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
}
void PlantLockLinkInRuntime(const fs::path& dir) {
  fs::create_symlink(dir / "victim", dir / "runtime" / "Quorvel.lock");
}
// A folder cannot be opened for writing as a lock file, so the guard has to go elsewhere although
// the runtime folder itself is private.
void PlantLockFolderInRuntime(const fs::path& dir) { fs::create_directory(dir / "runtime" / "Quorvel.lock"); }

// The cases below keep bare c_str() pointers into these strings, so they must live as long as the
// tests run.
const std::string kHomeLock = "home/.cache/quorvel/Quorvel.lock";
const std::string kTmpLock = "tmp/quorvel-" + std::to_string(geteuid()) + "/Quorvel.lock";

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeLockFolderTest,
    ::testing::Values(UnsafeLockCase{"TmpFolderIsALink", false, PlantSymlinkedTmpFolder, kHomeLock.c_str()},
                      UnsafeLockCase{"TmpFolderIsWorldWritable", false, PlantWorldWritableTmpFolder,
                                     kHomeLock.c_str()},
                      UnsafeLockCase{"LockFileIsALink", true, PlantLockLinkInRuntime, kTmpLock.c_str()},
                      UnsafeLockCase{"LockFileIsAFolder", true, PlantLockFolderInRuntime, kTmpLock.c_str()}),
    [](const ::testing::TestParamInfo<UnsafeLockCase>& info) { return std::string(info.param.name); });

// A plain TEST_F on the parameterized fixture runs once, outside the cases, and must not call
// GetParam.
TEST_F(UnsafeLockFolderTest, TmpFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "home");
  const std::string folder = TmpFolder();
  fs::create_directory(folder);
  // The mode is made private first, so the owner is the only thing left to refuse the folder for.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  Process console(QUORVEL_EXE, Env(false), dir / "console.out");
  // The loop only waits, up to about 10 s; the check after it decides.
  for (int i = 0; i < 1000 && !LockHeldAt(dir / kHomeLock); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(LockHeldAt(dir / kHomeLock)) << ReadFile(dir / "console.out");
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(UnsafeLockFolderTest, NoSafePlaceRunsUnguardedAndSaysWhyInOneLine) {
  fs::create_directories(dir / "tmp");
  // .cache must be a real folder, so that the link planted below replaces just its quorvel entry.
  fs::create_directories(dir / "home/.cache");
  fs::create_directories(dir / "attacker");
  PlantSymlinkedTmpFolder(dir);
  fs::create_directory_symlink(dir / "attacker", dir / "home/.cache/quorvel");
  // Started through a link with another argv[0]: the name is the executable's own.
  fs::create_symlink(QUORVEL_EXE, dir / "other");
  Process console((dir / "other").string(), Env(false), dir / "console.out", "renamed");
  EXPECT_FALSE(console.Wait(1500ms)) << "the console runs without its guard: " << ReadFile(dir / "console.out");
  const std::string out = WithoutQtNotes(ReadFile(dir / "console.out"));
  EXPECT_EQ(out.rfind("QuorvelTest: no safe folder for the single-instance lock (", 0), 0u) << out;
  EXPECT_NE(out.find(TmpFolder() + ": is a symbolic link"), std::string::npos) << out;
  EXPECT_NE(out.find((dir / "home/.cache/quorvel").string() + ": is a symbolic link"), std::string::npos) << out;
  // Both reasons must share one line. WithoutQtNotes ends each kept line with a newline, so
  // counting newlines counts lines.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_TRUE(fs::is_empty(dir / "attacker"));
}

// A library path the loader will not use is said once on standard error, by
// the console and by quorvel alike: a relative entry is skipped by design.
struct LibraryPathCase {
  const char* name;
  // The program followed by its arguments; the words are put in single quotes for the shell, so
  // they must not contain one.
  std::vector<std::string> command;
};

class LibraryPathTest : public StartupTest, public ::testing::WithParamInterface<LibraryPathCase> {};

TEST_P(LibraryPathTest, ARelativeEntryIsSaidToBeIgnored) {
  // Run from the build folder, where the relative entry names a real library.
  ASSERT_TRUE(fs::exists(fs::path(BUILD_DIR) / "board_sim" / "libmpusbapi.so"));
  // exec replaces the shell with the program, so signals and the exit code belong to the program
  // and not to sh.
  std::string command = "cd '" BUILD_DIR "' && exec";
  for (const auto& word : GetParam().command) command += " '" + word + "'";
  env.back() = "LD_LIBRARY_PATH=board_sim";
  testing_support::ChildProcess program({"/bin/sh", "-c", command}, env);
  const std::string said = "relative entries of LD_LIBRARY_PATH are ignored (\"board_sim\")";
  // The console stays open after the message while the command-line program ends by itself, so
  // either the text or the end stops the loop, at the latest after about 30 s.
  for (int i = 0; i < 3000 && program.Err().find(said) == std::string::npos; ++i) {
    if (program.Wait(10ms)) break;
  }
  const std::string err = program.Err();
  EXPECT_NE(err.find("libmpusbapi.so: not found"), std::string::npos) << err;
  ASSERT_NE(err.find(said), std::string::npos) << err;
  // The first and the last match are at the same position only if the text occurs once.
  EXPECT_EQ(err.find(said), err.rfind(said)) << "once: " << err;
  EXPECT_NE(err.find("absolute path"), std::string::npos) << "and what to do: " << err;
  program.Signal(SIGTERM);  // the console stays open, as without any library
  ASSERT_TRUE(program.Wait(60s));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LibraryPathTest,
    ::testing::Values(LibraryPathCase{"Console", {QUORVEL_EXE}}, LibraryPathCase{"Quorvel", {CLI_EXE, "in", "B"}}),
    [](const ::testing::TestParamInfo<LibraryPathCase>& info) { return std::string(info.param.name); });

TEST_F(LibraryPathTest, QuorvelEndsAsForAMissingLibrary) {
  env.back() = "LD_LIBRARY_PATH=board_sim";
  testing_support::ChildProcess program({"/bin/sh", "-c", "cd '" BUILD_DIR "' && exec '" CLI_EXE "' in B"}, env);
  ASSERT_TRUE(program.Wait(60s));
  const std::string err = program.Err();
  EXPECT_EQ(program.ExitCode(), 3) << err;
  // The missing library and the ignored entry have to be told in a single line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
