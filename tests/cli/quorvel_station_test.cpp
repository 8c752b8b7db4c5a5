// quorvel at a production station, as a process on the simulated board:
// rows that say which run, unit, station, place and limits; the JUnit
// report (checked by xmllint against the engines' schema) for a pass, a
// failure, skipped lines and an interrupted run; --keep-going; `wait`.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/quorvel_fixture.h"
#include "support/child_process.h"
#include "support/xmllint.h"

namespace {

namespace fs = std::filesystem;
using quorvel_testing::CsvRows;
using quorvel_testing::Lines;
using testing_support::ChildProcess;
using testing_support::Finished;
using testing_support::XPathText;

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<nlohmann::json> JsonRows(const std::string& out) {
  std::vector<nlohmann::json> rows;
  for (const auto& line : Lines(out)) rows.push_back(nlohmann::json::parse(line));
  return rows;
}

class QuorvelStation : public quorvel_testing::QuorvelSim {
 protected:
  // The simulated board's state is this test's own; nothing names a store.
  std::vector<std::string> Env(std::vector<std::string> more = {}) const {
    more.insert(more.end(), {"XDG_RUNTIME_DIR=" + RunFolder().string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                             "QUORVEL_RESULTS"});
    return more;
  }
  fs::path RunFolder() const {
    const fs::path run = dir / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    return run;
  }
  fs::path Junit() const { return dir / "report.xml"; }
  std::string Validate() const {
    if (!fs::exists(Junit())) return "no report written";
    return testing_support::ValidateXml(Junit(), JUNIT_SCHEMA);
  }
  std::string X(const std::string& expression) const { return XPathText(Junit(), expression); }
};

// Rows of a passing check carry what it was checked against, and every row
// says which run, unit, station, place and tags it belongs to.
TEST_F(QuorvelStation, RowsCarryTheRunTheUnitThePlaceAndTheLimitsInCsvAndJson) {
  const fs::path script = Script("mode adc\nin B --expect FF --mask 0F\nadc 0 --expect-range 0:1023\nwait 1\n"
                                 "in B --expect 00\n");
  const std::vector<std::string> identity = {"--results", "none", "--unit", "SN-7", "--station", "bench 2",
                                             "--tag", "operator=O'Brien", "--tag", "lot=a;b=c"};
  for (const std::string format : {"csv", "json"}) {
    std::vector<std::string> args = identity;
    args.insert(args.end(), {"--format", format, "run", script.string()});
    const Finished r = Quorvel(args, Env());
    ASSERT_EQ(r.exitCode, 1) << r.err;
    struct Expected {
      std::string command, status, expected, mask, low, high;
    };
    const std::vector<Expected> table = {
        {"mode adc", "ok", "", "", "", ""},
        {"in B", "ok", "FF", "0F", "", ""},
        {"adc 0", "ok", "", "", "0", "1023"},
        {"wait 1", "ok", "", "", "", ""},
        {"in B", "expectation-failed", "00", "FF", "", ""},
        {"end", "expectation-failed", "", "", "", ""},
    };
    std::string runId;
    if (format == "csv") {
      const auto rows = CsvRows(r.out);
      ASSERT_EQ(rows.size(), table.size()) << r.out;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        auto row = rows[i];
        SCOPED_TRACE(format + " row " + std::to_string(i));
        EXPECT_EQ(row["command"], table[i].command);
        EXPECT_EQ(row["status"], table[i].status);
        EXPECT_EQ(row["expected"], table[i].expected);
        EXPECT_EQ(row["mask"], table[i].mask);
        EXPECT_EQ(row["low"], table[i].low);
        EXPECT_EQ(row["high"], table[i].high);
        EXPECT_EQ(row["unit"], "SN-7");
        EXPECT_EQ(row["station"], "bench 2");
        EXPECT_EQ(row["location"], "sim-0");
        EXPECT_EQ(row["tags"], "operator=O'Brien;lot=a\\;b\\=c");
        EXPECT_TRUE(std::regex_match(row["run_id"], kUuid)) << row["run_id"];
        if (i == 0) runId = row["run_id"];
        EXPECT_EQ(row["run_id"], runId) << "one run, one id";
      }
    } else {
      const auto rows = JsonRows(r.out);
      ASSERT_EQ(rows.size(), table.size()) << r.out;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(format + " row " + std::to_string(i));
        EXPECT_EQ(row.contains("end") ? "end" : row["command"].get<std::string>(), table[i].command);
        EXPECT_EQ(row["status"], table[i].status);
        EXPECT_EQ(row.value("expected", ""), table[i].expected);
        EXPECT_EQ(row.value("mask", ""), table[i].mask);
        EXPECT_EQ(row.contains("low") ? std::to_string(row["low"].get<int>()) : "", table[i].low);
        EXPECT_EQ(row.contains("high") ? std::to_string(row["high"].get<int>()) : "", table[i].high);
        EXPECT_EQ(row["unit"], "SN-7");
        EXPECT_EQ(row["station"], "bench 2");
        EXPECT_EQ(row["location"], "sim-0");
        EXPECT_EQ(row["tags"], (nlohmann::json{{"operator", "O'Brien"}, {"lot", "a;b=c"}}));
        EXPECT_TRUE(std::regex_match(row["run_id"].get<std::string>(), kUuid)) << row;
        if (i == 0) runId = row["run_id"];
        EXPECT_EQ(row["run_id"], runId) << "one run, one id";
      }
    }
  }
}

