// The board a program uses is the board the user runs, and a change it
// cannot keep is a failure: board servers (quorvel-board --headless),
// quorvel and quorvel-board's commands as separate processes in a runtime
// folder of the test's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_panel/headless_board_fixture.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using Clock = std::chrono::steady_clock;

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// True once the process waits in poll() (the library waiting on a server).
bool WaitsInPoll(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// How many of the process's threads wait in poll().
int ThreadsInPoll(pid_t pid) {
  int waiting = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    in >> number;
#ifdef SYS_poll
    if (number == SYS_poll) ++waiting;
#endif
    if (number == SYS_ppoll) ++waiting;
  }
  return waiting;
}

class Hosting : public headless_testing::HeadlessBoardTest {
 protected:
  Hosting() : HeadlessBoardTest("quorvel-hosting") {}
  void SetUp() override {
    HeadlessBoardTest::SetUp();
    socketPath = runtime / "quorvel-board.sock";
    statePath = runtime / "quorvel-board-0.state";
  }
  void StartServer(const std::vector<std::string>& env = {}) {
    StartBoardProcess({}, env);
    ASSERT_NE(board->Out().find("listening on"), std::string::npos) << board->Err();
  }
  void EndServer() {
    board->Signal(SIGTERM);
    ASSERT_TRUE(board->Wait(std::chrono::seconds(20)));
    board.reset();
  }
  std::string ServerState() { return Board({"state"}).out; }

  fs::path socketPath, statePath;
};

TEST_F(Hosting, TwoServersStartedAtOnceOneIsRefusedAndTheOtherStaysReachable) {
  for (int round = 0; round < 8; ++round) {
    std::vector<std::unique_ptr<ChildProcess>> servers;
    for (int i = 0; i < 2; ++i) servers.push_back(std::make_unique<ChildProcess>(
                                    std::vector<std::string>{PANEL_EXE, "--headless"}, Env()));
    int listening = -1, refused = 0;
    for (int i = 0; i < 2; ++i) {
      servers[i]->AwaitFirstLine();
      if (servers[i]->Out().find("listening on") != std::string::npos) {
        listening = i;
        continue;
      }
      ASSERT_TRUE(servers[i]->Wait(std::chrono::seconds(20)));
      EXPECT_EQ(servers[i]->ExitCode(), 1);
      EXPECT_NE(servers[i]->Err().find("another board server runs"), std::string::npos) << servers[i]->Err();
      ++refused;
    }
    ASSERT_EQ(refused, 1) << "round " << round;
    ASSERT_GE(listening, 0);
    // The refused one removed nothing: the survivor is the board.
    EXPECT_TRUE(fs::is_socket(socketPath));
    EXPECT_EQ(Quorvel({"mode", "adc"}).exitCode, 0);
    EXPECT_NE(ServerState().find("mode: ADC"), std::string::npos);
    EXPECT_EQ(Quorvel({"mode", "pio"}).exitCode, 0);
    servers[listening]->Signal(SIGTERM);
    ASSERT_TRUE(servers[listening]->Wait(std::chrono::seconds(20)));
  }
}

TEST_F(Hosting, AServerHostsTheKeptBoardAndKeepsItsChanges) {
  ASSERT_EQ(Quorvel({"mode", "adc"}).exitCode, 0) << "the board in-process";
  StartServer();
  EXPECT_NE(ServerState().find("mode: ADC"), std::string::npos) << "the server starts from the kept board";
  ASSERT_EQ(Quorvel({"mode", "pio"}).exitCode, 0);
  EndServer();
  // Port A reads only in PIO mode, A/D only in ADC mode.
  EXPECT_EQ(Quorvel({"in", "A"}).exitCode, 0) << "the server's change is kept";
  EXPECT_EQ(Quorvel({"adc", "0"}).exitCode, 5);
}

TEST_F(Hosting, ADeletedSocketFileNeverSwapsBoards) {
  StartServer();
  ASSERT_EQ(Board({"set", "fault", "error:03:every"}).exitCode, 0);
  ASSERT_EQ(Quorvel({"in", "B"}).exitCode, 5) << "the server's board answers ER03";
  fs::remove(socketPath);
  // Still the server's board, never one of quorvel's own (which would say ok).
  auto r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  for (int i = 0; i < 400 && !fs::is_socket(socketPath); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::is_socket(socketPath)) << "the server makes its socket file again";
  EXPECT_NE(board->Err().find("was deleted; listening on it again"), std::string::npos) << board->Err();
  r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 5) << r.err;
}

TEST_F(Hosting, ALiveServerThatCannotBeReachedIsAFailureNeverABoardOfItsOwn) {
  StartServer();
  ASSERT_EQ(Quorvel({"mode", "adc"}).exitCode, 0);
  const std::string kept = FileText(statePath);
  board->Signal(SIGSTOP);
  fs::remove(socketPath);
  const auto r = Quorvel({"mode", "pio"});
  const auto cycle = Board({"--power-cycle"});
  board->Signal(SIGCONT);
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_NE(r.err.find("did not greet back"), std::string::npos) << r.err;
  EXPECT_EQ(cycle.exitCode, 3) << cycle.out;
  EXPECT_EQ(cycle.out, "");
  EXPECT_NE(cycle.err.find("nothing was power-cycled"), std::string::npos) << cycle.err;
  EXPECT_EQ(FileText(statePath), kept) << "nothing rewrote the kept state beside the live server";
  EXPECT_NE(ServerState().find("mode: ADC"), std::string::npos);
}

