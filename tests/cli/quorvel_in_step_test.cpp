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

#include <nlohmann/json.hpp>

#include "board_panel/headless_board_fixture.h"
#include "support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;
using testing_support::Finished;

// "00".."FF" as the board reads a port.
std::string PortValue(int value) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// "100 ms", "3 s": a time-out as the tool words it.
std::string TimeOutWords(long ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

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
  // The rows of a run in --format json written so far.
  static std::vector<nlohmann::json> Rows(const ChildProcess& run) {
    std::vector<nlohmann::json> rows;
    for (const std::string& line : testing_support::Lines(run.Out())) rows.push_back(nlohmann::json::parse(line));
    return rows;
  }
  // Waits until the run has written `count` rows of `command` (or ended).
  static bool AwaitRows(const ChildProcess& run, const std::string& command, std::size_t count) {
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < giveUp) {
      std::size_t seen = 0;
      const std::string out = run.Out();
      for (const std::string& line : testing_support::Lines(out)) {
        seen += line.find("\"command\":\"" + command + "\"") != std::string::npos;
      }
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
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

// A board answering 450 ms late against a time-out of 200 ms, port A changed
// from outside before every read: each row holds the value A had when it was
// read, or a failure, never the value of the read before; once the board
// answers in time again the reads are right again.
TEST_F(QuorvelInStep, ALateReplyIsNeverTakenAsALaterReadsAnswer) {
  Set({"input", "A=00"});
  Set({"fault", "delay:450"});
  const int reads = 6;
  std::string script;
  for (int i = 0; i < reads; ++i) script += std::string(i ? "wait 700\n" : "") + "in A\n";
  ChildProcess run({QUORVEL_EXE, "--sim", "--timeout", "200", "--keep-going", "--format", "json", "run", "-"}, Env(),
                   script);
  std::vector<std::string> valueOf;  // what A was when read i went out
  for (int i = 0; i < reads; ++i) {
    valueOf.push_back(PortValue(i));
    ASSERT_TRUE(AwaitRows(run, "in A", static_cast<std::size_t>(i + 1))) << run.Out() << run.Err();
    // During the wait that follows: A changes, and the board is on time again
    // for the last two reads.
    if (i + 1 < reads) Set({"input", "A=" + PortValue(i + 1)});
    if (i + 1 == reads - 2) Set({"fault", "none"});
  }
  ASSERT_TRUE(run.Wait());
  EXPECT_EQ(run.ExitCode(), 4) << run.Err();
  int read = 0, failed = 0;
  for (const nlohmann::json& row : Rows(run)) {
    if (row.value("command", "") != "in A") continue;
    if (row["status"] == "ok") {
      EXPECT_EQ(row["value"], valueOf.at(static_cast<std::size_t>(read))) << "read " << read << ": " << run.Out();
    } else {
      EXPECT_EQ(row["status"], "no-reply") << row.dump();
      ++failed;
      EXPECT_LT(read, reads - 2) << "the board was on time again: " << row.dump();
    }
    ++read;
  }
  EXPECT_EQ(read, reads);
  EXPECT_GE(failed, 3) << "every read while the board was late: " << run.Out();
}

// A unit that answers nothing under --keep-going: one time-out per line, and
// the hint about no-reply mode only where it can be right (never on PI or AD,
// which such a board answers; not once the board has shown it answers
// nothing at all, not even the frame that would bring the link in step).
TEST_F(QuorvelInStep, ADeadUnitCostsOneTimeOutPerLine) {
  Set({"fault", "no-reply"});
  const std::string script = "dir B 00\nout B 11\nin A\nin B\nout C 22\nmode pio\n";
  const long timeout = 300;
  Finished reference{};
  const long overhead = MillisecondsOf({"--timeout", "1", "in", "B"}, reference);
  const auto start = Clock::now();
  const Finished run = QuorvelWithInput({"--timeout", std::to_string(timeout), "--keep-going", "run", "-"}, script);
  const long took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  EXPECT_EQ(run.exitCode, 4) << run.err;
  const auto lines = testing_support::Lines(run.err);
  std::size_t failures = 0, hints = 0;
  for (const std::string& line : lines) {
    if (line.find("no reply within") != std::string::npos) ++failures;
    if (line.find("give --no-reply") == std::string::npos) continue;
    ++hints;
    EXPECT_EQ(line.rfind("quorvel: line 1: dir B:", 0), 0u) << "the first line only: " << line;
  }
  EXPECT_EQ(failures, 6u) << run.err;
  EXPECT_LE(hints, 1u) << run.err;
  EXPECT_GE(took, 6 * timeout);
  EXPECT_LE(took - overhead, 6 * timeout * 102 / 100 + 100) << run.err;
  RecordProperty("took_ms", static_cast<int>(took));
}

// A board server frozen while a run waits between two lines: the next line
// fails when its own time-out is over, not after the server's fixed wait.
TEST_F(QuorvelInStep, AFrozenServerIsNoticedWhenTheTimeOutIsOver) {
  for (const long timeout : {100L, 1000L, 3000L}) {
    ChildProcess run({QUORVEL_EXE, "--sim", "--timeout", std::to_string(timeout), "--format", "json", "run", "-"},
                     Env(), "in B\nwait 500\nin B\n");
    ASSERT_TRUE(AwaitRows(run, "in B", 1)) << run.Err();
    board->Signal(SIGSTOP);
    ASSERT_TRUE(AwaitRows(run, "wait 500", 1)) << run.Out() << run.Err();
    const auto waited = Clock::now();
    ASSERT_TRUE(AwaitRows(run, "in B", 2)) << run.Out() << run.Err();
    const long took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waited).count());
    ASSERT_TRUE(run.Wait(std::chrono::seconds(30)));
    board->Signal(SIGCONT);
    EXPECT_EQ(run.ExitCode(), 4) << run.Err();
    EXPECT_NE(run.Err().find("no reply within " + TimeOutWords(timeout)), std::string::npos) << run.Err();
    EXPECT_GE(took, timeout - 1) << timeout;
    // 2 % of the time-out, and what seeing the row costs the test.
    EXPECT_LE(took, timeout * 102 / 100 + 5) << timeout;
    RecordProperty("took_ms_" + std::to_string(timeout), static_cast<int>(took));
  }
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
