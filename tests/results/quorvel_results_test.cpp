// quorvel recording its runs, as a separate process on the simulated
// board: into SQLite by default, into a private PostgreSQL server, into the
// station's spool while that server is down; and `quorvel results`.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "results/private_postgres.h"
#include "results/results_store.h"
#include "results/spool.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::Finished;
using testing_support::Lines;

class QuorvelResults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTestFolder("quorvel-results");
    fs::create_directory(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The station's own folder and the simulated board's are the test's;
  // nothing else names a store.
  std::vector<std::string> Env() const {
    return {"LC_ALL=C.UTF-8", "XDG_DATA_HOME=" + (dir_ / "data").string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "QUORVEL_RESULTS", "QUORVEL_SIM_PANEL=0"};
  }
  std::vector<std::string> Argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{QUORVEL_EXE, "--sim"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  Finished Quorvel(const std::vector<std::string>& args) { return testing_support::RunToEnd(Argv(args), Env()); }
  // `quorvel results --unit UNIT --format json` on `store`: one object per run.
  std::vector<nlohmann::json> History(const std::string& store, const std::string& unit) {
    const Finished r = Quorvel({"--results", store, "--format", "json", "results", "--unit", unit});
    std::vector<nlohmann::json> runs;
    if (r.exitCode == 1 || r.exitCode == 3) {  // a unit never recorded, or no store at all: said, and no answer
      EXPECT_NE(r.err.find(r.exitCode == 1 ? "the unit " + unit + " has no runs" : "no results store at "),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.out, "");
      return runs;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const auto& line : Lines(r.out)) runs.push_back(nlohmann::json::parse(line));
    return runs;
  }

  // The steps the store keeps of run `id`.
  static std::size_t StepsOf(const std::string& store, const std::string& id) {
    std::string why;
    const auto url = results::ParseStoreUrl(store, why);
    EXPECT_TRUE(url) << why;
    results::StoreError error;
    auto opened = results::ResultsStore::Open(*url, error);
    EXPECT_TRUE(opened) << error.message;
    std::optional<results::Run> run;
    if (!opened || opened->Load(id, run) || !run) return 0;
    return run->steps.size();
  }
  // Waits until another connection to the PostgreSQL store `uri` is in a
  // transaction that has written steps (the lock its writes took lasts until
  // it ends): a run streams into the store. False after 10 s without.
  static bool AwaitStepsStreamedInto(const std::string& uri) {
    results::StoreError error;
    auto store = results::ResultsStore::Open({results::StoreUrl::Kind::Postgres, uri}, error);
    EXPECT_TRUE(store) << error.message;
    for (int polls = 0; store && polls < 2000; ++polls) {
      const auto rows = store->connection().Query(
          "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = $1 AND "
          "l.mode = $2 AND l.pid <> pg_backend_pid() AND "
          "l.database = (SELECT oid FROM pg_database WHERE datname = current_database())",
          {"steps", "RowExclusiveLock"});
      if (*rows[0][0] != "0") return true;
      usleep(5000);
    }
    return false;
  }
  // The steps of a CSV run's output: its rows below the header, but for the
  // run's end record (command, the third field, "end").
  static std::size_t SamplesIn(const std::string& out) {
    const auto lines = Lines(out);
    std::size_t steps = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::size_t command = lines[i].find(',', lines[i].find(',') + 1) + 1;
      if (lines[i].compare(command, 4, "end,") != 0) ++steps;
    }
    return steps;
  }

  fs::path dir_;
};

TEST_F(QuorvelResults, ARunIsRecordedVerbatimInTheStationsOwnFileWhenAUnitIsNamed) {
  const std::string unit = "SN'7\"; DROP TABLE runs; --";
  const std::string op = "O'Brien; DELETE FROM steps WHERE 1=1";
  const Finished failed = Quorvel({"--unit", unit, "--station", "st 3", "--tag", "operator=" + op, "--tag", "lot=L1",
                                   "in", "B", "--expect", "00"});
  EXPECT_EQ(failed.exitCode, 1) << failed.err;
  const Finished passed = Quorvel({"--unit", unit, "--station", "st 3", "in", "B"});
  EXPECT_EQ(passed.exitCode, 0) << passed.err;
  EXPECT_EQ(Quorvel({"in", "B"}).exitCode, 0);  // no unit, no store: nothing recorded
  ASSERT_TRUE(fs::exists(dir_ / "data" / "quorvel" / "results.db"));

  const auto runs = History("sqlite:" + (dir_ / "data" / "quorvel" / "results.db").string(), unit);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["result"], "pass");
  EXPECT_EQ(runs[0]["failing_steps"].size(), 0u);
  EXPECT_EQ(runs[1]["result"], "fail");
  EXPECT_EQ(runs[1]["exit"], 1);
  EXPECT_EQ(runs[1]["unit"], unit);
  EXPECT_EQ(runs[1]["station"], "st 3");
  EXPECT_EQ(runs[1]["tags"]["operator"], op);
  EXPECT_EQ(runs[1]["tags"]["lot"], "L1");
  ASSERT_EQ(runs[1]["failing_steps"].size(), 1u);
  EXPECT_EQ(runs[1]["failing_steps"][0]["command"], "in B");
  EXPECT_EQ(runs[1]["failing_steps"][0]["value"], "FF");

  // Without --results the questions ask the same file.
  const Finished summary = Quorvel({"--format", "csv", "results", "--summary", "--station", "st 3"});
  EXPECT_EQ(summary.exitCode, 0) << summary.err;
  const auto lines = Lines(summary.out);
  ASSERT_EQ(lines.size(), 3u) << summary.out;
  EXPECT_EQ(lines[0], "station,program,runs,interrupted,units,first_pass_yield,final_yield,step,failed_runs,share");
  EXPECT_EQ(lines[1], "st 3,-,2,0,1,0.0000,1.0000,,,");
  EXPECT_EQ(lines[2], "st 3,-,2,0,1,0.0000,1.0000,in B,1,0.5000");
}

