// quorvel through a headless board server: an error the board answered a
// frame sent without waiting with fails the run, a time-out is held as a
// deadline, and a wait for a board ends at once on a signal.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "board_panel/headless_board_fixture.h"
#include "support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;
using testing_support::Finished;

class QuorvelInStep : public headless_testing::HeadlessBoardTest {
 protected:
  QuorvelInStep() : HeadlessBoardTest("quorvel-in-step") {}
  void SetUp() override {
    HeadlessBoardTest::SetUp();
    StartBoardProcess({});
  }
  void Set(const std::vector<std::string>& args) {
    std::vector<std::string> command{"set"};
    command.insert(command.end(), args.begin(), args.end());
    const Finished set = Board(command);
    ASSERT_EQ(set.exitCode, 0) << set.err;
  }
  std::string LatchB() {
    const Finished state = Board({"state"});
    const auto at = state.out.find("port B: direction ");
    return at == std::string::npos ? state.out : state.out.substr(at, 32);
  }
  Finished QuorvelWithInput(std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), {QUORVEL_EXE, "--sim"});
    return testing_support::RunToEnd(args, Env(), input);
  }
  long MillisecondsOf(const std::vector<std::string>& args, Finished& result) {
    const auto start = Clock::now();
    result = Quorvel(args);
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }
  std::size_t TracedOpens(const std::filesystem::path& trace) {
    std::ifstream in(trace);
    std::size_t opens = 0;
    for (std::string line; std::getline(in, line);) opens += line.find(" open ") != std::string::npos;
    return opens;
  }
};

// The board refuses a frame nobody waited for: that is a failure naming the
// frame, at the end of a run as before the next frame; a board in no-reply
// mode that answers nothing is a pass.
TEST_F(QuorvelInStep, AnErrorLeftBehindByAFrameSentWithoutWaitingFailsTheRun) {
  Set({"fault", "error:03"});
  const Finished alone = Quorvel({"--no-reply", "out", "B", "11"});
  EXPECT_EQ(alone.exitCode, 5) << alone.err;
  EXPECT_EQ(alone.err,
            "quorvel: out B: the board answered ER03: a field is malformed or out of range (to PO0111, sent without waiting for its "
            "reply)\n");
  EXPECT_EQ(alone.out, "");
  EXPECT_NE(LatchB().find("latch 00"), std::string::npos) << LatchB();

  Set({"fault", "error:03"});
  const Finished script = QuorvelWithInput({"--no-reply", "run", "-"}, "out B 11\ndir C 0F\nin A\n");
  EXPECT_EQ(script.exitCode, 5) << script.err;
  EXPECT_NE(script.err.find("ER03"), std::string::npos) << script.err;
  EXPECT_NE(script.err.find("(to PO0111, sent without waiting for its reply)"), std::string::npos) << script.err;
  EXPECT_EQ(script.out.find("in A"), std::string::npos) << "stopped at the failure:\n" << script.out;

  Set({"fault", "none"});
  const Finished quiet = QuorvelWithInput({"--no-reply", "run", "-"}, "mode pio\nout B 11\n");
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "mode pio: ok\nout B: 11\n");
  EXPECT_NE(LatchB().find("latch 11"), std::string::npos) << LatchB();
}

// A board that never answers, reached through the server, where every read
// costs a little more than its own wait: the time-out is the one given.
TEST_F(QuorvelInStep, ATimeOutThroughTheServerIsHeldWithinTwoPerCent) {
  Set({"fault", "no-reply"});
  // A loaded machine (or a sanitizer) can stall one start of the tool, so the
  // best of three tries is judged: a time-out that is really stretched (each
  // read a little longer than its own wait, adding up) is over in all three.
  long best = std::numeric_limits<long>::max();
  std::string tries;
  for (int attempt = 0; attempt < 3 && best > 5100; ++attempt) {
    Finished reference{}, timed{};
    // What starting, connecting and ending cost, around a wait of 1 ms.
    const long overhead = MillisecondsOf({"--timeout", "1", "in", "B"}, reference);
    ASSERT_EQ(reference.exitCode, 4) << reference.err;
    const long took = MillisecondsOf({"--timeout", "5000", "in", "B"}, timed);
    EXPECT_EQ(timed.exitCode, 4) << timed.err;
    EXPECT_EQ(timed.err, "quorvel: in B: no reply within 5 s\n");
    EXPECT_GE(took, 5000);
    best = std::min(best, took - overhead);
    tries += " took " + std::to_string(took) + " ms, starting and ending " + std::to_string(overhead) + " ms;";
    RecordProperty("took_ms", static_cast<int>(took));
    RecordProperty("overhead_ms", static_cast<int>(overhead));
  }
  EXPECT_LE(best, 5100) << tries;
}

// --wait on an unplugged board: SIGINT or SIGTERM in the pause between two
// tries ends it at once, saying what it waited for.
TEST_F(QuorvelInStep, AWaitForABoardEndsAtOnceOnASignal) {
  Set({"plug", "off"});
  for (const int signal : {SIGINT, SIGTERM}) {
    const auto trace = runtime / ("usb-" + std::to_string(signal) + ".trace");
    ChildProcess quorvel({QUORVEL_EXE, "--sim", "--trace", trace.string(), "--wait", "60", "in", "B"}, Env());
    // Just after a try: the pause before the next one has begun.
    std::size_t seen = 0;
    for (int i = 0; i < 20000 && seen < 2 && !quorvel.Wait(std::chrono::milliseconds(0)); ++i) {
      seen = TracedOpens(trace);
      if (seen < 2) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_GE(seen, 2u) << quorvel.Err();
    const auto signalled = Clock::now();
    quorvel.Signal(signal);
    // Until it says it was interrupted: what ending the process costs after
    // that (a sanitizer's leak check) is not the wait.
    while (quorvel.Err().find("interrupted") == std::string::npos && !quorvel.Wait(std::chrono::milliseconds(0)) &&
           Clock::now() - signalled < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
    ASSERT_TRUE(quorvel.Wait(std::chrono::seconds(30)));
    EXPECT_LT(took, 60) << "signal " << signal << ": well within the 0.1 s promised";
    RecordProperty("signal_" + std::to_string(signal) + "_ms", static_cast<int>(took));
    EXPECT_EQ(quorvel.ExitCode(), 128 + signal) << quorvel.Err();
    EXPECT_EQ(quorvel.Err(),
              "quorvel: interrupted while waiting for board 0 to open: board 0 is unplugged on its panel; plug it in "
              "there, or with quorvel-board --instance 0 set plug on\n");
  }
}

}  // namespace
