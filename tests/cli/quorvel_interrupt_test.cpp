// quorvel interrupted: real signals sent to the built program running on the
// simulated board. An interrupted run is never a pass, says where it
// stopped, keeps its printed lines whole and leaves the board safe.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/quorvel_fixture.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

using quorvel_testing::Lines;

class QuorvelInterrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing_support::MakeTestFolder("quorvel-interrupt");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<std::string> Argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{QUORVEL_EXE, "--sim", "--trace", Trace().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  fs::path Trace() const { return dir / "usb.trace"; }
  std::vector<std::string> Writes() const { return quorvel_testing::TracedWrites(Trace()); }
  // Waits until `enough` says so or the program ends.
  template <class Predicate>
  void AwaitWhile(ChildProcess& process, Predicate enough) {
    for (int i = 0; i < 3000 && !enough(); ++i) {
      if (process.Wait(std::chrono::milliseconds(10))) return;
    }
  }
  fs::path Script(const std::string& text) {
    const fs::path path = dir / "many.txt";
    std::ofstream(path) << text;
    return path;
  }

  fs::path dir;
};

TEST_F(QuorvelInterrupt, AnInterruptedScriptExits130Or143AndSaysWhichLine) {
  std::string text = "mode pio\n";
  for (int i = 0; i < 400; ++i) text += "in B\n";
  const fs::path script = Script(text);
  for (const int signal : {SIGINT, SIGTERM}) {
    ChildProcess quorvel(Argv({"run", script.string()}), {"LC_ALL=C.UTF-8", "QUORVEL_SIM_REPLY_DELAY_MS=5"});
    AwaitWhile(quorvel, [&] { return Lines(quorvel.Out()).size() >= 5; });
    quorvel.Signal(signal);
    ASSERT_TRUE(quorvel.Wait());
    EXPECT_EQ(quorvel.ExitCode(), 128 + signal) << quorvel.Err();
    const std::string out = quorvel.Out();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n') << "whole lines only";
    const auto rows = Lines(out);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "mode pio: ok");
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], "in B: FF");
    // The step under way when the signal came is the one after the last
    // printed.
    const std::regex said("quorvel: interrupted at line " + std::to_string(rows.size() + 1) + " of " +
                          script.string() + "( while waiting for the reply to PI01)?\n");
    EXPECT_TRUE(std::regex_match(quorvel.Err(), said)) << quorvel.Err() << " after " << rows.size() << " rows";
  }
}

// A reply waited for under a long time-out: the interrupt is seen at once,
// not when the time-out runs out.
TEST_F(QuorvelInterrupt, WaitingForAReplyEndsAtTheInterrupt) {
  ChildProcess quorvel(Argv({"--timeout", "600000", "in", "B"}), {"LC_ALL=C.UTF-8", "QUORVEL_SIM_SILENT=1"});
  AwaitWhile(quorvel, [&] { return !Writes().empty(); });
  quorvel.Signal(SIGINT);
  ASSERT_TRUE(quorvel.Wait(std::chrono::seconds(60))) << "still waiting out the reply";
  EXPECT_EQ(quorvel.ExitCode(), 130);
  EXPECT_EQ(quorvel.Err(), "quorvel: interrupted while waiting for the reply to PI01\n");
}

// The self-test drives B and C as outputs; however it ends while the board
// answers, both are inputs again with their latches cleared.
TEST_F(QuorvelInterrupt, AnInterruptedSelfTestPutsBAndCBackToInputs) {
  ChildProcess quorvel(Argv({"selftest"}), {"LC_ALL=C.UTF-8", "QUORVEL_SIM_REPLY_DELAY_MS=20"});
  AwaitWhile(quorvel, [&] { return Writes().size() >= 8; });
  quorvel.Signal(SIGTERM);
  ASSERT_TRUE(quorvel.Wait());
  EXPECT_EQ(quorvel.ExitCode(), 143) << quorvel.Err();
  EXPECT_EQ(quorvel.Err(), "quorvel: interrupted during the self-test\n");
  const auto writes = Writes();
  ASSERT_GE(writes.size(), 12u) << "interrupted before the end";
  const char* restored[] = {"50 44 30 31 46 46 0D", "50 44 30 32 46 46 0D", "50 4F 30 31 30 30 0D",
                            "50 4F 30 32 30 30 0D"};  // PD01FF PD02FF PO0100 PO0200
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(writes[writes.size() - 4 + static_cast<std::size_t>(i)].find(restored[i]), std::string::npos)
        << writes[writes.size() - 4 + static_cast<std::size_t>(i)];
  }
}

// `adc --count 0 | head -3`: the reader going away ends the sampling
// without a word.
TEST_F(QuorvelInterrupt, EndlessSamplingIntoAPipeThatClosesEndsQuietly) {
  const fs::path err = dir / "err";
  const fs::path pipeline = dir / "pipeline.sh";
  std::ofstream(pipeline) << "printf 'mode adc\\nadc 1 --count 0\\n' | LC_ALL=C.UTF-8 '" << QUORVEL_EXE
                          << "' --sim run - 2>'" << err.string() << "' | head -3\necho \"status ${PIPESTATUS[1]}\"\n";
  FILE* pipe = popen(("bash '" + pipeline.string() + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(out.substr(0, 35), "mode adc: ok\nadc 1: 146\nadc 1: 146\n") << out;
  const std::string status = out.substr(out.rfind("status "));
  EXPECT_TRUE(status == "status 141\n" || status == "status 0\n") << status;
  std::ifstream messages(err);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(messages), {}), "");
}

}  // namespace