// Each run names its test program: --program and --revision (or the same
// keys in the station's file), else the script's file name, "-" for the
// command line alone; the summary keeps programs apart, narrows to one with
// --program and splits one by its revisions with --by revision.
TEST_F(QuorvelResults, EachRunNamesItsProgramAndTheSummaryKeepsProgramsApart) {
  const std::string store = "sqlite:" + (dir_ / "results.db").string();
  const std::string script = (dir_ / "walk.txt").string();
  std::ofstream(script) << "in B\n";
  ASSERT_EQ(Quorvel({"--results", store, "--station", "st1", "--unit", "U1", "run", script}).exitCode, 0);
  ASSERT_EQ(Quorvel({"--results", store, "--station", "st1", "--unit", "U1", "--program", "walk", "--revision", "2",
                     "in", "B", "--expect", "00"})
                .exitCode,
            1);
  ASSERT_EQ(Quorvel({"--results", store, "--station", "st1", "--unit", "U2", "in", "B", "--program", "walk",
                     "--revision", "3"})
                .exitCode,
            0);
  fs::create_directories(dir_ / "config" / "quorvel");
  std::ofstream(dir_ / "config" / "quorvel" / "quorvel.toml") << "program = \"walk\"\nrevision = \"4\"\n";
  ASSERT_EQ(Quorvel({"--results", store, "--station", "st1", "--unit", "U3", "in", "B"}).exitCode, 0);
  fs::remove(dir_ / "config" / "quorvel" / "quorvel.toml");
  ASSERT_EQ(Quorvel({"--results", store, "--station", "st1", "--unit", "U4", "in", "B"}).exitCode, 0);

  const auto u1 = History(store, "U1");
  ASSERT_EQ(u1.size(), 2u);
  EXPECT_EQ(u1[0]["program"], "walk");
  EXPECT_EQ(u1[0]["revision"], "2");
  EXPECT_EQ(u1[1]["program"], "walk.txt");
  EXPECT_TRUE(u1[1]["revision"].is_null());
  EXPECT_EQ(History(store, "U4").at(0)["program"], "-");

  const Finished all = Quorvel({"--results", store, "results", "--summary"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(Lines(all.out),
            (std::vector<std::string>{
                "station st1, program -: 1 run, 1 unit, first-pass yield 100.0% (1/1), final yield 100.0% (1/1)",
                "station st1, program walk: 3 runs, 3 units, first-pass yield 66.7% (2/3), final yield 66.7% (2/3)",
                "  fails most: in B: failed in 1 run (33.3% of the completed runs)",
                "station st1, program walk.txt: 1 run, 1 unit, first-pass yield 100.0% (1/1), final yield 100.0% (1/1)"}))
      << all.out;

  const Finished revisions =
      Quorvel({"--results", store, "--format", "csv", "results", "--summary", "--program", "walk", "--by", "revision"});
  EXPECT_EQ(revisions.exitCode, 0) << revisions.err;
  EXPECT_EQ(Lines(revisions.out),
            (std::vector<std::string>{
                "station,program,revision,runs,interrupted,units,first_pass_yield,final_yield,step,failed_runs,share",
                "st1,walk,2,1,0,1,0.0000,0.0000,,,", "st1,walk,2,1,0,1,0.0000,0.0000,in B,1,1.0000",
                "st1,walk,3,1,0,1,1.0000,1.0000,,,", "st1,walk,4,1,0,1,1.0000,1.0000,,,"}))
      << revisions.out;
  const Finished text = Quorvel({"--results", store, "results", "--summary", "--program", "walk.txt"});
  EXPECT_EQ(Lines(text.out).front(), "summary of the runs of program walk.txt:") << text.out;

  // Asked for, every program together: U1's first run at st1 (walk.txt)
  // passed, its last (walk) failed.
  const Finished together = Quorvel({"--results", store, "results", "--summary", "--all-programs"});
  EXPECT_EQ(together.exitCode, 0) << together.err;
  EXPECT_EQ(Lines(together.out),
            (std::vector<std::string>{
                "summary of the runs of all programs together:",
                "station st1, all programs: 5 runs, 4 units, first-pass yield 100.0% (4/4), final yield 75.0% (3/4)",
                "  fails most: in B: failed in 1 run (20.0% of the completed runs)"}))
      << together.out;
  const Finished togetherCsv =
      Quorvel({"--results", store, "--format", "csv", "results", "--summary", "--all-programs"});
  EXPECT_EQ(Lines(togetherCsv.out),
            (std::vector<std::string>{
                "station,programs,runs,interrupted,units,first_pass_yield,final_yield,step,failed_runs,share",
                "st1,all,5,0,4,1.0000,0.7500,,,", "st1,all,5,0,4,1.0000,0.7500,in B,1,0.2000"}))
      << togetherCsv.out;
  const Finished togetherJson =
      Quorvel({"--results", store, "--format", "json", "results", "--summary", "--all-programs"});
  const auto row = nlohmann::json::parse(Lines(togetherJson.out).at(0));
  EXPECT_EQ(row["programs"], "all");
  EXPECT_FALSE(row.contains("program")) << "no program's name stands for all of them";
  EXPECT_EQ(row["first_run_units"], 4);

  const struct {
    std::vector<std::string> question;
    std::string said;
  } refusedTogether[] = {
      {{"--summary", "--all-programs", "--program", "walk"}, "--all-programs and --program ask different things"},
      {{"--summary", "--all-programs", "--by", "revision"}, "--by revision splits the runs by program"},
      {{"--unit", "U1", "--all-programs"}, "--all-programs only means something with --summary"},
  };
  for (const auto& c : refusedTogether) {
    std::vector<std::string> args{"--results", store, "results"};
    args.insert(args.end(), c.question.begin(), c.question.end());
    const Finished refused = Quorvel(args);
    EXPECT_EQ(refused.exitCode, 2) << c.said;
    EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
  }

  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--results", store, "results", "--unit", "U1", "--program", "walk"},
        std::vector<std::string>{"--program", "", "in", "B"},
        std::vector<std::string>{"--revision", std::string(201, 'r'), "in", "B"}}) {
    const Finished refused = Quorvel(wrong);
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
  }
}