// Without a --station the station is the host name; each run has an id of
// its own.
TEST_F(QuorvelStation, TheStationDefaultsToTheHostNameAndEachRunHasItsOwnId) {
  const Finished first = Quorvel({"--format", "json", "in", "B"}, Env());
  const Finished second = Quorvel({"--format", "json", "in", "B"}, Env());
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const auto a = JsonRows(first.out).at(0), b = JsonRows(second.out).at(0);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(a["station"], host);
  EXPECT_FALSE(a.contains("unit"));
  EXPECT_NE(a["run_id"], b["run_id"]);
}

// With several boards each board is a unit of its own, named by where it is
// plugged in or by its instance; a --unit that fits no board, two for one
// board, or a board left without one, is a usage error before anything is
// sent.
TEST_F(QuorvelStation, UnitsByLocationOrInstanceOnSeveralBoards) {
  const auto rack = Env({"QUORVEL_SIM_BOARDS=3"});
  const Finished r = Quorvel({"--results", "none", "--format", "csv", "--board", "0,2", "--unit", "sim-0=SN-A",
                              "--unit", "2=SN-C", "in", "B"},
                             rack);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::pair<std::string, std::string>> byBoard;  // board -> unit, run id
  for (auto row : CsvRows(r.out)) {
    EXPECT_EQ(row["location"], "sim-" + row["board"]);
    if (row["command"] == "in B") byBoard[row["board"]] = {row["unit"], row["run_id"]};
  }
  ASSERT_EQ(byBoard.size(), 2u) << r.out;
  EXPECT_EQ(byBoard["0"].first, "SN-A");
  EXPECT_EQ(byBoard["2"].first, "SN-C");
  EXPECT_NE(byBoard["0"].second, byBoard["2"].second) << "a run per unit";

  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  fs::remove(Trace());
  for (const Case& c : std::vector<Case>{
           {{"--board", "0,1", "--unit", "SN-A"}, "name each board's unit as LOCATION=SERIAL or INSTANCE=SERIAL"},
           {{"--board", "0,1", "--unit", "2=SN-C"}, "--unit 2=SN-C: no board 2 is in this run (boards: 0 at sim-0, 1 at sim-1)"},
           {{"--board", "0,1", "--unit", "sim-5=SN-C"}, "no board at sim-5 is in this run"},
           {{"--board", "0,1", "--unit", "sim-1=SN-A", "--unit", "1=SN-B"}, "both name board 1 at sim-1"},
           {{"--board", "0,1", "--unit", "1=SN-A", "--unit", "1=SN-B"}, "give two units for one board"},
           {{"--board", "sim-0,sim-1", "--unit", "sim-0=SN-A"}, "--unit: board 1 at sim-1 has no unit"},
           {{"--board", "all", "--unit", "0=SN-A", "--unit", "sim-2=SN-C"}, "--unit: board 1 at sim-1 has no unit"},
           {{"--unit", "SN-A", "--unit", "1=SN-B"}, "a plain SERIAL names the one board's unit"},
           {{"--unit", "=SN-A"}, "names no board before '='"},
           {{"--unit", "sim-0="}, "names no serial"},
       }) {
    std::vector<std::string> args = {"--results", "none"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"in", "B"});
    const Finished refused = Quorvel(args, rack);
    EXPECT_EQ(refused.exitCode, 2) << c.said << ": " << refused.err;
    EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
    EXPECT_TRUE(Writes().empty()) << c.said << ": a frame was sent";
  }
}

