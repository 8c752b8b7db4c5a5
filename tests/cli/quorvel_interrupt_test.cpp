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

#include <nlohmann/json.hpp>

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

// Every signal that would end the program and that a session can send (a
// closed terminal's SIGHUP, Ctrl-C, Ctrl-\ and kill -TERM, -USR1, -USR2) ends
// it the same careful way: B and C put back to inputs, the end record, the
// JUnit report and the stored run written, and 128 + the signal.
TEST_F(QuorvelInterrupt, EverySignalThatWouldEndTheProgramEndsItCarefully) {
  const std::string store = "sqlite:" + (dir / "results.db").string();
  const std::vector<std::string> env{"LC_ALL=C.UTF-8", "QUORVEL_SIM_REPLY_DELAY_MS=20",
                                     "XDG_RUNTIME_DIR=" + dir.string(),
                                     "XDG_CONFIG_HOME=" + (dir / "no-config").string(), "QUORVEL_RESULTS"};
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},
               {SIGTERM, "SIGTERM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Trace());
    const fs::path junit = dir / (std::string(c.name) + ".xml");
    const std::string unit = std::string("SN-") + c.name;
    ChildProcess quorvel(
        Argv({"--format", "csv", "--results", store, "--unit", unit, "--junit", junit.string(), "selftest"}), env);
    AwaitWhile(quorvel, [&] { return Writes().size() >= 8; });
    quorvel.Signal(c.signal);
    ASSERT_TRUE(quorvel.Wait());
    EXPECT_EQ(quorvel.ExitCode(), 128 + c.signal) << quorvel.Err();

    const auto writes = Writes();
    ASSERT_GE(writes.size(), 12u) << "interrupted before the end";
    const char* restored[] = {"50 44 30 31 46 46 0D", "50 44 30 32 46 46 0D", "50 4F 30 31 30 30 0D",
                              "50 4F 30 32 30 30 0D"};  // PD01FF PD02FF PO0100 PO0200
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NE(writes[writes.size() - 4 + i].find(restored[i]), std::string::npos) << writes[writes.size() - 4 + i];
    }

    const auto rows = Lines(quorvel.Out());
    ASSERT_GE(rows.size(), 2u) << quorvel.Out();
    const auto end = quorvel_testing::CsvRecord(rows.back());
    ASSERT_GE(end.size(), 9u) << rows.back();
    EXPECT_EQ(end[2], "end");
    EXPECT_EQ(end[3], "interrupted");
    EXPECT_EQ(end[7], std::to_string(128 + c.signal));
    EXPECT_NE(end[8].find(std::string("interrupted by ") + c.name), std::string::npos) << end[8];

    std::ifstream reportFile(junit);
    const std::string report(std::istreambuf_iterator<char>(reportFile), {});
    EXPECT_NE(report.find("<testsuites"), std::string::npos) << "no JUnit report";
    EXPECT_NE(report.find("interrupted"), std::string::npos) << report;

    const testing_support::Finished history =
        testing_support::RunToEnd({QUORVEL_EXE, "--results", store, "--format", "json", "results", "--unit", unit}, env);
    ASSERT_EQ(history.exitCode, 0) << history.err;
    const auto runs = Lines(history.out);
    ASSERT_EQ(runs.size(), 1u) << history.out;
    const auto run = nlohmann::json::parse(runs[0]);
    EXPECT_EQ(run["result"], "interrupted");
    EXPECT_EQ(run["exit"], 128 + c.signal);
  }
}