TEST_F(QuorvelResults, WrongStoresAndQuestionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Case> cases{
      {{"--results", "mysql://x", "in", "B"}, "is not sqlite:PATH, postgresql://... or none"},
      {{"--unit", "U1", "--tag", "lot", "in", "B"}, "'lot' is not KEY=VALUE"},
      {{"--unit", "U1", "--tag", "a=1", "--tag", "a=2", "in", "B"}, "the key a is given twice"},
      {{"--unit", "U1", "--board", "0,1", "in", "B"}, "name each board's unit as LOCATION=SERIAL or INSTANCE=SERIAL"},
      {{"results"}, "ask one thing"},
      {{"results", "--unit", "U1", "--flush"}, "ask one thing"},
      {{"results", "--summary", "--since", "last week"}, "is not YYYY-MM-DD"},
      {{"results", "--summary", "--until", "2026-12"}, "is not YYYY-MM-DD"},
      {{"results", "--unit", "U1", "--summary"}, "ask one thing"},
      {{"results", "--unit", "U1", "--until", "2026-12-01"}, "--until only means something with --summary"},
      {{"results", "--unit", "U1", "--by", "fixture"}, "--by only means something with --summary"},
      {{"--results", "none", "results", "--summary"}, "there is no store to ask"},
  };
  for (const Case& c : cases) {
    const Finished r = Quorvel(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args.front() << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "data" / "quorvel" / "results.db")) << "nothing recorded on a usage error";
}

// Into either store, the run's steps go in as they come (on PostgreSQL
// into a transaction opened when the board starts): interrupted, the run is
// recorded with every step it printed; killed, nothing of it is.
TEST_F(QuorvelResults, AnInterruptedRunIsRecordedWholeAndAKilledOneNotAtAll) {
  auto& server = testing_support::PrivatePostgres::Shared();
  struct Case {
    std::string store;
    int signal;
    bool recorded;
    bool streams;  // the steps are in the store's open transaction before the run ends
  };
  const std::string sqlite = "sqlite:" + (dir_ / "results.db").string();
  const std::string postgres = server.Uri(server.NewDatabase());
  const std::vector<Case> cases{{sqlite, SIGKILL, false, false},
                                {sqlite, SIGINT, true, false},
                                {postgres, SIGKILL, false, true},
                                {postgres, SIGINT, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store.substr(0, 6) + " signal " + std::to_string(c.signal));
    const std::string unit = "K" + std::to_string(c.signal);
    ChildProcess quorvel(Argv({"--results", c.store, "--unit", unit, "--format", "csv", "run", "-"}), Env(),
                         "mode adc\nadc 0 --count 0\n");
    // Signalled once samples flow, several batches of steps in: in the middle of the run.
    for (int polls = 0; polls < 2000 && Lines(quorvel.Out()).size() < 80; ++polls) usleep(5000);
    ASSERT_GE(Lines(quorvel.Out()).size(), 80u) << quorvel.Err();
    if (c.streams) {
      ASSERT_TRUE(AwaitStepsStreamedInto(c.store)) << "no steps written while the run goes on";
    }
    quorvel.Signal(c.signal);
    ASSERT_TRUE(quorvel.Wait());
    const auto runs = History(c.store, unit);
    ASSERT_EQ(runs.size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
      EXPECT_EQ(quorvel.ExitCode(), 130) << quorvel.Err();
      EXPECT_EQ(runs[0]["result"], "interrupted");
      EXPECT_EQ(runs[0]["exit"], 130);
      EXPECT_EQ(StepsOf(c.store, runs[0]["run"]), SamplesIn(quorvel.Out()));
    }
  }
}

// The server goes away in the middle of a run that streams into it: the run
// goes whole to the spool, and whole into the store once the server is back.
TEST_F(QuorvelResults, ARunWhoseServerGoesAwayMidwayIsSpooledWholeAndSentWhole) {
  auto& server = testing_support::PrivatePostgres::Shared();
  const std::string store = server.Uri(server.NewDatabase());
  ChildProcess quorvel(Argv({"--results", store, "--unit", "M1", "--format", "csv", "run", "-"}), Env(),
                       "mode adc\nadc 0 --count 0\n");
  for (int polls = 0; polls < 2000 && Lines(quorvel.Out()).size() < 80; ++polls) usleep(5000);
  ASSERT_GE(Lines(quorvel.Out()).size(), 80u) << quorvel.Err();
  ASSERT_TRUE(AwaitStepsStreamedInto(store)) << "no steps written while the run goes on";
  server.Stop();
  // Another batch of steps after the stop: the stream fails while the run goes on.
  const std::size_t atStop = Lines(quorvel.Out()).size();
  for (int polls = 0; polls < 2000 && Lines(quorvel.Out()).size() < atStop + 60; ++polls) usleep(5000);
  quorvel.Signal(SIGINT);
  ASSERT_TRUE(quorvel.Wait());
  server.Start();
  EXPECT_EQ(quorvel.ExitCode(), 130) << "the record's fate never changes the exit status: " << quorvel.Err();
  EXPECT_NE(quorvel.Err().find("1 run waits to be sent"), std::string::npos) << quorvel.Err();

  const Finished flush = Quorvel({"--results", store, "results", "--flush"});
  EXPECT_EQ(flush.exitCode, 0) << flush.err;
  EXPECT_NE(flush.err.find("1 run sent"), std::string::npos) << flush.err;
  const auto runs = History(store, "M1");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["result"], "interrupted");
  EXPECT_EQ(StepsOf(store, runs[0]["run"]), SamplesIn(quorvel.Out()));
}