// The results store keeps each board's run apart, with its unit, place and
// what each step was checked against; a line not run is no failing step.
TEST_F(QuorvelStation, TheStoreKeepsEachBoardsRunWithItsLimitsAndSkippedLinesAreNoFailures) {
  const std::string store = "sqlite:" + (dir / "results.db").string();
  const auto rack = Env({"QUORVEL_SIM_BOARDS=2"});
  const fs::path script = Script("mode adc\nin B --expect 00 --mask 0F\nadc 0 --expect-range 5:9\n");
  const Finished stopped = Quorvel({"--results", store, "--board", "0,1", "--unit", "sim-0=SN-A", "--unit", "1=SN-B",
                                    "--tag", "lot=L7", "run", script.string()},
                                   rack);
  ASSERT_EQ(stopped.exitCode, 1) << stopped.err;
  const Finished kept = Quorvel({"--results", store, "--unit", "SN-A", "--keep-going", "run", script.string()}, rack);
  ASSERT_EQ(kept.exitCode, 1) << kept.err;

  const auto history = [&](const std::string& unit) {
    const Finished r = Quorvel({"--results", store, "--format", "json", "results", "--unit", unit}, rack);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return JsonRows(r.out);
  };
  const auto a = history("SN-A"), b = history("SN-B");
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]["location"], "sim-1");
  EXPECT_EQ(b[0]["tags"]["lot"], "L7");
  EXPECT_NE(a[1]["run"], b[0]["run"]) << "a run per board";
  // Newest first: the --keep-going run, whose every line ran.
  for (const auto& run : {a[1], b[0]}) {
    EXPECT_EQ(run["location"], run == b[0] ? "sim-1" : "sim-0");
    ASSERT_EQ(run["failing_steps"].size(), 1u) << run << ": the skipped adc is no failure";
    EXPECT_EQ(run["failing_steps"][0]["command"], "in B");
    EXPECT_EQ(run["failing_steps"][0]["expected"], "00");
    EXPECT_EQ(run["failing_steps"][0]["mask"], "0F");
  }
  ASSERT_EQ(a[0]["failing_steps"].size(), 2u) << a[0];
  EXPECT_EQ(a[0]["failing_steps"][1]["command"], "adc 0");
  EXPECT_EQ(a[0]["failing_steps"][1]["low"], 5);
  EXPECT_EQ(a[0]["failing_steps"][1]["high"], 9);
}