// Runs a bash pipeline (with QUORVEL standing for the program) and returns
// what it prints on standard output.
std::string Pipeline(const fs::path& dir, const std::string& commands) {
  const fs::path script = dir / "pipeline.sh";
  std::ofstream(script) << "QUORVEL='" << QUORVEL_EXE << "'\n" << commands;
  FILE* pipe = popen(("bash '" + script.string() + "'").c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `adc --count 0 | head -3`: the reader going away ends the sampling
// without a word, as a result that cannot be written: exit 6.
TEST_F(QuorvelInterrupt, EndlessSamplingIntoAPipeThatClosesEndsQuietly) {
  const fs::path err = dir / "err";
  const std::string out =
      Pipeline(dir, "printf 'mode adc\\nadc 1 --count 0\\n' | LC_ALL=C.UTF-8 XDG_RUNTIME_DIR='" + dir.string() +
                        "' \"$QUORVEL\" --sim run - 2>'" + err.string() +
                        "' | head -3\necho \"status ${PIPESTATUS[1]}\"\n");
  EXPECT_EQ(out, "mode adc: ok\nadc 1: 146\nadc 1: 146\nstatus 6\n");
  EXPECT_EQ(ReadFile(err), "");
}

// A rack running the self-test whose reader goes away (`| head -c 100`)
// while every board is mid-test. No board may be left driving B or C: each
// finishes or stops its test and sends the restore frames, and the program
// exits 6 rather than being killed by SIGPIPE. The pipe is a FIFO the test
// closes once the trace shows the boards under way, before any result.
TEST_F(QuorvelInterrupt, AReaderThatGoesAwayLeavesEveryBoardOfARackPutBack) {
  // QUORVEL_SIM_PANEL=1 in a private runtime folder: each board's state is
  // kept from one program to the next, as on a desk.
  const std::string env = "export LC_ALL=C.UTF-8 QUORVEL_SIM_BOARDS=8 QUORVEL_SIM_REPLY_DELAY_MS=1 "
                          "QUORVEL_SIM_PANEL=1 XDG_RUNTIME_DIR='" + dir.string() + "'\n";
  const std::string d = "'" + dir.string() + "'";
  const std::string out = Pipeline(
      dir, env + "mkfifo " + d + "/out\n"
                 "\"$QUORVEL\" --sim --trace " + d + "/trace --board all selftest >" + d + "/out 2>" + d + "/err & pid=$!\n"
                 "exec 3<" + d + "/out\n"
                 "n=0\n"
                 "while [ \"${n:-0}\" -lt 40 ] && kill -0 $pid 2>/dev/null; do\n"
                 "  sleep 0.01; n=$(grep -c ' write ' " + d + "/trace 2>/dev/null)\n"
                 "done\n"
                 "exec 3<&-\n"
                 "wait $pid\necho \"status $?\"\n");
  EXPECT_EQ(out, "status 6\n") << ReadFile(dir / "err");
  EXPECT_EQ(ReadFile(dir / "err"), "") << "a reader that goes away is no failure to tell about";

  // Every board's B and C are inputs again, as the next program finds them:
  // one left driving reads its walking pattern (never FF).
  const fs::path check = Script("in B --expect FF\nin C --expect FF\n");
  const std::string after =
      Pipeline(dir, env + "\"$QUORVEL\" --sim --board all run '" + check.string() + "' 2>&1\necho \"status $?\"\n");
  EXPECT_EQ(after.substr(after.rfind("status ")), "status 0\n") << after;
}

// A script that drives B and C and is cut, by a signal or by a reader that
// goes away (exit 6), leaves neither driving: the board's state is kept from
// one program to the next (as on a desk), and the next program finds both
// ports inputs again.
TEST_F(QuorvelInterrupt, AScriptCutBySignalOrClosedOutputPutsBAndCBackAsInputs) {
  const std::vector<std::string> env = {"LC_ALL=C.UTF-8", "QUORVEL_SIM_PANEL=1", "XDG_RUNTIME_DIR=" + dir.string()};
  const std::string driving = "mode pio\ndir B 00\nout B 5A\ndir C 00\nout C A5\n";
  std::ofstream(dir / "check.txt") << "in B --expect FF\nin C --expect FF\n";
  // A port left driving reads its own latch back (5A, A5), never FF.
  const auto expectBothInputs = [&](const std::string& how) {
    ChildProcess check({QUORVEL_EXE, "--sim", "run", (dir / "check.txt").string()}, env);
    ASSERT_TRUE(check.Wait());
    EXPECT_EQ(check.ExitCode(), 0) << how << ": " << check.Out() << check.Err();
  };

  const fs::path waiting = Script(driving + "wait 600000\n");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ChildProcess quorvel(Argv({"run", waiting.string()}), env);
    AwaitWhile(quorvel, [&] { return Lines(quorvel.Out()).size() >= 5; });
    ASSERT_EQ(Lines(quorvel.Out()).size(), 5u) << quorvel.Out() << quorvel.Err();
    quorvel.Signal(signal);
    ASSERT_TRUE(quorvel.Wait());
    EXPECT_EQ(quorvel.ExitCode(), 128 + signal) << quorvel.Err();
    expectBothInputs("signal " + std::to_string(signal));
  }

  std::string reading = driving;
  for (int i = 0; i < 3000; ++i) reading += "in A\n";
  const fs::path many = Script(reading);
  const std::string out = Pipeline(dir, "export LC_ALL=C.UTF-8 QUORVEL_SIM_PANEL=1 XDG_RUNTIME_DIR='" + dir.string() +
                                            "'\n\"$QUORVEL\" --sim run '" + many.string() +
                                            "' 2>/dev/null | head -3 >/dev/null\necho \"status ${PIPESTATUS[0]}\"\n");
  EXPECT_EQ(out, "status 6\n");
  expectBothInputs("a reader that went away");
}

// A soak test whose samples failed is a failure however it is stopped: the
// failed samples' exit 1 outranks the interrupt's 130/143 (and the lone
// `adc --count 0` ended by Ctrl-C), and the stream's end says both.
TEST_F(QuorvelInterrupt, SamplesThatFailedMakeExitOneHoweverTheSoakIsStopped) {
  // The mode is kept from one program to the next (QUORVEL_SIM_PANEL=1 in a
  // private runtime folder).
  const std::vector<std::string> env{"LC_ALL=C.UTF-8", "QUORVEL_SIM_PANEL=1", "XDG_RUNTIME_DIR=" + dir.string()};
  const std::string soak = "adc 3 --count 0 --interval 20 --expect-range 0:1";
  struct Case {
    bool script;  // in a script after `mode adc`, or alone after a separate `mode adc`
    int signal;
    std::string interrupted;  // the message on standard error, if any
  };
  for (const Case& c : std::vector<Case>{
           {false, SIGINT, ""},
           {false, SIGTERM, "quorvel: interrupted after "},
           {true, SIGINT, "quorvel: interrupted at line 2 of standard input after "},
       }) {
    std::vector<std::string> args{"--format", "json"};
    std::string input;
    if (c.script) {
      args.insert(args.end(), {"run", "-"});
      input = "mode adc\n" + soak + "\n";
    } else {
      ChildProcess mode(Argv({"mode", "adc"}), env);
      ASSERT_TRUE(mode.Wait());
      ASSERT_EQ(mode.ExitCode(), 0) << mode.Err();
      for (std::istringstream words(soak); words;) {
        std::string word;
        if (words >> word) args.push_back(word);
      }
    }
    ChildProcess quorvel(Argv(args), env, input);
    AwaitWhile(quorvel, [&] { return Lines(quorvel.Out()).size() >= 4; });
    quorvel.Signal(c.signal);
    ASSERT_TRUE(quorvel.Wait());
    EXPECT_EQ(quorvel.ExitCode(), 1) << quorvel.Err();
    const auto rows = Lines(quorvel.Out());
    ASSERT_GE(rows.size(), 4u);
    const auto end = nlohmann::json::parse(rows.back());
    EXPECT_EQ(end["end"], "interrupted");
    EXPECT_EQ(end["signal"], c.signal == SIGINT ? "SIGINT" : "SIGTERM");
    EXPECT_EQ(end["status"], "expectation-failed");
    EXPECT_EQ(end["exit"], 1);
    const auto err = Lines(quorvel.Err());
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err.front().find(" outside 0:1"), std::string::npos) << err.front();
    const bool said = err.back().rfind("quorvel: interrupted", 0) == 0;
    EXPECT_EQ(said, !c.interrupted.empty()) << quorvel.Err();
    if (said) {
      EXPECT_EQ(err.back().rfind(c.interrupted, 0), 0u) << err.back();
    }
  }
}

