// quorvel recording its runs, as a separate process on the simulated
// board: into SQLite by default, into a private PostgreSQL server, into the
// station's spool while that server is down; and `quorvel results`.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "results/private_postgres.h"
#include "results/results_store.h"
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
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<nlohmann::json> runs;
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
  EXPECT_EQ(lines[0], "station,runs,units,first_pass_yield,final_yield,line,command,failed_runs,share");
  EXPECT_EQ(lines[1], "st 3,2,1,0.0000,1.0000,,,,");
  EXPECT_EQ(lines[2], "st 3,2,1,0.0000,1.0000,0,in B,1,0.5000");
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