// Without --keep-going a board stops at its first failure and the lines
// after it are skipped rows; with it every line runs and the exit status is
// the worst of them.
TEST_F(QuorvelStation, KeepGoingRunsEveryLineAndExitsWithTheWorstStatus) {
  const fs::path script = Script("in B --expect 00\nraw ZZ\nin B\n");
  struct Case {
    bool keepGoing;
    int exit;
    std::vector<std::string> statuses;  // of lines 1-3, then the end record
    std::string endDetail;              // the end names the line of the worst failure
  };
  for (const Case& c : std::vector<Case>{
           {false, 1, {"expectation-failed", "skipped", "skipped", "expectation-failed"},
            "failed at line 1: expectation-failed"},
           {true, 5, {"expectation-failed", "board-error", "ok", "board-error"}, "failed at line 2: board-error"},
       }) {
    std::vector<std::string> args = {"--format", "csv", "--junit", Junit().string()};
    if (c.keepGoing) args.push_back("--keep-going");
    args.insert(args.end(), {"run", script.string()});
    const Finished r = Quorvel(args, Env());
    SCOPED_TRACE(c.keepGoing ? "--keep-going" : "stop at the first failure");
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    const auto rows = CsvRows(r.out);
    ASSERT_EQ(rows.size(), c.statuses.size()) << r.out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto row = rows[i];
      EXPECT_EQ(row["status"], c.statuses[i]) << "row " << i;
      if (row["status"] == "skipped") {
        EXPECT_EQ(row["exit"], "");
        EXPECT_EQ(row["detail"], "not run: the run stopped at line 1");
      }
    }
    EXPECT_EQ(rows.back().at("detail"), c.endDetail);
    EXPECT_EQ(Writes().size(), c.keepGoing ? 3u : 1u) << "skipped lines send nothing";
    fs::remove(Trace());
    EXPECT_EQ(Validate(), "");
    EXPECT_EQ(X("count(//testcase)"), "3");
    EXPECT_EQ(X("//testcase[1]/failure/@type"), "expectation-failed");
    if (c.keepGoing) {
      EXPECT_EQ(X("//testcase[2]/error/@type"), "board-error");
      EXPECT_EQ(X("count(//testcase[3]/*)"), "1") << "passed: its output only";
      EXPECT_EQ(X("count(//skipped)"), "0");
    } else {
      EXPECT_EQ(X("//testcase[2]/skipped/@message"), "not run: the run stopped at line 1");
      EXPECT_EQ(X("//testcase[3]/skipped/@message"), "not run: the run stopped at line 1");
      EXPECT_EQ(X("/testsuites/testsuite/@skipped"), "2");
    }
  }
}

// A passing run: one suite named by the unit with the station's facts as
// properties, one case per line; a failing one: the value and its limits.
TEST_F(QuorvelStation, JunitReportOfAPassAndOfAFailureIsValidAndComplete) {
  const fs::path script = Script("# settle, then check\nmode adc\nwait 5\nin B --expect FF\nadc 2 --count 3\n");
  const Finished passed = Quorvel({"--results", "none", "--unit", "SN <1> & \"2\"", "--station", "st-4", "--tag",
                                   "fixture=F2", "--junit", Junit().string(), "run", script.string()},
                                  Env());
  ASSERT_EQ(passed.exitCode, 0) << passed.err;
  ASSERT_EQ(Validate(), "");
  EXPECT_EQ(X("count(//testsuite)"), "1");
  EXPECT_EQ(X("//testsuite/@name"), "SN <1> & \"2\"");
  EXPECT_EQ(X("//testsuite/@hostname"), "st-4");
  EXPECT_EQ(X("/testsuites/@tests"), "4");
  EXPECT_EQ(X("/testsuites/@failures"), "0");
  EXPECT_EQ(X("//testcase[1]/@name"), "line 2: mode adc");
  EXPECT_EQ(X("//testcase[2]/@name"), "line 3: wait 5");
  EXPECT_EQ(X("//testcase[4]/@name"), "line 5: adc 2");
  EXPECT_EQ(Lines(X("//testcase[4]/system-out")).size(), 3u) << "the three samples";
  const auto property = [&](const std::string& name) { return X("//property[@name='" + name + "']/@value"); };
  EXPECT_EQ(property("unit"), "SN <1> & \"2\"");
  EXPECT_EQ(property("station"), "st-4");
  EXPECT_EQ(property("location"), "sim-0");
  EXPECT_EQ(property("tag.fixture"), "F2");
  EXPECT_FALSE(property("tool_version").empty());
  EXPECT_NE(property("library").find("libmpusbapi"), std::string::npos) << property("library");
  EXPECT_TRUE(std::regex_match(property("run_id"), kUuid));

  // A failure replaces the report whole; no unit: the suite is the place.
  const Finished failed = Quorvel(
      {"--junit", Junit().string(), "run", Script("mode adc\nadc 0 --expect-range 1000:1010\n").string()}, Env());
  ASSERT_EQ(failed.exitCode, 1) << failed.err;
  ASSERT_EQ(Validate(), "");
  EXPECT_EQ(X("count(//testcase)"), "2");
  EXPECT_EQ(X("//testsuite/@name"), "sim-0");
  EXPECT_EQ(X("//testcase[failure]/@name"), "line 2: adc 0");
  EXPECT_EQ(X("//failure/@type"), "expectation-failed");
  const std::string text = X("//failure");
  EXPECT_NE(text.find("limits: 1000:1010"), std::string::npos) << text;
  EXPECT_NE(text.find("value: "), std::string::npos) << text;

  // A run that never reaches a board is a report all the same, never an
  // empty pass: one error that says why.
  const Finished refused = Quorvel({"--junit", Junit().string(), "run", Script("in Q\n").string()}, Env());
  EXPECT_EQ(refused.exitCode, 2);
  ASSERT_EQ(Validate(), "");
  EXPECT_EQ(X("/testsuites/@errors"), "1");
  EXPECT_NE(X("//error/@message").find("script.txt:1: PORT"), std::string::npos) << X("//error/@message");
}