// The stream's last record for an interrupted script names the signal and
// where it stopped, with the exit status it gives.
TEST_F(QuorvelInterrupt, AnInterruptedRunEndsItsStreamWithTheSignal) {
  std::string text = "mode pio\n";
  for (int i = 0; i < 400; ++i) text += "in B\n";
  const fs::path script = Script(text);
  ChildProcess quorvel(Argv({"--format", "csv", "run", script.string()}),
                       {"LC_ALL=C.UTF-8", "QUORVEL_SIM_REPLY_DELAY_MS=5", "XDG_RUNTIME_DIR=" + dir.string()});
  AwaitWhile(quorvel, [&] { return Lines(quorvel.Out()).size() >= 5; });
  quorvel.Signal(SIGTERM);
  ASSERT_TRUE(quorvel.Wait());
  EXPECT_EQ(quorvel.ExitCode(), 143) << quorvel.Err();
  const auto rows = Lines(quorvel.Out());
  ASSERT_GE(rows.size(), 5u);
  // Row i is line i's: the results, the line the signal cut, the lines never
  // reached, and the end.
  std::size_t cut = 0;
  for (std::size_t i = 1; i < rows.size() && !cut; ++i) {
    if (quorvel_testing::CsvRecord(rows[i])[6] == "interrupted") cut = i;
  }
  ASSERT_GT(cut, 1u) << quorvel.Out();
  const std::string line = std::to_string(cut);
  EXPECT_EQ(quorvel_testing::CsvRecord(rows[cut])[1], line);
  ASSERT_EQ(rows.size(), 403u) << "every one of the 401 lines, the header and the end";
  for (std::size_t i = cut + 1; i + 1 < rows.size(); ++i) {
    const auto skipped = quorvel_testing::CsvRecord(rows[i]);
    EXPECT_EQ(skipped[1], std::to_string(i));
    EXPECT_EQ(skipped[6], "skipped") << rows[i];
  }
  const auto end = quorvel_testing::CsvRecord(rows.back());
  ASSERT_EQ(end.size(), 23u) << rows.back();
  EXPECT_EQ(end[0], "0");
  EXPECT_EQ(end[1], line);
  EXPECT_EQ(end[2], "end");
  EXPECT_EQ(end[3], "interrupted");
  EXPECT_EQ(end[6], "interrupted");
  EXPECT_EQ(end[7], "143");
  EXPECT_EQ(end[8].rfind("interrupted by SIGTERM at line " + line + " of " + script.string(), 0), 0u) << end[8];
}

}  // namespace