// Two boards' runs stream into the one transaction at once: each is stored
// whole and apart, with its own unit, place and steps.
TEST_F(QuorvelResults, EachBoardsRunIsStoredWholeWhenSeveralStreamAtOnce) {
  auto& server = testing_support::PrivatePostgres::Shared();
  const std::string store = server.Uri(server.NewDatabase());
  auto env = Env();
  env.push_back("QUORVEL_SIM_BOARDS=2");
  env.push_back("QUORVEL_SIM_FAULT=delay:1");  // replies after 1 ms: the runs outlast the connecting
  const Finished r = testing_support::RunToEnd(
      Argv({"--results", store, "--board", "0,1", "--unit", "sim-0=SN-A", "--unit", "sim-1=SN-B", "--format", "csv",
            "run", "-"}),
      env, "mode adc\nadc 0 --count 120\nadc 1 --count 40\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(r.out);
  for (const auto& [unit, board] : {std::pair{"SN-A", "0"}, std::pair{"SN-B", "1"}}) {
    SCOPED_TRACE(unit);
    std::string rows;  // this board's rows, below the header
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].rfind(std::string(board) + ",", 0) == 0) rows += lines[i] + "\n";
    }
    const auto runs = History(store, unit);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["location"], std::string("sim-") + board);
    EXPECT_EQ(runs[0]["result"], "pass");
    const std::size_t steps = SamplesIn("header\n" + rows);
    EXPECT_EQ(steps, 161u);  // mode, then 120 and 40 samples
    EXPECT_EQ(StepsOf(store, runs[0]["run"]), steps);
  }
}