// A signal during `wait` ends the wait at once: the run exits 128 + signal,
// the wait is an interrupted row (an error case in JUnit) and the lines
// after it are skipped. Both keep the step's name, as a row that ran does.
TEST_F(QuorvelStation, AnInterruptDuringWaitEndsItAtOnceAndTheReportSaysSo) {
  const fs::path script = Script("mode pio\nsettle: wait 600000\npins: in B\n");
  for (const int signal : {SIGINT, SIGTERM}) {
    std::vector<std::string> argv = {QUORVEL_EXE, "--sim", "--trace", Trace().string(), "--format", "csv",
                                     "--junit", Junit().string(), "run", script.string()};
    auto env = Env({"LC_ALL=C.UTF-8"});
    ChildProcess quorvel(argv, env);
    // The header and mode's row: the wait has begun or is about to.
    for (int i = 0; i < 2000 && Lines(quorvel.Out()).size() < 2; ++i) {
      if (quorvel.Wait(std::chrono::milliseconds(10))) break;
    }
    ASSERT_EQ(Lines(quorvel.Out()).size(), 2u) << quorvel.Err();
    // Let the wait run a while first: the report must show what it waited.
    ASSERT_FALSE(quorvel.Wait(std::chrono::milliseconds(300))) << quorvel.Err();
    quorvel.Signal(signal);
    // Far less than the ten minutes asked for; the 0.1 s goal is a benchmark's.
    ASSERT_TRUE(quorvel.Wait(std::chrono::seconds(20))) << "the wait did not end";
    EXPECT_EQ(quorvel.ExitCode(), 128 + signal) << quorvel.Err();
    const auto rows = CsvRows(quorvel.Out());
    ASSERT_EQ(rows.size(), 4u) << quorvel.Out();
    auto wait = rows[1], skipped = rows[2], end = rows[3];
    EXPECT_EQ(wait["command"], "wait 600000");
    EXPECT_EQ(wait["status"], "interrupted");
    EXPECT_NE(wait["detail"].find("interrupted by " + std::string(signal == SIGINT ? "SIGINT" : "SIGTERM")),
              std::string::npos)
        << wait["detail"];
    EXPECT_EQ(wait["step"], "settle");
    EXPECT_EQ(skipped["command"], "in B");
    EXPECT_EQ(skipped["step"], "pins");
    EXPECT_EQ(skipped["status"], "skipped");
    EXPECT_EQ(end["value"], "interrupted");
    EXPECT_EQ(end["exit"], std::to_string(128 + signal));

    ASSERT_EQ(Validate(), "");
    EXPECT_EQ(X("//testcase[2]/error/@type"), "interrupted");
    // Its time is what it waited, as its row says ("after N of 600000 ms").
    std::smatch waited;
    ASSERT_TRUE(std::regex_search(wait["detail"], waited, std::regex("after ([0-9]+) of 600000 ms"))) << wait["detail"];
    const double seconds = std::stod(X("//testcase[2]/@time"));
    EXPECT_GE(seconds, 0.3);
    EXPECT_NEAR(seconds, std::stod(waited[1].str()) / 1000.0, 0.05);
    EXPECT_EQ(X("count(//testcase[3]/skipped)"), "1");
    EXPECT_EQ(X("count(//testcase[1]/*[self::failure or self::error or self::skipped])"), "0");
  }
}