TEST_F(Hosting, PowerCycleGoesThroughTheLiveServer) {
  StartServer();
  ASSERT_EQ(Quorvel({"mode", "stn"}).exitCode, 0);
  const auto cycle = Board({"--power-cycle"});
  EXPECT_EQ(cycle.exitCode, 0) << cycle.err;
  EXPECT_NE(ServerState().find("mode: PIO"), std::string::npos);
  EndServer();
  EXPECT_EQ(Quorvel({"in", "A"}).exitCode, 0) << "the power-on state is kept";
}

TEST_F(Hosting, AServerCannotStartBesideAProgramThatHoldsTheBoard) {
  ASSERT_EQ(Quorvel({"mode", "adc"}).exitCode, 0);
  ChildProcess sampling({QUORVEL_EXE, "--sim", "adc", "0", "--count", "0", "--interval", "50"}, Env());
  ASSERT_TRUE(sampling.AwaitFirstLine()) << sampling.Err();
  const auto server = testing_support::RunToEnd({PANEL_EXE, "--headless"}, Env());
  EXPECT_EQ(server.exitCode, 1);
  EXPECT_NE(server.err.find("held by another program"), std::string::npos) << server.err;
  sampling.Signal(SIGINT);
  ASSERT_TRUE(sampling.Wait(std::chrono::seconds(20)));
}

// Deleting every file of the board while a program holds it: no second
// program takes the board, and the kept state is written back at the end.
TEST_F(Hosting, DeletingTheBoardsFilesNeitherFreesTheBoardNorLosesItsState) {
  ASSERT_EQ(Quorvel({"mode", "adc"}).exitCode, 0);
  ChildProcess sampling({QUORVEL_EXE, "--sim", "adc", "0", "--count", "0", "--interval", "50"}, Env());
  ASSERT_TRUE(sampling.AwaitFirstLine()) << sampling.Err();
  for (const auto& entry : fs::directory_iterator(runtime)) fs::remove(entry.path());
  const auto second = Quorvel({"mode", "pio"});
  EXPECT_EQ(second.exitCode, 3) << second.out;
  EXPECT_NE(second.err.find("held by another program"), std::string::npos) << second.err;
  sampling.Signal(SIGINT);
  ASSERT_TRUE(sampling.Wait(std::chrono::seconds(20)));
  EXPECT_EQ(sampling.ExitCode(), 0) << sampling.Err();
  EXPECT_TRUE(fs::exists(statePath)) << "written back when the program let go";
  EXPECT_EQ(Quorvel({"adc", "0"}).exitCode, 0) << "still in ADC mode";
}

// Opening a board on a server frozen before the open: the open is given the
// reply time-out (--timeout), not a wait of its own, and is then a board that
// cannot be opened (exit 3). A loaded machine can stall one start of the
// tool, so the best of three tries is judged, less what starting, connecting
// and ending cost (an open given 1 ms).
TEST_F(Hosting, AnOpenOnAFrozenServerIsHeldToTheTimeOutWithinTwoPerCent) {
  StartServer();
  board->Signal(SIGSTOP);
  const auto timed = [&](long timeout, testing_support::Finished& finished) {
    const auto start = Clock::now();
    finished = Quorvel({"--timeout", std::to_string(timeout), "in", "B"});
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  };
  for (const long timeout : {100L, 1000L, 3000L}) {
    long best = std::numeric_limits<long>::max();
    std::string tries;
    for (int attempt = 0; attempt < 3 && best > timeout * 102 / 100; ++attempt) {
      testing_support::Finished reference{}, open{};
      const long overhead = timed(1, reference);
      ASSERT_EQ(reference.exitCode, 3) << reference.err;
      EXPECT_LT(overhead, 1000) << "an open given 1 ms was given a wait of its own";
      const long took = timed(timeout, open);
      EXPECT_EQ(open.exitCode, 3) << open.out << open.err;
      EXPECT_NE(open.err.find("did not greet back"), std::string::npos) << open.err;
      EXPECT_GE(took, timeout) << "the open waited its whole time-out";
      best = std::min(best, took - overhead);
      tries += " took " + std::to_string(took) + " ms, starting and ending " + std::to_string(overhead) + " ms;";
      RecordProperty("open_took_ms_" + std::to_string(timeout), static_cast<int>(took));
    }
    EXPECT_LE(best, timeout * 102 / 100) << timeout << ":" << tries;
  }
  board->Signal(SIGCONT);
  EXPECT_EQ(Quorvel({"in", "B"}).exitCode, 0) << "the server answers again once thawed";
}

