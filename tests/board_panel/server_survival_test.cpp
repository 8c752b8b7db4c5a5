// A board server that survives its clients, and a library that never hangs
// or swaps boards: the headless board, quorvel and hostile sockets, each a
// separate process (or a raw socket of this one).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_panel/headless_board_fixture.h"
#include "support/child_process.h"
#include "platform/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::Finished;
using testing_support::RunToEnd;
using Clock = std::chrono::steady_clock;

std::string Frame(std::uint8_t type, const std::string& payload) {
  const std::uint32_t length = static_cast<std::uint32_t>(payload.size() + 1);
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
  out += static_cast<char>(type);
  return out + payload;
}

std::string U32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

class Survival : public headless_testing::HeadlessBoardTest {
 protected:
  Survival() : HeadlessBoardTest("quorvel-survive") {}
  void SetUp() override {
    HeadlessBoardTest::SetUp();
    socketPath = (runtime / "quorvel-board.sock").string();
  }
  // Starts the headless board, with at most limitFiles open files when given.
  void StartBoard(const std::vector<std::string>& env = {}, const std::string& limitFiles = {}) {
    std::vector<std::string> args;
    if (!limitFiles.empty()) args = {"/bin/sh", "-c", "ulimit -n " + limitFiles + " && exec " PANEL_EXE " --headless"};
    StartBoardProcess(args, env);
    ASSERT_NE(board->Out().find("listening on"), std::string::npos) << board->Err();
  }
  bool BoardAnswers() { return RunToEnd({PANEL_EXE, "state"}, Env()).exitCode == 0; }
  // After a flood the server may still be working through what it was sent
  // (slowly under a sanitizer): it must come back, not necessarily at once.
  bool BoardAnswersAgainWithin(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!BoardAnswers()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }
  int Raw() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const platform::UnixSocketAddress address(socketPath);
    if (connect(fd, address.get(), address.size()) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // What arrives on fd within the time (empty when nothing does).
  static std::string Receive(int fd, int ms) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, ms) <= 0) return {};
    char buffer[256];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  std::string socketPath;
};

TEST_F(Survival, HoldersKilledWhileSamplingNeverBringTheBoardDown) {
  StartBoard();
  for (int kill = 0; kill < 8; ++kill) {
    ChildProcess sampler({QUORVEL_EXE, "--sim", "--format", "csv", "run", "-"}, Env(),
                         "mode adc\nadc 1 --count 0 --interval 0\n");
    // Sampling for a while (0.1 to 0.4 s, as the board is used), then killed mid-send.
    for (int i = 0; i < 4000 && sampler.Out().size() < 200; ++i) {
      if (sampler.Wait(std::chrono::milliseconds(1))) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 40 * kill));
    sampler.Signal(SIGKILL);
    ASSERT_TRUE(sampler.Wait());
    ASSERT_FALSE(board->Wait(std::chrono::milliseconds(0))) << "the board ended after kill " << kill << ":\n"
                                                            << board->Err();
  }
  EXPECT_TRUE(BoardAnswers());
  EXPECT_EQ(Quorvel({"in", "B"}).exitCode, 0) << "the board is free once its holder is gone";
}

TEST_F(Survival, AClientThatNeverReadsIsDroppedAndTheBoardStaysSmall) {
  StartBoard();
  const int fd = Raw();
  ASSERT_GE(fd, 0);
  const std::string hold = Frame(0x01, std::string("\x02\x00", 2)) + Frame(0x02, std::string("\x00", 1) + U32(0)) +
                           Frame(0x02, std::string("\x01", 1) + U32(0));
  ASSERT_EQ(send(fd, hold.data(), hold.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hold.size()));
  // Frames and more frames, never a read: their answers pile up at the board.
  std::string burst;
  for (int i = 0; i < 500; ++i) burst += Frame(0x03, "PI01\r");
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t sent = 0;
  bool dropped = false;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!dropped && sent < 256u * 1024 * 1024 && Clock::now() < deadline) {
    const ssize_t n = send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wait{fd, POLLOUT, 0};
      poll(&wait, 1, 10);
      dropped = (wait.revents & (POLLHUP | POLLERR)) != 0;
    } else {
      dropped = true;
    }
  }
  close(fd);
  EXPECT_TRUE(dropped) << "still connected after " << sent << " bytes";
  EXPECT_LT(sent, 64u * 1024 * 1024) << "dropped long before 64 MB";
  EXPECT_TRUE(BoardAnswersAgainWithin(std::chrono::seconds(30))) << board->Err();
  EXPECT_EQ(Quorvel({"in", "B"}).exitCode, 0);
}