// A line that waited for a reply in vain took the time-out, and its case
// says so; a case never reads 0.000 s for a line that took time.
TEST_F(QuorvelStation, ADeadLinesCaseTakesTheTimeItWaited) {
  const Finished r = Quorvel({"--timeout", "400", "--junit", Junit().string(), "run", Script("in B\n").string()},
                             Env({"QUORVEL_SIM_FAULT=no-reply"}));
  ASSERT_EQ(r.exitCode, 4) << r.err;
  ASSERT_EQ(Validate(), "");
  EXPECT_EQ(X("//testcase[1]/error/@type"), "no-reply");
  const double seconds = std::stod(X("//testcase[1]/@time"));
  EXPECT_GE(seconds, 0.39);
  EXPECT_LT(seconds, 5.0);
}

// A run refused before any board was driven: its report's error is what
// standard error said, word for word, not a stand-in.
TEST_F(QuorvelStation, ARefusedRunsReportCarriesTheCauseStandardErrorGives) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {{"--board", "sim-7", "in", "B"}, {}},
      {{"--board", "0,1", "--unit", "sim-5=SN1", "in", "B"}, {"QUORVEL_SIM_BOARDS=2"}},
      {{"run", (dir / "missing.txt").string()}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--results", "none", "--junit", Junit().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    fs::remove(Junit());
    const Finished r = Quorvel(args, Env(c.env));
    EXPECT_NE(r.exitCode, 0) << c.args[1];
    ASSERT_EQ(Validate(), "") << c.args[1];
    const std::string message = X("//error/@message");
    EXPECT_FALSE(message.empty()) << c.args[1];
    EXPECT_NE(r.err.find("quorvel: " + message + "\n"), std::string::npos) << message << " | " << r.err;
  }
}

// Text output names each board by its place and unit, which stay when
// boards are replugged, and a run on several boards ends with a verdict line
// per unit, in the boards' order.
TEST_F(QuorvelStation, TextNamesBoardsByPlaceAndUnitAndEndsWithAVerdictPerUnit) {
  struct Case {
    std::vector<std::string> units;
    std::string first, second;  // how each board is named
  };
  const Case cases[] = {
      {{"--unit", "sim-0=SN1042", "--unit", "sim-1=SN1043"}, "sim-0 SN1042", "sim-1 SN1043"},
      {{}, "sim-0", "sim-1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--results", "none", "--board", "sim-1,sim-0"};
    args.insert(args.end(), c.units.begin(), c.units.end());
    args.insert(args.end(), {"run", Script("mode pio\nin B --expect 00\nin C\n").string()});
    const Finished r = Quorvel(args, Env({"QUORVEL_SIM_BOARDS=2"}));
    ASSERT_EQ(r.exitCode, 1) << r.err;
    for (const std::string& name : {c.first, c.second}) {
      EXPECT_NE(r.err.find("quorvel: " + name + ": line 2: in B: read FF, expected 00\n"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.out.find(name + ": mode pio: ok\n"), std::string::npos) << r.out;
    }
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[lines.size() - 2], c.second + ": failed at line 2: expectation-failed") << r.out;
    EXPECT_EQ(lines.back(), c.first + ": failed at line 2: expectation-failed") << r.out;
  }
  // A passing run says so; one board alone needs no verdict (its exit status is it).
  const Finished passed = Quorvel({"--results", "none", "--board", "sim-0,sim-1", "--unit", "sim-0=A", "--unit",
                                   "sim-1=B", "in", "C"},
                                  Env({"QUORVEL_SIM_BOARDS=2"}));
  ASSERT_EQ(passed.exitCode, 0) << passed.err;
  EXPECT_NE(passed.out.find("\nsim-0 A: passed (completed 1 step)\nsim-1 B: passed (completed 1 step)\n"),
            std::string::npos)
      << passed.out;
  const Finished alone = Quorvel({"--results", "none", "--unit", "A", "in", "C"}, Env());
  EXPECT_EQ(alone.out, "in C: FF\n");
}