TEST_F(QuorvelResults, RunsWaitWhileTheServerIsDownAndAreSentOnceWhenItIsBack) {
  auto& server = testing_support::PrivatePostgres::Shared();
  const std::string store = server.Uri(server.NewDatabase());
  ASSERT_EQ(Quorvel({"--results", store, "--unit", "U0", "in", "B"}).exitCode, 0);

  server.Stop();
  struct Case {
    std::vector<std::string> args;
    int exit;
  };
  const std::vector<Case> whileDown{{{"in", "B"}, 0}, {{"in", "B", "--expect", "00"}, 1}, {{"in", "C"}, 0}};
  for (std::size_t i = 0; i < whileDown.size(); ++i) {
    std::vector<std::string> args{"--results", store, "--unit", "U" + std::to_string(i + 1)};
    args.insert(args.end(), whileDown[i].args.begin(), whileDown[i].args.end());
    const Finished r = Quorvel(args);
    EXPECT_EQ(r.exitCode, whileDown[i].exit) << "the record's fate never changes the exit status: " << r.err;
    EXPECT_NE(r.err.find(std::to_string(i + 1) + (i ? " runs wait" : " run waits") + " to be sent"),
              std::string::npos)
        << r.err;
  }
  const Finished refused = Quorvel({"--results", store, "results", "--flush"});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.err.find("3 runs wait"), std::string::npos) << refused.err;
  server.Start();

  // The next run sends what waited first; the flush then finds nothing.
  const Finished next = Quorvel({"--results", store, "--unit", "U9", "in", "B"});
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_NE(next.err.find("3 runs that waited sent"), std::string::npos) << next.err;
  const Finished flush = Quorvel({"--results", store, "results", "--flush"});
  EXPECT_EQ(flush.exitCode, 0) << flush.err;
  EXPECT_NE(flush.err.find("0 runs sent"), std::string::npos) << flush.err;

  std::set<std::string> ids;
  for (const std::string unit : {"U0", "U1", "U2", "U3", "U9"}) {
    const auto runs = History(store, unit);
    ASSERT_EQ(runs.size(), 1u) << unit;
    ids.insert(runs[0]["run"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(History(store, "U2")[0]["result"], "fail");
}

// A store edited by hand: the run is spooled with the reason, its exit
// status and its JUnit report are as the board made them.
TEST_F(QuorvelResults, AStoreWithValuesNoQuorvelWritesIsRefusedAndTheRunSpooled) {
  for (const std::string version : {"-1", "abc", "2147483648"}) {
    SCOPED_TRACE(version);
    fs::remove_all(dir_ / "data");
    const std::string path = (dir_ / ("results" + version + ".db")).string();
    ASSERT_EQ(Quorvel({"--results", "sqlite:" + path, "--unit", "U0", "in", "B"}).exitCode, 0);
    results::OpenSqlite(path)->Query("UPDATE schema_version SET version = $1", {version});
    const std::string junit = (dir_ / "report.xml").string();
    const Finished r =
        Quorvel({"--results", "sqlite:" + path, "--unit", "U1", "--junit", junit, "in", "B", "--expect", "00"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("schema version '" + version + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 run waits to be sent"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(junit));
    const Finished asked = Quorvel({"--results", "sqlite:" + path, "results", "--unit", "U0"});
    EXPECT_EQ(asked.exitCode, 3) << asked.err;
    EXPECT_NE(asked.err.find("schema version"), std::string::npos) << asked.err;
  }
}

// A spooled run that cannot be read back is set aside: the runs after it are
// recorded, --flush succeeds, --spool says why, and it is sent again once
// mended and asked for.
TEST_F(QuorvelResults, ASpooledRunThatCannotBeReadIsSetAsideAndTheNextRunsFlow) {
  // Its store is out of reach: its folder is a file.
  const fs::path blocked = dir_ / "blocked";
  { std::ofstream(blocked) << "not a folder"; }
  const std::string store = "sqlite:" + (blocked / "results.db").string();
  ASSERT_EQ(Quorvel({"--results", store, "--unit", "U0", "in", "B"}).exitCode, 0);
  const std::string spool = (dir_ / "data" / "quorvel" / "spool.db").string();
  results::OpenSqlite(spool)->Query("UPDATE runs SET exit_status = 'x'");
  fs::remove(blocked);

  const Finished next = Quorvel({"--results", store, "--unit", "U1", "in", "B"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_NE(next.err.find("1 run set aside in the spool"), std::string::npos) << next.err;
  EXPECT_EQ(History(store, "U1").size(), 1u);
  const Finished flush = Quorvel({"--results", store, "results", "--flush"});
  EXPECT_EQ(flush.exitCode, 0) << flush.err;
  EXPECT_NE(flush.err.find("0 runs wait; 1 run set aside"), std::string::npos) << flush.err;
  const Finished listed = Quorvel({"--results", store, "results", "--spool"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("set aside: it cannot be read back from the spool: a stored exit_status is 'x'"),
            std::string::npos)
      << listed.out;

  results::OpenSqlite(spool)->Query("UPDATE runs SET exit_status = 0");
  const Finished resent = Quorvel({"--results", store, "results", "--flush", "--resend-set-aside"});
  EXPECT_EQ(resent.exitCode, 0) << resent.err;
  EXPECT_NE(resent.err.find("1 run sent"), std::string::npos) << resent.err;
  EXPECT_EQ(History(store, "U0").size(), 1u);
}

// Runs wait for the store they were meant for: a scratch store named by a
// later run never gets them, and --flush there says that they wait.
TEST_F(QuorvelResults, ASpooledRunIsSentOnlyToItsOwnStore) {
  auto& server = testing_support::PrivatePostgres::Shared();
  const std::string database = server.NewDatabase();
  const std::string line = server.Uri(database);
  const std::string scratch = "sqlite:" + (dir_ / "scratch.db").string();
  server.Stop();
  const Finished down = Quorvel({"--results", line, "--unit", "L1", "in", "B"});
  server.Start();
  EXPECT_EQ(down.exitCode, 0);
  EXPECT_NE(down.err.find("1 run waits to be sent"), std::string::npos) << down.err;

  const Finished bench = Quorvel({"--results", scratch, "--unit", "S1", "in", "B"});
  EXPECT_EQ(bench.exitCode, 0) << bench.err;
  EXPECT_EQ(bench.err.find("sent"), std::string::npos) << bench.err;
  EXPECT_TRUE(History(scratch, "L1").empty());
  const Finished flushScratch = Quorvel({"--results", scratch, "results", "--flush"});
  EXPECT_EQ(flushScratch.exitCode, 3) << "a run still waits, for another store";
  EXPECT_NE(flushScratch.err.find("1 run waits for other stores"), std::string::npos) << flushScratch.err;

  const Finished flushLine = Quorvel({"--results", line, "results", "--flush"});
  EXPECT_EQ(flushLine.exitCode, 0) << flushLine.err;
  EXPECT_EQ(History(line, "L1").size(), 1u);
  EXPECT_TRUE(History(scratch, "L1").empty());
}

// --flush succeeds only when nothing waits: not when the spool cannot be
// read, nor while another process sends from it.
TEST_F(QuorvelResults, FlushFailsWhileRunsWaitUnseen) {
  const fs::path blocked = dir_ / "blocked";
  { std::ofstream(blocked) << "not a folder"; }
  const std::string store = "sqlite:" + (blocked / "results.db").string();
  ASSERT_EQ(Quorvel({"--results", store, "--unit", "U0", "in", "B"}).exitCode, 0);
  fs::remove(blocked);
  const std::string spool = (dir_ / "data" / "quorvel" / "spool.db").string();
  {
    const int held = open((spool + ".sending").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const Finished busy = Quorvel({"--results", store, "results", "--flush"});
    close(held);
    EXPECT_EQ(busy.exitCode, 3);
    EXPECT_NE(busy.err.find("1 run waits; another quorvel is sending from the spool now"), std::string::npos)
        << busy.err;
  }
  results::OpenSqlite(spool)->Query("DROP TABLE steps");
  const Finished broken = Quorvel({"--results", store, "results", "--flush"});
  EXPECT_EQ(broken.exitCode, 3);
  EXPECT_NE(broken.err.find("no such table: steps"), std::string::npos) << broken.err;
  EXPECT_EQ(broken.err.find("0 runs wait"), std::string::npos) << broken.err;
}

// PostgreSQL refuses a run for its values (a unit too long for its index):
// that run is set aside in the spool and the runs behind it are recorded.
TEST_F(QuorvelResults, ARunTheServerRefusesForItsValuesIsSetAsideAndTheRestFlow) {
  auto& server = testing_support::PrivatePostgres::Shared();
  const std::string store = server.Uri(server.NewDatabase());
  std::string unit;
  std::uint32_t seed = 31;
  for (int i = 0; i < 2800; ++i) {
    seed = seed * 1103515245u + 12345u;
    unit += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(seed >> 16) % 62];
  }
  {
    results::StoreError error;
    auto spool = results::Spool::Open((dir_ / "data" / "quorvel" / "spool.db").string(), error);
    ASSERT_TRUE(spool) << error.message;
    results::Run run;
    run.id = results::NewRunId();
    run.unit = unit;
    run.station = "st";
    run.location = "sim-0";
    run.started = run.ended = results::Clock::now();
    run.toolVersion = "test";
    ASSERT_FALSE(spool->Add(run, results::StoreIdentity({results::StoreUrl::Kind::Postgres, store})));
  }
  const Finished next = Quorvel({"--results", store, "--unit", "U1", "in", "B"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_NE(next.err.find("1 run set aside in the spool"), std::string::npos) << next.err;
  EXPECT_EQ(History(store, "U1").size(), 1u);
  const Finished listed = Quorvel({"--results", store, "results", "--spool"});
  EXPECT_NE(listed.out.find("index row size"), std::string::npos) << listed.out;
  const Finished flush = Quorvel({"--results", store, "results", "--flush"});
  EXPECT_EQ(flush.exitCode, 0) << flush.err;
}

// The run's end waits for a store that does not answer no longer than
// --results-timeout, however it fails to answer; then the run is spooled and
// the exit status is the board's.
TEST_F(QuorvelResults, TheRunsEndWaitsForAStuckStoreOnlyItsTimeout) {
  auto& server = testing_support::PrivatePostgres::Shared();
  const std::string pg = server.Uri(server.NewDatabase());
  const std::string lite = (dir_ / "results.db").string();
  // A host that takes connections and never says a word.
  std::vector<int> silent;
  std::vector<std::string> hosts;
  for (int i = 0; i < 3; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(fd, 8), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    silent.push_back(fd);
    hosts.push_back("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  }
  // Another process holds what the run must write to.
  ASSERT_EQ(Quorvel({"--results", "sqlite:" + lite, "--unit", "U0", "in", "B"}).exitCode, 0);
  auto liteHolder = results::OpenSqlite(lite);
  liteHolder->Begin();
  results::StoreError error;
  auto pgHolder = results::ResultsStore::Open({results::StoreUrl::Kind::Postgres, pg}, error);
  ASSERT_TRUE(pgHolder) << error.message;
  pgHolder->connection().Begin();
  pgHolder->connection().Query("LOCK TABLE runs IN ACCESS EXCLUSIVE MODE");

  struct Case {
    std::string what;
    std::string store;
  };
  const std::vector<Case> cases{
      {"a host that never answers", "postgresql://" + hosts[0] + "/results"},
      {"three hosts that never answer", "postgresql://" + hosts[0] + "," + hosts[1] + "," + hosts[2] + "/results"},
      {"a table locked by another connection", pg},
      {"a SQLite file another process writes", "sqlite:" + lite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto began = std::chrono::steady_clock::now();
    const Finished r =
        Quorvel({"--results", c.store, "--results-timeout", "400", "--unit", "U1", "in", "B", "--expect", "00"});
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The client's deadline, or the server's own lock_timeout set to the same.
    EXPECT_TRUE(r.err.find("did not answer within 400 ms") != std::string::npos ||
                r.err.find("lock timeout") != std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("to be sent from"), std::string::npos) << r.err;
    EXPECT_LT(took, std::chrono::seconds(4)) << "a store that does not answer held the run's end";
  }
  for (const int fd : silent) close(fd);
}

// An interrupt while the run's end waits for the store: the run goes to the
// spool at once and the program ends as interrupted.
TEST_F(QuorvelResults, AnInterruptWhileTheStoreIsWaitedForSpoolsAtOnce) {
  auto& server = testing_support::PrivatePostgres::Shared();
  const std::string store = server.Uri(server.NewDatabase());
  ASSERT_EQ(Quorvel({"--results", store, "--unit", "U0", "in", "B"}).exitCode, 0);
  results::StoreError error;
  auto holder = results::ResultsStore::Open({results::StoreUrl::Kind::Postgres, store}, error);
  ASSERT_TRUE(holder) << error.message;
  holder->connection().Begin();
  holder->connection().Query("LOCK TABLE runs IN ACCESS EXCLUSIVE MODE");
  auto watcher = results::ResultsStore::Open({results::StoreUrl::Kind::Postgres, store}, error);
  ASSERT_TRUE(watcher) << error.message;

  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const auto blocked = [&watcher] {
      return std::stoi(*watcher->connection().Query("SELECT count(*) FROM pg_locks WHERE NOT granted")[0][0]);
    };
    const int before = blocked();  // the backends of earlier runs still wait: the server notices no client gone
    ChildProcess quorvel(Argv({"--results", store, "--results-timeout", "60000", "--unit", "U1", "in", "B"}), Env());
    // Its statement waits for the lock, and its row is out: the run's end is near or begun.
    bool waiting = false;
    for (int polls = 0; polls < 2000 && !waiting; ++polls) {
      waiting = blocked() > before && !Lines(quorvel.Out()).empty();
      if (!waiting) usleep(5000);
    }
    ASSERT_TRUE(waiting) << quorvel.Err();
    const auto began = std::chrono::steady_clock::now();
    quorvel.Signal(signal);
    // A signal that lands between the row and the wait ends the run, not the
    // wait: the next one cuts the wait.
    if (!quorvel.Wait(std::chrono::seconds(2))) {
      quorvel.Signal(signal);
      ASSERT_TRUE(quorvel.Wait(std::chrono::seconds(10)));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(quorvel.ExitCode(), 128 + signal) << quorvel.Err();
    EXPECT_NE(quorvel.Err().find("interrupted while waiting for"), std::string::npos) << quorvel.Err();
    EXPECT_NE(quorvel.Err().find("to be sent from"), std::string::npos) << quorvel.Err();
  }
  holder->connection().Rollback();
  const Finished flush = Quorvel({"--results", store, "results", "--flush"});
  EXPECT_EQ(flush.exitCode, 0) << flush.err;
  EXPECT_EQ(History(store, "U1").size(), 2u);
}

// The station's file says what runs are recorded as; a question is narrowed
// by its own options only, and text says by which.
TEST_F(QuorvelResults, AQuestionIsFilteredOnlyByItsOwnOptionsAndSaysByWhich) {
  const std::string store = "sqlite:" + (dir_ / "results.db").string();
  fs::create_directories(dir_ / "config" / "quorvel");
  std::ofstream(dir_ / "config" / "quorvel" / "quorvel.toml") << "station = \"line3-st2\"\nunit = \"SN-CONF\"\n";
  ASSERT_EQ(Quorvel({"--results", store, "in", "B"}).exitCode, 0);  // recorded as line3-st2, SN-CONF
  ASSERT_EQ(Quorvel({"--results", store, "--station", "st1", "--unit", "U1", "in", "B"}).exitCode, 0);
  ASSERT_EQ(Quorvel({"--results", store, "--station", "st1", "--unit", "U1", "in", "B", "--expect", "00"}).exitCode,
            1);

  const Finished all = Quorvel({"--results", store, "results", "--summary"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(Lines(all.out),
            (std::vector<std::string>{
                "station line3-st2, program -: 1 run, 1 unit, first-pass yield 100.0% (1/1), final yield 100.0% (1/1)",
                "station st1, program -: 2 runs, 1 unit, first-pass yield 100.0% (1/1), final yield 0.0% (0/1)",
                "  fails most: in B: failed in 1 run (50.0% of the completed runs)"}))
      << all.out;

  const Finished one = Quorvel({"--results", store, "results", "--summary", "--station", "st1", "--since",
                                "2000-01-01", "--until", "2999-01-01T00:00"});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  const auto lines = Lines(one.out);
  ASSERT_EQ(lines.size(), 3u) << one.out;
  EXPECT_EQ(lines[0],
            "summary of the runs at station st1, started on or after 2000-01-01, started before 2999-01-01T00:00:");
  EXPECT_EQ(lines[1].rfind("station st1, program -: 2 runs", 0), 0u) << one.out;

  const Finished none = Quorvel({"--results", store, "results", "--summary", "--station", "nowhere"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(Lines(none.out), (std::vector<std::string>{"summary of the runs at station nowhere:", "no runs match"}));

  // The unit in the station's file is no question either: --unit on the command line is.
  const auto history = History(store, "SN-CONF");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["station"], "line3-st2");
  const Finished atStation = Quorvel({"--results", store, "results", "--unit", "U1", "--station", "st1"});
  EXPECT_EQ(atStation.exitCode, 0) << atStation.err;
  EXPECT_EQ(Lines(atStation.out).front(), "the runs of the unit U1 at station st1:");
  EXPECT_EQ(Lines(atStation.out).size(), 4u) << atStation.out;  // the heading, two runs, one failing step
  const Finished elsewhere = Quorvel({"--results", store, "results", "--unit", "U1", "--station", "line3-st2"});
  EXPECT_EQ(elsewhere.exitCode, 1);
  EXPECT_NE(elsewhere.err.find("the unit U1 has no runs at station line3-st2 in " + store), std::string::npos)
      << elsewhere.err;
}

// Every step of one run, and a step's statistics over the runs that made it:
// the statistics agree with the values the runs themselves list.
TEST_F(QuorvelResults, ARunIsShownWholeAndAStepsStatisticsAgreeWithItsRuns) {
  const std::string store = "sqlite:" + (dir_ / "results.db").string();
  std::ofstream(dir_ / "test.qvs") << "mode adc\nadc 0 --expect-range 0:1023\nin B --expect 00\n";
  for (const char* unit : {"U1", "U2", "U3"}) {
    ASSERT_EQ(Quorvel({"--results", store, "--station", "st1", "--unit", unit, "--keep-going", "run",
                       (dir_ / "test.qvs").string()})
                  .exitCode,
              1);
  }
  const auto runs = History(store, "U2");
  ASSERT_EQ(runs.size(), 1u);
  const std::string id = runs[0]["run"];

  const Finished whole = Quorvel({"--results", store, "--format", "json", "results", "--run", id});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const auto run = nlohmann::json::parse(whole.out);
  EXPECT_EQ(run["unit"], "U2");
  ASSERT_EQ(run["steps"].size(), 3u);  // every step, passing or not
  EXPECT_EQ(run["steps"][1]["name"], "line 2: adc 0");
  EXPECT_EQ(run["steps"][1]["low"], 0.0);
  EXPECT_EQ(run["steps"][1]["high"], 1023.0);
  EXPECT_EQ(run["steps"][1]["status"], "ok");
  EXPECT_EQ(run["steps"][2]["status"], "expectation-failed");
  const double value = std::stod(run["steps"][1]["value"].get<std::string>());

  const Finished step = Quorvel({"--results", store, "--format", "json", "results", "--step", "line 2: adc 0",
                                 "--station", "st1", "--since", "2000-01-01"});
  ASSERT_EQ(step.exitCode, 0) << step.err;
  const auto statistics = nlohmann::json::parse(step.out);
  EXPECT_EQ(statistics["step"], "line 2: adc 0");
  EXPECT_EQ(statistics["count"], 3);
  EXPECT_EQ(statistics["passed"], 3);
  EXPECT_EQ(statistics["mean"], value);  // the simulated board reads the same every time
  EXPECT_EQ(statistics["sd"], 0.0);
  EXPECT_EQ(statistics["cpk"], nullptr);  // no spread, no capability
  ASSERT_EQ(statistics["limits"].size(), 1u);
  EXPECT_EQ(statistics["limits"][0]["high"], 1023.0);
  long binned = 0;
  for (const auto& bin : statistics["histogram"]) binned += bin["count"].get<long>();
  EXPECT_EQ(binned, 3);

  const Finished port = Quorvel({"--results", store, "results", "--step", "line 3: in B"});
  ASSERT_EQ(port.exitCode, 0) << port.err;
  EXPECT_NE(port.out.find("3 steps: 0 passed, 3 failed"), std::string::npos) << port.out;
  EXPECT_NE(port.out.find("limits expected 00 mask FF"), std::string::npos) << port.out;
  const Finished text = Quorvel({"--results", store, "results", "--step", "line 2: adc 0"});
  EXPECT_NE(text.out.find("<- low limit 0"), std::string::npos) << text.out;
  const Finished csv = Quorvel({"--results", store, "--format", "csv", "results", "--run", id});
  EXPECT_EQ(Lines(csv.out).size(), 5u) << csv.out;  // the header, the run, its three steps

  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string said;
  };
  const std::vector<Case> cases{
      {{"results", "--run", "no-such-run"}, 1, "there is no run no-such-run in " + store},
      {{"results", "--step", "line 2: adc 0", "--station", "st9"}, 1, "has no measurements in the runs at station st9"},
      {{"results", "--step", "line 2: adc 0", "--by", "lot"}, 2, "--by only means something with --summary"},
      {{"results", "--run", id, "--station", "st1"}, 2, "--station does not go with it"},
      {{"results", "--run", id, "--step", "x"}, 2, "ask one thing"},
      {{"results", "--run", id, "--since", "2000-01-01"}, 2, "--since only means something with --summary or --step"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--results", store};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished r = Quorvel(args);
    EXPECT_EQ(r.exitCode, c.exit) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A question never makes a store: a file or folder that is not there stays
// so, an empty file or database stays empty, and each is named (exit 3).
TEST_F(QuorvelResults, AQuestionOnAStoreThatIsNotThereMakesNothing) {
  auto& server = testing_support::PrivatePostgres::Shared();
  const std::string emptyDatabase = server.Uri(server.NewDatabase());
  const fs::path missing = dir_ / "nonexistent" / "x.db";
  const fs::path emptyFile = dir_ / "empty.db";
  std::ofstream(emptyFile).close();
  struct Case {
    std::string store;
    std::string said;
  };
  const std::vector<Case> cases{
      {"sqlite:" + missing.string(), "no results store at sqlite:" + missing.string() + ": no such file"},
      {"sqlite:" + emptyFile.string(), "no results store at sqlite:" + emptyFile.string() + ": no run was ever"},
      {emptyDatabase, "no results store at " + emptyDatabase + ": no run was ever"},
      {server.Uri("nosuchdatabase"), "nosuchdatabase"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& question :
         {std::vector<std::string>{"results", "--summary"}, std::vector<std::string>{"results", "--unit", "U1"}}) {
      std::vector<std::string> args{"--results", c.store};
      args.insert(args.end(), question.begin(), question.end());
      const Finished r = Quorvel(args);
      EXPECT_EQ(r.exitCode, 3) << c.store << ": " << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  EXPECT_EQ(fs::file_size(emptyFile), 0u);
  results::StoreError error;
  auto database = results::ResultsStore::Open({results::StoreUrl::Kind::Postgres, emptyDatabase}, error,
                                              results::StoreUse::Ask);
  EXPECT_FALSE(database) << "the empty database was given tables";
}

// No password reaches a person or a file, whichever way the store was
// named and whatever is wrong with it.
TEST_F(QuorvelResults, NoPasswordIsEverShownOrWritten) {
  const std::string secret = "S3cretWord";
  const std::vector<std::string> hostile{
      "postgresql://line:" + secret + "@[::1/results",
      "postgresql://line:" + secret + "%ZZ@localhost/results",
      "postgresql://line@localhost/results?password=" + secret + "%00",
      "postgresql://line@localhost/results?sslpassword=x&password=" + secret,
      "postgresq://line:" + secret + "@localhost/results",
      "psql://line:" + secret + "@localhost/results",
      // Out of reach: the run waits in the spool.
      "postgresql://line:" + secret + "@/results?host=" + (dir_ / "no-server").string() + "&password=" + secret,
  };
  fs::create_directories(dir_ / "config" / "quorvel");
  for (const std::string& uri : hostile) {
    SCOPED_TRACE(uri);
    const auto junit = dir_ / "run.xml";
    const auto trace = dir_ / "trace.txt";
    std::vector<Finished> said;
    said.push_back(Quorvel({"--results", uri, "--unit", "U1", "--junit", junit.string(), "--trace", trace.string(),
                            "in", "B"}));
    said.push_back(Quorvel({"--results", uri, "results", "--summary"}));
    said.push_back(Quorvel({"--results", uri, "results", "--flush"}));
    auto env = Env();
    env.push_back("QUORVEL_RESULTS=" + uri);
    said.push_back(testing_support::RunToEnd(Argv({"--unit", "U1", "in", "B"}), env));
    std::ofstream(dir_ / "config" / "quorvel" / "quorvel.toml") << "results = \"" << uri << "\"\n";
    said.push_back(Quorvel({"results", "--summary"}));
    said.push_back(Quorvel({"--unit", "U1", "in", "B"}));
    fs::remove(dir_ / "config" / "quorvel" / "quorvel.toml");
    for (const Finished& r : said) {
      EXPECT_NE(r.err, "");
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    }
    for (const auto& written : fs::recursive_directory_iterator(dir_)) {
      if (!written.is_regular_file()) continue;
      std::ifstream file(written.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find(secret), std::string::npos) << written.path();
    }
  }
  EXPECT_TRUE(fs::exists(dir_ / "data" / "quorvel" / "spool.db")) << "the reachable-looking store's runs wait";
}

}  // namespace

// PostgreSQL support is a module found beside the program's own install,
// wherever that was put: a copy of quorvel installed under a prefix of the
// test's own says plainly that the module is missing (its run waits in the
// spool), and once the module is installed there it records into PostgreSQL
// and sends what waited.
TEST_F(QuorvelResults, PostgresSupportIsLoadedFromBesideTheInstallAndItsAbsenceIsSaid) {
  auto& server = testing_support::PrivatePostgres::Shared();
  const std::string store = server.Uri(server.NewDatabase());
  const fs::path prefix = dir_ / "prefix";
  fs::create_directories(prefix / "bin");
  fs::copy_file(QUORVEL_EXE, prefix / "bin" / "quorvel");
  auto env = Env();
  env.push_back(std::string("QUORVEL_SIM_DIR=") + QUORVEL_BUILD_SIM_DIR);
  const auto installed = [&](const std::string& unit) {
    return testing_support::RunToEnd(
        {(prefix / "bin" / "quorvel").string(), "--sim", "--results", store, "--unit", unit, "in", "B"}, env);
  };

  const fs::path module = prefix / QUORVEL_RELATIVE_POSTGRES_MODULE;
  const Finished missing = installed("P1");
  EXPECT_EQ(missing.exitCode, 0) << "the record's fate never changes the exit status: " << missing.err;
  EXPECT_NE(missing.err.find("PostgreSQL support is not installed: " + module.string() + ": "), std::string::npos)
      << missing.err;
  EXPECT_NE(missing.err.find("1 run waits to be sent"), std::string::npos) << missing.err;

  fs::create_directories(module.parent_path());
  fs::copy_file(QUORVEL_POSTGRES_MODULE, module);
  const Finished recorded = installed("P2");
  EXPECT_EQ(recorded.exitCode, 0) << recorded.err;
  EXPECT_NE(recorded.err.find("1 run that waited sent"), std::string::npos) << recorded.err;
  for (const std::string unit : {"P1", "P2"}) EXPECT_EQ(History(store, unit).size(), 1u) << unit;
}