// Waiting for a frozen server ends on Ctrl-C or SIGTERM, not on its time-out.
TEST_F(Hosting, ASignalEndsTheWaitForAFrozenServer) {
  StartServer();
  for (const int signal : {SIGINT, SIGTERM}) {
    board->Signal(SIGSTOP);
    ChildProcess quorvel({QUORVEL_EXE, "--sim", "in", "B"}, Env());
    bool waiting = false;
    for (int i = 0; i < 2000 && !(waiting = WaitsInPoll(quorvel.Pid())); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(waiting) << "quorvel never waited on the server";
    const auto signalled = Clock::now();
    quorvel.Signal(signal);
    ASSERT_TRUE(quorvel.Wait(std::chrono::seconds(20)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    board->Signal(SIGCONT);
    // The server's greeting is awaited for the reply time-out (3 s by default); ending well before is the
    // signal's doing.
    EXPECT_LT(took.count(), 1000) << "signal " << signal;
    // Like any interrupt: 130 or 143.
    EXPECT_EQ(quorvel.ExitCode(), 128 + signal) << quorvel.Err();
    EXPECT_NE(quorvel.Err().find("interrupted"), std::string::npos) << quorvel.Err();
  }
}

// A rack drives each board on a thread of its own, while the signal lands on
// the thread that waits for them: every board's wait on its frozen server
// ends all the same.
TEST_F(Hosting, ASignalEndsTheWaitOfEveryBoardOfARackOnFrozenServers) {
  const std::vector<std::string> rack{"QUORVEL_SIM_BOARDS=2"};
  StartServer(rack);
  ChildProcess second({PANEL_EXE, "--headless", "--instance", "1"}, Env(rack));
  second.AwaitFirstLine();
  ASSERT_NE(second.Out().find("listening on"), std::string::npos) << second.Err();
  for (const int signal : {SIGINT, SIGTERM}) {
    board->Signal(SIGSTOP);
    second.Signal(SIGSTOP);
    ChildProcess quorvel({QUORVEL_EXE, "--sim", "--board", "0,1", "in", "B"}, Env(rack));
    int waiting = 0;
    for (int i = 0; i < 2000 && (waiting = ThreadsInPoll(quorvel.Pid())) < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(waiting, 2) << "quorvel's boards never both waited on their servers";
    const auto signalled = Clock::now();
    quorvel.Signal(signal);
    ASSERT_TRUE(quorvel.Wait(std::chrono::seconds(20)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    board->Signal(SIGCONT);
    second.Signal(SIGCONT);
    // Each server's greeting is awaited for the reply time-out (3 s by default); ending well before is the
    // signal's doing.
    EXPECT_LT(took.count(), 1000) << "signal " << signal;
    // An open cut short is the interrupt (130, 143), as with one board.
    EXPECT_EQ(quorvel.ExitCode(), 128 + signal) << quorvel.Err();
    for (const int board : {0, 1}) {
      const std::string said = "quorvel: sim-" + std::to_string(board) + ": interrupted while waiting for board " +
                               std::to_string(board) + " to open: ";
      const auto at = quorvel.Err().find(said);
      ASSERT_NE(at, std::string::npos) << quorvel.Err();
      const std::string line = quorvel.Err().substr(at, quorvel.Err().find('\n', at) - at);
      EXPECT_NE(line.find("before the wait was interrupted"), std::string::npos) << line;
    }
  }
  second.Signal(SIGTERM);
  EXPECT_TRUE(second.Wait(std::chrono::seconds(20)));
}

// The runtime folder full: a change the board cannot keep is a failure,
// said once, and the next program reads the board as it was kept.
class FullFolder : public Hosting {
 protected:
  void SetUp() override {
    Hosting::SetUp();
    // A 16 KiB file system of its own where the system lets us mount one;
    // otherwise the save is blocked by a directory where it writes.
    mounted = mount("tmpfs", runtime.c_str(), "tmpfs", 0, "size=16k,mode=0700") == 0;
  }
  void TearDown() override {
    if (mounted) umount(runtime.c_str());
    Hosting::TearDown();
  }
  void Fill() {
    if (!mounted) {
      fs::create_directory(runtime / "quorvel-board-0.state.new");
      return;
    }
    std::ofstream filler(runtime / "filler", std::ios::binary);
    const std::string block(1024, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()).flush(); ++i) {
    }
  }
  void Unfill() {
    fs::remove(runtime / "filler");
    fs::remove(runtime / "quorvel-board-0.state.new");
  }
  bool mounted = false;
};

TEST_F(FullFolder, AChangeThatCannotBeKeptFailsOnceAndIsNotMade) {
  ASSERT_EQ(Quorvel({"in", "B"}).exitCode, 0);
  ASSERT_TRUE(fs::exists(statePath));
  Fill();
  const auto r = Quorvel({"mode", "adc"});
  Unfill();
  EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
  EXPECT_EQ(r.out.find("ok"), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.err, "not kept"), 1u) << r.err;
  // The board is the kept one: still in PIO mode.
  const auto next = Quorvel({"in", "A"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(Quorvel({"adc", "0"}).exitCode, 5);
}

}  // namespace