// wait's milliseconds are checked with the rest of the script, before
// anything is sent.
TEST_F(QuorvelStation, WaitOutsideItsBoundsIsRefusedBeforeAnythingIsSent) {
  for (const std::string line : {"wait 600001", "wait -1", "wait 1.5", "wait"}) {
    const Finished r = Quorvel({"run", Script("mode pio\n" + line + "\n").string()}, Env());
    EXPECT_EQ(r.exitCode, 2) << line << ": " << r.err;
    EXPECT_NE(r.err.find("script.txt:2:"), std::string::npos) << r.err;
    EXPECT_TRUE(Writes().empty()) << line;
  }
  const Finished r = Quorvel({"wait", "5"}, Env());
  EXPECT_EQ(r.exitCode, 2) << "wait is a script's step: " << r.err;
}

// A run's names are checked at the door: a unit, station, location or tag
// a store would refuse (not UTF-8, longer than 200 characters, more than
// 100 tags, a key twice) is exit 2 naming it, before anything is sent.
TEST_F(QuorvelStation, NamesAStoreWouldRefuseAreUsageErrorsBeforeAnythingIsSent) {
  std::vector<std::string> manyTags;
  for (int i = 0; i < 101; ++i) manyTags.insert(manyTags.end(), {"--tag", "k" + std::to_string(i) + "=v"});
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           {{"--unit", "SN-\xE9"}, "--unit: unit is not UTF-8 (byte 0xE9 at byte 4)"},
           {{"--unit", std::string(201, 'U')}, "--unit: unit is 201 characters long; at most 200"},
           {{"--unit", std::string(300, 'L') + "=SN"}, "--unit: location is 300 characters long; at most 200"},
           {{"--station", "line\xFF"}, "--station: station is not UTF-8"},
           {{"--station", std::string(250, 'S')}, "--station: station is 250 characters long; at most 200"},
           {{"--tag", "lot=\xC3"}, "--tag: tag lot: tag value is not UTF-8"},
           {{"--tag", std::string(201, 'k') + "=v"}, "--tag: tag key is 201 characters long"},
           {{"--tag", "a=1", "--tag", "a=2"}, "the key a is given twice"},
           {manyTags, "--tag: 101 tags; a run carries at most 100"},
       }) {
    std::vector<std::string> args = {"--results", "sqlite:" + (dir / "results.db").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::none_of(c.args.begin(), c.args.end(), [](const std::string& a) { return a == "--unit"; })) {
      args.insert(args.end(), {"--unit", "SN-1"});
    }
    args.insert(args.end(), {"in", "B"});
    const Finished r = Quorvel(args, Env());
    EXPECT_EQ(r.exitCode, 2) << c.said << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_TRUE(Writes().empty()) << c.said << ": a frame was sent";
    EXPECT_FALSE(fs::exists(dir / "results.db")) << c.said << ": a store was made";
  }
  // At the bounds, in characters not bytes: 200 four-byte characters pass.
  std::string longest;
  for (int i = 0; i < 200; ++i) longest += "\xF0\x9F\x98\x80";
  const Finished r = Quorvel({"--results", "none", "--unit", longest, "--station", longest, "--tag", "lot=" + longest,
                              "in", "B"},
                             Env());
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The JUnit report's place is checked before anything is sent, as the
// trace's is: a folder that does not exist, a file where its folder should
// be, or a folder as the report, is exit 2 naming it.
TEST_F(QuorvelStation, AJunitReportThatCannotBeMadeIsRefusedBeforeAnythingIsSent) {
  std::ofstream(dir / "plain") << "a file";
  fs::create_directories(dir / "reports");
  struct Case {
    fs::path report;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           {dir / "absent" / "report.xml", "the folder " + (dir / "absent").string() +
                                               " cannot be used: No such file or directory"},
           {dir / "plain" / "report.xml", (dir / "plain").string() + " is not a folder"},
           {dir / "reports", "Is a directory"},
       }) {
    const Finished r = Quorvel({"--junit", c.report.string(), "run", Script("mode pio\nin B\n").string()}, Env());
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, "quorvel: --junit " + c.report.string() + ": " + c.said + "\n");
    EXPECT_TRUE(Writes().empty()) << c.said;
  }
  // A report in the current folder, named without one, is made.
  const Finished here = testing_support::RunToEnd(
      {"/bin/sh", "-c", "cd '" + dir.string() + "/reports' && exec \"$0\" --sim --junit r.xml in B", QUORVEL_EXE},
      Env({"LC_ALL=C.UTF-8", "XDG_CONFIG_HOME=" + (dir / "no-config").string()}));
  EXPECT_EQ(here.exitCode, 0) << here.err;
  EXPECT_TRUE(fs::exists(dir / "reports" / "r.xml"));
}