TEST_F(Survival, RunningOutOfDescriptorsTheBoardListensAgainAndSaysSo) {
  StartBoard({}, "24");
  std::vector<int> clients;
  for (int i = 0; i < 40; ++i) {
    const int fd = Raw();
    if (fd >= 0) clients.push_back(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < 400 && board->Err().find("stopped taking connections") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(board->Err().find("stopped taking connections"), std::string::npos) << board->Err();
  // Starved, the server is still the board: its socket stays, and a program
  // waits on it and fails rather than answering from a board of its own.
  EXPECT_TRUE(fs::is_socket(socketPath)) << "the socket file stays while the server lives";
  const auto starved = Quorvel({"in", "B"});
  EXPECT_EQ(starved.exitCode, 3) << "never a board of quorvel's own: " << starved.out;
  for (const int fd : clients) close(fd);
  for (int i = 0; i < 2000 && board->Err().find("quorvel-board: listening again on") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(board->Err().find("quorvel-board: listening again on " + socketPath), std::string::npos) << board->Err();
  const std::string err = board->Err();
  EXPECT_EQ(err.find("stopped taking connections"), err.rfind("stopped taking connections")) << "said once: " << err;
  EXPECT_FALSE(board->Wait(std::chrono::milliseconds(0)));
  const auto r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(Survival, AReadWaitsItsWholeTimeOutEvenWhenHuge) {
  StartBoard();
  const int fd = Raw();
  ASSERT_GE(fd, 0);
  const std::string hold = Frame(0x01, std::string("\x02\x00", 2)) + Frame(0x02, std::string("\x00", 1) + U32(0)) +
                           Frame(0x02, std::string("\x01", 1) + U32(0)) + Frame(0x04, U32(64) + U32(0xFFFFFFFFu));
  ASSERT_EQ(send(fd, hold.data(), hold.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hold.size()));
  std::string got;
  for (int i = 0; i < 3; ++i) got += Receive(fd, 1000);
  const std::string greeted = Frame(0x81, std::string("\x02\x00", 2)) + Frame(0x82, std::string("\x00", 1)) +
                              Frame(0x82, std::string("\x00", 1));
  EXPECT_EQ(got, greeted) << "hello and both opens answered, the read still waiting";
  EXPECT_EQ(RunToEnd({PANEL_EXE, "set", "plug", "off"}, Env()).exitCode, 0);
  EXPECT_EQ(Receive(fd, 10000), Frame(0x84, std::string("\x00", 1))) << "the unplug fails the waiting read";
  close(fd);
}

// A socket where the panel's should be: the library must neither hang on it
// nor quietly take its own board instead.
class Impostor : public Survival {
 protected:
  void Listen(int backlog) {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const platform::UnixSocketAddress address(socketPath);
    ASSERT_EQ(bind(listener, address.get(), address.size()), 0);
    ASSERT_EQ(listen(listener, backlog), 0);
  }
  void TearDown() override {
    stop = true;
    if (answerer.joinable()) answerer.join();
    for (const int fd : held) close(fd);
    if (listener >= 0) close(listener);
    Survival::TearDown();
  }
  int listener = -1;
  std::vector<int> held;
  std::atomic<bool> stop{false};
  std::thread answerer;
};

TEST_F(Impostor, ASocketThatNeverAcceptsIsAnUnpluggedBoardNotAHang) {
  Listen(0);
  held.push_back(Raw());  // the backlog is now full
  const auto start = Clock::now();
  const auto r = Quorvel({"in", "B"});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "bounded by the connect time-out";
  EXPECT_EQ(r.exitCode, 3) << "not the board in-process: " << r.out;
  EXPECT_NE(r.err.find("does not accept connections"), std::string::npos) << r.err;
}

// Ctrl-C while the board is still being opened is an interrupt (130), never
// a pass: a lone `adc --count 0` ends with 0 on Ctrl-C only when it was
// sampling.
TEST_F(Impostor, AnOpenThatFailsAfterCtrlCIsStillAFailure) {
  Listen(8);
  ChildProcess quorvel({QUORVEL_EXE, "--sim", "adc", "0", "--count", "0"}, Env());
  pollfd wait{listener, POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 20000), 1) << "quorvel never connected: " << quorvel.Err();
  const int fd = accept(listener, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  held.push_back(fd);
  // Connected and waiting for a greeting that never comes: the open is under way.
  quorvel.Signal(SIGINT);
  ASSERT_TRUE(quorvel.Wait(std::chrono::seconds(20)));
  EXPECT_EQ(quorvel.ExitCode(), 130) << quorvel.Err();
  EXPECT_NE(quorvel.Err().find("interrupted"), std::string::npos) << quorvel.Err();
  EXPECT_NE(quorvel.Err().find("did not greet back"), std::string::npos) << quorvel.Err();
}

TEST_F(Impostor, ASocketThatAnswersGarbageIsAnUnpluggedBoard) {
  Listen(8);
  answerer = std::thread([this] {
    while (!stop) {
      pollfd wait{listener, POLLIN, 0};
      if (poll(&wait, 1, 20) <= 0) continue;
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      const std::string garbage = "HTTP/1.1 400 Bad Request\r\n\r\n";
      send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
      held.push_back(fd);
    }
  });
  const auto r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_NE(r.err.find("did not greet back"), std::string::npos) << r.err;
}

TEST_F(Survival, AFrozenPanelIsAnUnpluggedBoardNeverTheBoardInProcess) {
  StartBoard({"QUORVEL_SIM_HOLD=B3:0"});
  auto r = Quorvel({"in", "B", "--expect", "FF"});
  EXPECT_EQ(r.exitCode, 1) << "the panel holds B3 low: " << r.out << r.err;
  board->Signal(SIGSTOP);
  r = Quorvel({"in", "B", "--expect", "FF"});
  board->Signal(SIGCONT);
  EXPECT_EQ(r.exitCode, 3) << "a frozen panel is no board, and no other board stands in: " << r.out;
  EXPECT_NE(r.err.find("did not greet back"), std::string::npos) << r.err;
  r = Quorvel({"in", "B", "--expect", "FF"});
  EXPECT_EQ(r.exitCode, 1) << "thawed, it is the board again: " << r.err;
}

TEST_F(Survival, WithoutAnyPanelOrWithAStaleSocketTheBoardInProcessAnswers) {
  EXPECT_EQ(Quorvel({"in", "B"}).exitCode, 0) << "no socket at all";
  // The socket file of a panel that was killed: connections are refused.
  const int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const platform::UnixSocketAddress address(socketPath);
  ASSERT_EQ(bind(stale, address.get(), address.size()), 0);
  close(stale);
  const auto r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