// A script with several bad lines names each (up to 20, then how many
// more), so that one run shows every line to mend.
TEST_F(QuorvelStation, EveryBadLineOfAScriptIsNamed) {
  const Finished some = Quorvel({"run", Script("mode pio\nin Q\nin B\nout B 1FF\n\"open\nin B\n").string()}, Env());
  EXPECT_EQ(some.exitCode, 2) << some.err;
  const auto said = Lines(some.err);
  ASSERT_EQ(said.size(), 3u) << some.err;
  const std::string script = (dir / "script.txt").string();
  EXPECT_EQ(said[0].rfind("quorvel: " + script + ":2: ", 0), 0u) << said[0];
  EXPECT_EQ(said[1].rfind("quorvel: " + script + ":4: ", 0), 0u) << said[1];
  EXPECT_EQ(said[2], "quorvel: " + script + ":5: unterminated double quote");
  EXPECT_TRUE(Writes().empty());

  std::string many;
  for (int i = 0; i < 25; ++i) many += "in Q\n";
  const Finished lots = Quorvel({"run", Script(many).string()}, Env());
  EXPECT_EQ(lots.exitCode, 2);
  const auto lines = Lines(lots.err);
  ASSERT_EQ(lines.size(), 21u) << lots.err;
  EXPECT_EQ(lines[19].rfind("quorvel: " + script + ":20: ", 0), 0u) << lines[19];
  EXPECT_EQ(lines[20], "quorvel: " + script + ": and 5 more bad lines");
}

// A misspelt option is named with the option it most likely is.
TEST_F(QuorvelStation, AMisspeltOptionSaysWhichItMightBe) {
  struct Case {
    std::vector<std::string> args;
    std::string said;  // "" when no option is near enough to suggest
  };
  for (const Case& c : std::vector<Case>{
           {{"--keepgoing", "in", "B"}, "(did you mean --keep-going?)"},
           {{"--timout", "5", "in", "B"}, "(did you mean --timeout?)"},
           {{"in", "B", "--expcet", "FF"}, "(did you mean --expect?)"},
           {{"--colour", "in", "B"}, ""},
       }) {
    const Finished r = Quorvel(c.args, Env());
    EXPECT_EQ(r.exitCode, 2) << r.err;
    if (c.said.empty()) {
      EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_TRUE(Writes().empty());
  }
}

// The trace's first lines tie its monotonic times to the wall clock.
TEST_F(QuorvelStation, TheTraceBeginsWithTheWallClock) {
  const Finished r = Quorvel({"--format", "json", "in", "B"}, Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto trace = Lines(ReadFile(Trace()));
  ASSERT_GE(trace.size(), 2u);
  const std::regex stamp(R"(wall-clock=(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)$)");
  std::smatch tool, library;
  ASSERT_TRUE(std::regex_search(trace[0], tool, stamp)) << trace[0];
  ASSERT_TRUE(std::regex_search(trace[1], library, stamp)) << trace[1];
  EXPECT_NE(trace[1].find(" begin trace pid="), std::string::npos) << trace[1];
  // Same zone and form as the rows, so text order is time order.
  // The tool's line is written before anything is sent; the library's when it
  // is first used, which may be just after the command's time began.
  const auto rows = JsonRows(r.out);
  const std::string first = rows.at(0)["timestamp"], last = rows.back()["timestamp"];
  EXPECT_LE(tool[1].str(), first);
  EXPECT_LE(tool[1].str(), library[1].str());
  EXPECT_LE(library[1].str(), last);
}

}  // namespace
