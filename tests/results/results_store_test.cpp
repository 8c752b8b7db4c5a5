// The results store on SQLite and on a private PostgreSQL server: runs
// kept verbatim and once, the questions, the schema's versions, many
// stations at once, a station killed while writing, and the spool.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "results/private_postgres.h"
#include "results/results_store.h"
#include "results/schema.h"
#include "results/spool.h"
#include "support/child_process.h"

namespace {

using namespace results;
using testing_support::PrivatePostgres;

Clock::time_point At(int minute, int second = 0) {
  return Clock::from_time_t(1797000000) + std::chrono::minutes(minute) + std::chrono::seconds(second);
}

Step MakeStep(int line, const std::string& command, const std::string& status) {
  Step step;
  step.line = line;
  step.command = command;
  step.value = "3F";
  step.outcome = *test_record::ParseOutcome(status);
  step.started = At(0, line);
  step.ended = At(0, line + 1);
  return step;
}

results::Run MakeRun(const std::string& unit, const std::string& station, int minute, RunResult result,
            std::vector<Step> steps = {}) {
  results::Run run;
  run.id = NewRunId();
  run.unit = unit;
  run.station = station;
  run.location = "board 0";
  run.started = At(minute);
  run.ended = At(minute, 30);
  run.result = result;
  run.exitStatus = result == RunResult::Pass ? 0 : 1;
  run.toolVersion = "1.0.0";
  run.library = "/usr/lib/libmpusbapi.so";
  run.steps = std::move(steps);
  return run;
}

class StoreTest : public ::testing::TestWithParam<StoreUrl::Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == StoreUrl::Kind::Sqlite) {
      folder_ = testing_support::MakeTestFolder("results-store");
      url_ = {StoreUrl::Kind::Sqlite, (folder_ / "results.db").string()};
    } else {
      auto& server = PrivatePostgres::Shared();
      url_ = {StoreUrl::Kind::Postgres, server.Uri(server.NewDatabase())};
    }
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  std::unique_ptr<ResultsStore> OpenStore() {
    StoreError error;
    auto store = ResultsStore::Open(url_, error);
    EXPECT_TRUE(store) << error.message;
    return store;
  }

  std::filesystem::path folder_;
  StoreUrl url_;
};

std::string StoreName(const ::testing::TestParamInfo<StoreUrl::Kind>& info) {
  return info.param == StoreUrl::Kind::Sqlite ? "Sqlite" : "Postgres";
}

// Written both ways a station writes: straight away, and through the
// statement readied while the board ran (PrepareWrite).
TEST_P(StoreTest, KeepsHostileTextVerbatimAndARunOnlyOnce) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "not prepared");
    if (prepared) store->PrepareWrite();
    const std::string hostile = std::string(prepared ? "P" : "") +
                                "U'1\"; DROP TABLE runs; -- SELECT * FROM steps WHERE ''='' OR 1=1; \\x00 ユニット";
    results::Run run = MakeRun(hostile, "st'ation; DELETE FROM runs", 1, RunResult::Fail,
                               {MakeStep(1, "in B", "ok"), MakeStep(2, "adc 3", "expectation-failed")});
    run.tags = {{"operator", "O'Brien; --"}, {"lot", "'); INSERT INTO runs VALUES ('x"}, {"fixture", "$1 ?1 %s"}};
    run.steps[0].expected = "3F";
    run.steps[0].mask = "F0";
    run.steps[1].low = 0.1;
    run.steps[1].high = 1023.5;
    run.steps[1].detail = "512 outside 0.1..1023.5; '\"";

    bool inserted = false;
    ASSERT_FALSE(store->Write(run, &inserted));
    EXPECT_TRUE(inserted);
    ASSERT_FALSE(store->Write(run, &inserted));
    EXPECT_FALSE(inserted) << "a run sent again is taken once";

    std::optional<results::Run> loaded;
    ASSERT_FALSE(store->Load(run.id, loaded));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->unit, hostile);
    EXPECT_EQ(loaded->station, run.station);
    EXPECT_EQ(loaded->started, run.started);
    EXPECT_EQ(loaded->result, RunResult::Fail);
    EXPECT_EQ(loaded->library, run.library);
    auto tags = run.tags;
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(loaded->tags, tags);
    ASSERT_EQ(loaded->steps.size(), 2u);
    EXPECT_EQ(loaded->steps[0].expected, "3F");
    EXPECT_EQ(loaded->steps[0].mask, "F0");
    EXPECT_FALSE(loaded->steps[0].low);
    EXPECT_EQ(loaded->steps[1].low, 0.1);
    EXPECT_EQ(loaded->steps[1].high, 1023.5);
    EXPECT_EQ(loaded->steps[1].detail, run.steps[1].detail);

    std::vector<results::Run> history;
    ASSERT_FALSE(store->History(hostile, history));
    EXPECT_EQ(history.size(), 1u);
  }
}

// Readying is best effort: a statement the server refuses is run as text
// later and fails there with the server's own message, and the connection
// stays usable; one readied runs the same inside a transaction as outside.
TEST_P(StoreTest, AStatementThatCannotBeReadiedFailsOnlyWhenRun) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  SqlConnection& db = store->connection();
  db.Prepare("INSERT INTO no_such_table (a) VALUES ($1)", 1);
  try {
    db.Query("INSERT INTO no_such_table (a) VALUES ($1)", {"x"});
    ADD_FAILURE() << "a statement on a missing table ran";
  } catch (const StoreFailure& failure) {
    EXPECT_EQ(failure.kind(), FailureKind::Failed);
    EXPECT_NE(std::string(failure.what()).find("no_such_table"), std::string::npos) << failure.what();
  }
  const std::string count = "SELECT count(*) FROM runs WHERE unit = $1";
  db.Prepare(count, 1);
  ASSERT_FALSE(store->Write(MakeRun("after", "s1", 1, RunResult::Pass)));
  EXPECT_EQ(*db.Query(count, {"after"})[0][0], "1");
  {
    Transaction transaction(db);
    EXPECT_EQ(*db.Query(count, {"after"})[0][0], "1");
    transaction.Commit();
  }
}

// Step texts that a list of values written as one text (an array's or a CSV
// row's) would misread: its own quotes, separators, braces, escapes and the
// word for no value, each in every text column of a step.
TEST_P(StoreTest, KeepsStepTextsVerbatimWhateverTheirPunctuation) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  const std::vector<std::string> texts = {"NULL", "", " padded ", "{1,2}", "a\\\"b", "\\", "\"", "x,y", "}{",
                                          "\"NULL\"", "tab\there", "line\nbreak", "$2", "?1"};
  std::vector<Step> steps;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Step step = MakeStep(static_cast<int>(i) + 1, texts[i], "ok");
    step.value = texts[i];
    step.detail = texts[i];
    step.expected = texts[i];
    if (i % 2) step.low = -0.5 * static_cast<double>(i);
    steps.push_back(step);
  }
  const results::Run run = MakeRun("punctuation", "station", 2, RunResult::Pass, steps);
  ASSERT_FALSE(store->Write(run));
  std::optional<results::Run> loaded;
  ASSERT_FALSE(store->Load(run.id, loaded));
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->steps.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Step& got = loaded->steps[i];
    EXPECT_EQ(got.line, static_cast<int>(i) + 1);
    EXPECT_EQ(got.command, texts[i]) << i;
    EXPECT_EQ(got.value, texts[i]) << i;
    EXPECT_EQ(got.detail, texts[i]) << i;
    EXPECT_EQ(got.expected, std::optional<std::string>(texts[i])) << i;
    EXPECT_FALSE(got.mask) << i;
    EXPECT_EQ(got.low, steps[i].low) << i;
    EXPECT_EQ(got.started, steps[i].started) << i;
  }
}

// A run written while it goes on (its row, then its steps in pieces, then
// its end) in one transaction: nobody sees any of it before the commit, it
// is then the same run a single write stores, a run already there is left
// as it is, and a transaction rolled back leaves nothing.
TEST_P(StoreTest, ARunWrittenWhileItGoesOnIsSeenWholeAtItsCommitOnly) {
  auto writer = OpenStore();
  auto reader = OpenStore();
  ASSERT_TRUE(writer && reader);
  writer->PrepareStream();
  SqlConnection& db = writer->connection();
  std::vector<Step> steps;
  for (int i = 0; i < 7; ++i) steps.push_back(MakeStep(i + 1, "adc " + std::to_string(i), i == 5 ? "no-reply" : "ok"));
  steps[2].low = 0.25;
  steps[2].expected = "0F";
  results::Run run = MakeRun("S'1; --", "s1", 3, RunResult::Fail, steps);
  run.tags = {{"lot", "L'7"}, {"operator", "{a,\"b\"}"}};
  // The row as it stands when the board starts: no steps, not ended.
  results::Run head = run;
  head.steps.clear();
  head.ended = head.started;
  head.result = RunResult::Error;
  head.exitStatus = 0;
  head.library = "";
  auto loaded = [&](const std::string& id) {
    std::optional<results::Run> found;
    EXPECT_FALSE(reader->Load(id, found));
    return found;
  };

  db.Begin();
  ASSERT_TRUE(InsertRunHead(db, head));
  InsertSteps(db, run.id, {steps.begin(), steps.begin() + 3}, 0);
  InsertSteps(db, run.id, {}, 3);
  InsertSteps(db, run.id, {steps.begin() + 3, steps.begin() + 5}, 3);
  EXPECT_FALSE(loaded(run.id)) << "seen before its commit";
  InsertRunEnd(db, run, 5);
  EXPECT_FALSE(loaded(run.id)) << "seen before its commit";
  db.Commit();

  const auto streamed = loaded(run.id);
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->result, RunResult::Fail);
  EXPECT_EQ(streamed->exitStatus, 1);
  EXPECT_EQ(streamed->ended, run.ended);
  EXPECT_EQ(streamed->library, run.library);
  EXPECT_EQ(streamed->unit, run.unit);
  EXPECT_EQ(streamed->tags, run.tags);
  ASSERT_EQ(streamed->steps.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(streamed->steps[i].command, steps[i].command) << "in order, each once";
    EXPECT_EQ(streamed->steps[i].outcome, steps[i].outcome) << i;
    EXPECT_EQ(streamed->steps[i].low, steps[i].low) << i;
    EXPECT_EQ(streamed->steps[i].expected, steps[i].expected) << i;
  }
  std::vector<results::Run> history;
  ASSERT_FALSE(reader->History(run.unit, history));
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0].steps.size(), 1u) << "its failing step";

  // Sent again (a spool's retry): the row is there, nothing of it is written twice.
  db.Begin();
  EXPECT_FALSE(InsertRunHead(db, head));
  db.Commit();
  EXPECT_EQ(loaded(run.id)->result, RunResult::Fail);

  // Rolled back (the store failed, the run goes to the spool): nothing stays.
  const results::Run dropped = MakeRun("dropped", "s1", 4, RunResult::Pass, steps);
  db.Begin();
  ASSERT_TRUE(InsertRunHead(db, dropped));
  InsertSteps(db, dropped.id, dropped.steps, 0);
  db.Rollback();
  EXPECT_FALSE(loaded(dropped.id));
  EXPECT_EQ(*reader->connection().Query("SELECT count(*) FROM steps WHERE run = $1", {dropped.id})[0][0], "0");
  // The end of a run whose row is not in the transaction is an error, not a run without a row.
  db.Begin();
  EXPECT_THROW(InsertRunEnd(db, dropped, 0), StoreFailure);
  db.Rollback();
  EXPECT_FALSE(loaded(dropped.id));
}

// A run's test program and each step's name, limits and value in its units
// are kept as they were given, whether the run is written at its end or
// while it goes on; a command-line run's program is "-", with no hashes.
TEST_P(StoreTest, KeepsEachRunsProgramAndEachStepsNameLimitsAndUnits) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  store->PrepareStream();
  Step vref = MakeStep(4, "adc 3", "expectation-failed");
  vref.name = "vref";
  vref.value = "560";
  vref.scaled = 560 * 0.0048876;
  vref.units = "V";
  vref.low = 2.3;
  vref.high = 2.7;
  Step loopback = MakeStep(6, "in B", "ok");
  loopback.name = "loopback-B";
  loopback.expected = "5A";
  loopback.mask = "0F";
  results::Run run = MakeRun("U1", "s1", 1, RunResult::Fail, {vref, loopback, MakeStep(7, "out A 55", "ok")});
  run.program = "station-walk";
  run.revision = "2026.12-b";
  run.scriptSha256 = std::string(64, 'a');
  run.limitsFile = "limits/walk.toml";
  run.limitsSha256 = std::string(64, 'b');
  results::Run streamed = run;
  streamed.id = NewRunId();
  results::Run commandLine = MakeRun("U2", "s1", 2, RunResult::Pass, {MakeStep(0, "in B", "ok")});
  commandLine.program = "-";

  ASSERT_FALSE(store->Write(run));
  ASSERT_FALSE(store->Write(commandLine));
  SqlConnection& db = store->connection();
  db.Begin();
  ASSERT_TRUE(InsertRunHead(db, streamed));
  InsertSteps(db, streamed.id, {streamed.steps.begin(), streamed.steps.begin() + 1}, 0);
  InsertRunEnd(db, streamed, 1);
  db.Commit();

  for (const results::Run* written : {&run, &streamed}) {
    std::optional<results::Run> loaded;
    ASSERT_FALSE(store->Load(written->id, loaded));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->program, "station-walk");
    EXPECT_EQ(loaded->revision, "2026.12-b");
    EXPECT_EQ(loaded->scriptSha256, run.scriptSha256);
    EXPECT_EQ(loaded->limitsFile, "limits/walk.toml");
    EXPECT_EQ(loaded->limitsSha256, run.limitsSha256);
    ASSERT_EQ(loaded->steps.size(), 3u);
    EXPECT_EQ(loaded->steps[0].name, "vref");
    EXPECT_EQ(loaded->steps[0].value, "560");
    EXPECT_EQ(loaded->steps[0].scaled, vref.scaled);
    EXPECT_EQ(loaded->steps[0].units, "V");
    EXPECT_EQ(loaded->steps[0].low, 2.3);
    EXPECT_EQ(loaded->steps[0].high, 2.7);
    EXPECT_EQ(loaded->steps[1].name, "loopback-B");
    EXPECT_EQ(loaded->steps[1].expected, "5A");
    EXPECT_EQ(loaded->steps[1].mask, "0F");
    EXPECT_FALSE(loaded->steps[1].scaled);
    EXPECT_FALSE(loaded->steps[1].units);
    EXPECT_EQ(loaded->steps[2].name, "line 7: out A 55") << "an unnamed line is named by its line and command";
  }
  std::optional<results::Run> loaded;
  ASSERT_FALSE(store->Load(commandLine.id, loaded));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->program, "-");
  EXPECT_FALSE(loaded->revision);
  EXPECT_FALSE(loaded->scriptSha256);
  EXPECT_FALSE(loaded->limitsFile);
  EXPECT_EQ(loaded->steps.at(0).name, "in B") << "a command-line step is named by its command";
}

// Yields are never of two programs together: each station's summary is of
// one program (runs of no known program apart, last), --program narrows to
// one, --by revision splits each program by revision, and a step named the
// same in two programs fails in each apart.
TEST_P(StoreTest, SummaryIsPerProgramAndCanBePerRevision) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  const auto of = [](results::Run run, std::optional<std::string> program, std::optional<std::string> revision,
                     bool vrefFails) {
    run.program = std::move(program);
    run.revision = std::move(revision);
    Step step = MakeStep(3, "adc 3", vrefFails ? "expectation-failed" : "ok");
    step.name = "vref";
    run.steps = {step};
    return run;
  };
  const std::vector<results::Run> runs{
      of(MakeRun("A", "s1", 1, RunResult::Fail), "walk", "1", true),
      of(MakeRun("A", "s1", 2, RunResult::Pass), "walk", "2", false),
      of(MakeRun("B", "s1", 3, RunResult::Pass), "walk", "2", false),
      of(MakeRun("A", "s1", 4, RunResult::Fail), "soak", std::nullopt, true),
      of(MakeRun("C", "s1", 5, RunResult::Pass), std::nullopt, std::nullopt, false),
  };
  for (const results::Run& run : runs) ASSERT_FALSE(store->Write(run));

  struct Expected {
    std::optional<std::string> program, group;
    long runs, units, firstRunUnits, firstPassUnits, finalPassUnits, vrefFailures;
  };
  struct Case {
    std::string name;
    SummaryFilter filter;
    std::vector<Expected> expected;
  };
  SummaryFilter walkOnly;
  walkOnly.program = "walk";
  SummaryFilter byRevision;
  byRevision.by = kByRevision;
  SummaryFilter byProgram;
  byProgram.by = kByProgram;
  SummaryFilter together;
  together.allPrograms = true;
  const std::vector<Expected> perProgram{
      {"soak", std::nullopt, 1, 1, 1, 0, 0, 1},
      {"walk", std::nullopt, 3, 2, 2, 1, 2, 1},
      {std::nullopt, std::nullopt, 1, 1, 1, 1, 1, 0},
  };
  const std::vector<Case> cases{
      {"per program", {}, perProgram},
      {"by program, said", byProgram, perProgram},
      // A's first run at s1 (walk) failed and its last (soak) failed.
      {"all programs together", together, {{std::nullopt, std::nullopt, 5, 3, 3, 2, 2, 2}}},
      {"one program", walkOnly, {{"walk", std::nullopt, 3, 2, 2, 1, 2, 1}}},
      {"by revision",
       byRevision,
       {{"soak", std::nullopt, 1, 1, 1, 0, 0, 1},
        {"walk", "1", 1, 0, 1, 0, 0, 1},  // A's last walk run is revision 2's
        {"walk", "2", 2, 2, 1, 1, 2, 0},
        {std::nullopt, std::nullopt, 1, 1, 1, 1, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StationSummary> stations;
    ASSERT_FALSE(store->Summarize(c.filter, stations));
    ASSERT_EQ(stations.size(), c.expected.size());
    for (std::size_t i = 0; i < stations.size(); ++i) {
      SCOPED_TRACE(i);
      const StationSummary& got = stations[i];
      const Expected& want = c.expected[i];
      EXPECT_EQ(got.program, want.program);
      EXPECT_EQ(got.group, want.group);
      EXPECT_EQ(got.runs, want.runs);
      EXPECT_EQ(got.units, want.units);
      EXPECT_EQ(got.firstRunUnits, want.firstRunUnits);
      EXPECT_EQ(got.firstPassUnits, want.firstPassUnits);
      EXPECT_EQ(got.finalPassUnits, want.finalPassUnits);
      if (want.vrefFailures) {
        ASSERT_EQ(got.failingSteps.size(), 1u);
        EXPECT_EQ(got.failingSteps[0].name, "vref");
        EXPECT_EQ(got.failingSteps[0].runs, want.vrefFailures);
      } else {
        EXPECT_TRUE(got.failingSteps.empty());
      }
    }
  }
}

TEST_P(StoreTest, RefusesARunItCannotKeepWhole) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  results::Run run = MakeRun("U1", "s1", 1, RunResult::Pass);
  run.tags = {{"lot", "1"}, {"lot", "2"}};
  const auto error = store->Write(run);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("lot is given twice"), std::string::npos) << error->message;
  std::optional<results::Run> loaded;
  ASSERT_FALSE(store->Load(run.id, loaded));
  EXPECT_FALSE(loaded);
}

TEST_P(StoreTest, HistoryIsNewestFirstWithOnlyTheFailingSteps) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  const results::Run first = MakeRun("U7", "s1", 1, RunResult::Fail,
                            {MakeStep(1, "in B", "ok"), MakeStep(2, "adc 0", "expectation-failed")});
  const results::Run second = MakeRun("U7", "s2", 5, RunResult::Pass, {MakeStep(1, "in B", "ok")});
  const results::Run other = MakeRun("U8", "s1", 3, RunResult::Fail, {MakeStep(1, "in B", "no-reply")});
  for (const results::Run* run : {&second, &other, &first}) ASSERT_FALSE(store->Write(*run));

  std::vector<results::Run> history;
  ASSERT_FALSE(store->History("U7", history));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].id, second.id);
  EXPECT_TRUE(history[0].steps.empty());
  EXPECT_EQ(history[1].id, first.id);
  ASSERT_EQ(history[1].steps.size(), 1u);
  EXPECT_EQ(history[1].steps[0].command, "adc 0");
  EXPECT_EQ(history[1].steps[0].line, 2);
}

TEST_P(StoreTest, SummaryGivesYieldsAndTheStepsThatFailMostPerStation) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  const auto failing = [](const std::string& command) {
    return std::vector<Step>{MakeStep(1, "in B", "ok"), MakeStep(2, command, "expectation-failed")};
  };
  // Station s1: A fails then passes, B passes, C fails twice on adc 0 (once
  // before the --since date); station s2: A passes.
  const std::vector<results::Run> runs{
      MakeRun("C", "s1", 1, RunResult::Fail, failing("adc 0")), MakeRun("A", "s1", 10, RunResult::Fail, failing("in C")),
      MakeRun("A", "s1", 11, RunResult::Pass),  MakeRun("B", "s1", 12, RunResult::Pass),
      MakeRun("C", "s1", 13, RunResult::Fail, failing("adc 0")), MakeRun("A", "s2", 14, RunResult::Pass)};
  for (const results::Run& run : runs) ASSERT_FALSE(store->Write(run));

  std::vector<StationSummary> stations;
  ASSERT_FALSE(store->Summarize({}, stations));
  ASSERT_EQ(stations.size(), 2u);
  const StationSummary& s1 = stations[0];
  EXPECT_EQ(s1.station, "s1");
  EXPECT_EQ(s1.runs, 5);
  EXPECT_EQ(s1.units, 3);
  EXPECT_EQ(s1.firstPassUnits, 1);  // B only
  EXPECT_EQ(s1.finalPassUnits, 2);  // A and B
  ASSERT_EQ(s1.failingSteps.size(), 2u);
  EXPECT_EQ(s1.failingSteps[0].name, "line 2: adc 0");
  EXPECT_EQ(s1.failingSteps[0].runs, 2);
  EXPECT_DOUBLE_EQ(s1.failingSteps[0].share, 2.0 / 5.0);
  EXPECT_EQ(s1.failingSteps[1].name, "line 2: in C");
  EXPECT_EQ(stations[1].station, "s2");
  EXPECT_EQ(stations[1].firstPassUnits, 1);
  EXPECT_TRUE(stations[1].failingSteps.empty());

  SummaryFilter filter;
  filter.since = StoreTime(At(10));
  filter.station = "s1";
  ASSERT_FALSE(store->Summarize(filter, stations));
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0].runs, 4);
  EXPECT_EQ(stations[0].units, 3);
  EXPECT_EQ(stations[0].firstRunUnits, 2);  // A and B; C was first tested before the window
  EXPECT_EQ(stations[0].firstPassUnits, 1);
  ASSERT_FALSE(stations[0].failingSteps.empty());
  EXPECT_EQ(stations[0].failingSteps[0].runs, 1);
}

// An operator's abort says nothing of the unit: it is counted apart, in no
// yield and no failing step. A window counts a unit's first run only when
// its first run ever at the station falls in it; --by splits by a tag, each
// unit in the group of its first (first-pass) or last (final) run.
TEST_P(StoreTest, SummaryKeepsInterruptedRunsApartAndAnswersForAWindowAndPerTag) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  const auto with = [](results::Run run, const std::string& fixture, std::vector<Step> steps = {}) {
    if (!fixture.empty()) run.tags = {{"fixture", fixture}, {"operator", "ann"}};
    run.steps = std::move(steps);
    return run;
  };
  const std::vector<Step> cutWait{MakeStep(1, "wait 5", "interrupted")};
  // A failed pytest measurement and its test: one failure, the measurement's.
  const std::vector<Step> failedIn{MakeStep(2, "in C", "expectation-failed"), MakeStep(3, "t.py::test_v v", "fail"),
                                   MakeStep(4, "t.py::test_v", "measurement-failed")};
  const std::vector<results::Run> runs{
      with(MakeRun("U1", "s1", 1, RunResult::Interrupted), "F1", cutWait),
      with(MakeRun("U1", "s1", 2, RunResult::Pass), "F1"),
      with(MakeRun("U2", "s1", 3, RunResult::Fail), "F2", failedIn),
      with(MakeRun("U2", "s1", 4, RunResult::Pass), "F1"),
      with(MakeRun("U3", "s1", 5, RunResult::Interrupted), "", cutWait),
      with(MakeRun("U4", "s1", 20, RunResult::Fail), "F2", failedIn),
  };
  for (const results::Run& run : runs) ASSERT_FALSE(store->Write(run));

  struct Expected {
    std::optional<std::string> group;
    long runs, interrupted, units, firstRunUnits, firstPassUnits, finalPassUnits;
    std::vector<std::pair<std::string, long>> failing;  // name, runs
    double share;                                        // of the first failing step
  };
  struct Case {
    std::string name;
    SummaryFilter filter;
    std::vector<Expected> expected;
  };
  const auto window = [](std::optional<int> since, std::optional<int> until, std::optional<std::string> by = {}) {
    SummaryFilter filter;
    if (since) filter.since = StoreTime(At(*since));
    if (until) filter.until = StoreTime(At(*until)).substr(0, 16);  // a minute, as the command line gives it
    filter.by = std::move(by);
    return filter;
  };
  const std::vector<Case> cases{
      {"all", {}, {{std::nullopt, 6, 2, 3, 3, 1, 2, {{"line 2: in C", 2}, {"line 3: t.py::test_v v", 2}}, 2.0 / 4}}},
      {"until", window({}, 10), {{std::nullopt, 5, 2, 2, 2, 1, 2, {{"line 2: in C", 1}, {"line 3: t.py::test_v v", 1}}, 1.0 / 3}}},
      {"since and until", window(3, 10), {{std::nullopt, 3, 1, 1, 1, 0, 1, {{"line 2: in C", 1}, {"line 3: t.py::test_v v", 1}}, 1.0 / 2}}},
      {"since after U2's first run", window(4, 10), {{std::nullopt, 2, 1, 1, 0, 0, 1, {}, 0}}},
      {"by fixture",
       window({}, {}, "fixture"),
       {{"F1", 3, 1, 2, 1, 1, 2, {}, 0},
        {"F2", 2, 0, 1, 2, 0, 0, {{"line 2: in C", 2}, {"line 3: t.py::test_v v", 2}}, 1.0},
        {std::nullopt, 1, 1, 0, 0, 0, 0, {}, 0}}},
      {"by operator", window({}, {}, "operator"),
       {{"ann", 5, 1, 3, 3, 1, 2, {{"line 2: in C", 2}, {"line 3: t.py::test_v v", 2}}, 2.0 / 4}, {std::nullopt, 1, 1, 0, 0, 0, 0, {}, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StationSummary> stations;
    ASSERT_FALSE(store->Summarize(c.filter, stations));
    ASSERT_EQ(stations.size(), c.expected.size());
    for (std::size_t i = 0; i < stations.size(); ++i) {
      const StationSummary& got = stations[i];
      const Expected& want = c.expected[i];
      EXPECT_EQ(got.station, "s1");
      EXPECT_EQ(got.group, want.group);
      EXPECT_EQ(got.runs, want.runs);
      EXPECT_EQ(got.interrupted, want.interrupted);
      EXPECT_EQ(got.units, want.units);
      EXPECT_EQ(got.firstRunUnits, want.firstRunUnits);
      EXPECT_EQ(got.firstPassUnits, want.firstPassUnits);
      EXPECT_EQ(got.finalPassUnits, want.finalPassUnits);
      std::vector<std::pair<std::string, long>> failing;
      for (const FailingStep& step : got.failingSteps) failing.emplace_back(step.name, step.runs);
      EXPECT_EQ(failing, want.failing);
      if (!got.failingSteps.empty()) {
        EXPECT_DOUBLE_EQ(got.failingSteps[0].share, want.share);
      }
    }
  }
}

// The same rows give the same numbers from either database: the step is
// found by its name, in the window and at the station asked, skipped steps
// left out; a PostgreSQL reader hears of each run at its commit only.
TEST_P(StoreTest, AStepsStatisticsComeFromItsNameInTheWindow) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  const auto measured = [](int line, const std::string& value, const std::string& status) {
    Step step = MakeStep(line, "adc 0", status);
    step.value = value;
    step.low = 8;
    step.high = 20;
    return step;
  };
  // s1 at minutes 1..4: 10, 12, 14 (failed), 12 on line 2; a skipped line 2
  // and a command-line "adc 0" (line 0) are other steps or none.
  const std::vector<results::Run> runs{
      MakeRun("A", "s1", 1, RunResult::Pass, {MakeStep(1, "in B", "ok"), measured(2, "10", "ok")}),
      MakeRun("B", "s1", 2, RunResult::Pass, {measured(2, "12", "ok"), measured(0, "999", "ok")}),
      MakeRun("C", "s1", 3, RunResult::Fail, {measured(2, "14", "expectation-failed")}),
      MakeRun("D", "s1", 4, RunResult::Pass, {measured(2, "12", "ok")}),
      MakeRun("E", "s1", 5, RunResult::Interrupted, {measured(2, "100", "skipped")}),
      MakeRun("F", "s2", 6, RunResult::Pass, {measured(2, "16", "ok")})};
  for (const results::Run& run : runs) ASSERT_FALSE(store->Write(run));

  StepFilter filter;
  filter.name = "line 2: adc 0";
  filter.station = "s1";
  StepStatistics statistics;
  ASSERT_FALSE(store->Measure(filter, statistics));
  EXPECT_EQ(statistics.count, 4);
  EXPECT_EQ(statistics.failed, 1);
  ASSERT_TRUE(statistics.spread);
  EXPECT_DOUBLE_EQ(statistics.spread->mean, 12.0);
  EXPECT_NEAR(statistics.spread->deviation, 1.6329932, 1e-7);
  EXPECT_NEAR(*statistics.capability.cpk, 0.8164966, 1e-7);
  ASSERT_EQ(statistics.measurements.size(), 4u);
  EXPECT_EQ(statistics.measurements[0].unit, "A");  // oldest first
  EXPECT_EQ(statistics.measurements[3].unit, "D");

  filter.station.reset();
  filter.since = StoreTime(At(3));
  filter.until = StoreTime(At(6, 1));
  ASSERT_FALSE(store->Measure(filter, statistics));
  EXPECT_EQ(statistics.count, 3);  // C, D and F
  EXPECT_DOUBLE_EQ(statistics.spread->mean, 14.0);

  filter = {};
  filter.name = "adc 0";  // the command-line step of the same command
  ASSERT_FALSE(store->Measure(filter, statistics));
  ASSERT_EQ(statistics.count, 1);
  EXPECT_EQ(statistics.measurements[0].value, "999");
  filter.name = "line 9: adc 0";
  ASSERT_FALSE(store->Measure(filter, statistics));
  EXPECT_EQ(statistics.count, 0);

  std::vector<results::Run> latest;
  SummaryFilter window;
  window.station = "s1";
  ASSERT_FALSE(store->Latest(window, 2, latest));
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[0].unit, "E");
  EXPECT_EQ(latest[1].unit, "D");
}

// First-pass yield over time counts each unit once, in the period of its
// first completed run ever at the station (of the program, or of any with
// all programs together): retests and interrupted runs are not first runs,
// and a unit first tested before the window is not counted in it. Summed
// over the periods, the counts are the summary's.
TEST_P(StoreTest, FirstPassYieldPerPeriodCountsEachUnitInItsFirstRunsPeriod) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  const Clock::time_point midnight = Clock::from_time_t(1796947200);  // 2026-12-11T00:00Z
  const auto run = [midnight](const std::string& unit, const std::string& station, const std::string& program,
                              int day, int hour, int minute, RunResult result) {
    results::Run made = MakeRun(unit, station, 0, result);
    made.program = program;
    made.started = midnight + std::chrono::hours(24 * day + hour) + std::chrono::minutes(minute);
    made.ended = made.started + std::chrono::seconds(30);
    return made;
  };
  const std::vector<results::Run> runs{
      run("U1", "s1", "walk", 0, 1, 0, RunResult::Fail),  run("U1", "s1", "walk", 0, 2, 0, RunResult::Pass),
      run("U2", "s1", "walk", 0, 1, 30, RunResult::Interrupted), run("U2", "s1", "walk", 0, 3, 0, RunResult::Pass),
      run("U3", "s1", "walk", 0, 3, 10, RunResult::Pass), run("U4", "s1", "walk", 1, 1, 0, RunResult::Fail),
      run("U1", "s1", "walk", 1, 1, 20, RunResult::Pass), run("U5", "s1", "walk", 1, 5, 0, RunResult::Pass),
      run("U1", "s1", "soak", 1, 2, 0, RunResult::Pass),  run("U6", "s2", "walk", 1, 1, 0, RunResult::Fail),
  };
  for (const results::Run& made : runs) ASSERT_FALSE(store->Write(made));

  struct Expected {
    std::string station;
    std::optional<std::string> program;
    std::string period;
    long firstRunUnits, firstPassUnits;
  };
  struct Case {
    std::string name;
    SummaryFilter filter;
    std::size_t periodChars;
    std::vector<Expected> expected;
  };
  SummaryFilter together;
  together.allPrograms = true;
  SummaryFilter secondDay;
  secondDay.since = "2026-12-12";
  SummaryFilter soak;
  soak.program = "soak";
  SummaryFilter firstDayAtS1;
  firstDayAtS1.station = "s1";
  firstDayAtS1.until = "2026-12-12";
  const std::vector<Case> cases{
      {"per day",
       {},
       10,
       {{"s1", "soak", "2026-12-12", 1, 1},
        {"s1", "walk", "2026-12-11", 3, 2},
        {"s1", "walk", "2026-12-12", 2, 1},
        {"s2", "walk", "2026-12-12", 1, 0}}},
      {"all programs together: U1's soak run is not its first at s1",
       together,
       10,
       {{"s1", std::nullopt, "2026-12-11", 3, 2}, {"s1", std::nullopt, "2026-12-12", 2, 1}, {"s2", std::nullopt, "2026-12-12", 1, 0}}},
      {"per hour of the second day",
       secondDay,
       13,
       {{"s1", "soak", "2026-12-12T02", 1, 1},
        {"s1", "walk", "2026-12-12T01", 1, 0},
        {"s1", "walk", "2026-12-12T05", 1, 1},
        {"s2", "walk", "2026-12-12T01", 1, 0}}},
      {"one program", soak, 10, {{"s1", "soak", "2026-12-12", 1, 1}}},
      {"one station until the second day", firstDayAtS1, 13,
       {{"s1", "walk", "2026-12-11T01", 1, 0}, {"s1", "walk", "2026-12-11T03", 2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FirstPassCount> counts;
    ASSERT_FALSE(store->FirstPassPerPeriod(c.filter, c.periodChars, counts));
    ASSERT_EQ(counts.size(), c.expected.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(counts[i].station, c.expected[i].station);
      EXPECT_EQ(counts[i].program, c.expected[i].program);
      EXPECT_EQ(counts[i].period, c.expected[i].period);
      EXPECT_EQ(counts[i].firstRunUnits, c.expected[i].firstRunUnits);
      EXPECT_EQ(counts[i].firstPassUnits, c.expected[i].firstPassUnits);
    }
    // The periods add up to the summary of the same window.
    std::vector<StationSummary> stations;
    ASSERT_FALSE(store->Summarize(c.filter, stations));
    for (const StationSummary& station : stations) {
      long firstRuns = 0, firstPasses = 0;
      for (const FirstPassCount& count : counts) {
        if (count.station == station.station && count.program == station.program) {
          firstRuns += count.firstRunUnits;
          firstPasses += count.firstPassUnits;
        }
      }
      EXPECT_EQ(firstRuns, station.firstRunUnits) << station.station;
      EXPECT_EQ(firstPasses, station.firstPassUnits) << station.station;
    }
  }

  std::vector<std::string> programs;
  ASSERT_FALSE(store->Programs(soak, programs));  // the program asked is not a bound
  EXPECT_EQ(programs, (std::vector<std::string>{"soak", "walk"}));
  SummaryFilter atS2;
  atS2.station = "s2";
  ASSERT_FALSE(store->Programs(atS2, programs));
  EXPECT_EQ(programs, std::vector<std::string>{"walk"});
}

TEST_P(StoreTest, RefusesANewerSchemaAndUpgradesAnOlderOne) {
  {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    store->connection().Query("UPDATE schema_version SET version = $1", {std::to_string(kSchemaVersion + 1)});
  }
  StoreError error;
  EXPECT_FALSE(ResultsStore::Open(url_, error));
  EXPECT_EQ(error.kind, FailureKind::SchemaNewer);
  EXPECT_NE(error.message.find("newer than this quorvel knows"), std::string::npos) << error.message;

  // A fresh database laid out as version 1 left it, with a run in it.
  SetUp();
  {
    auto connection = GetParam() == StoreUrl::Kind::Sqlite ? OpenSqlite(url_.target) : OpenPostgres(url_.target);
    connection->Query("CREATE TABLE schema_version (version INTEGER NOT NULL)", {});
    connection->Query("INSERT INTO schema_version (version) VALUES (1)", {});
    for (const auto& statement : SchemaSteps().front()) connection->Query(statement, {});
    connection->Query("INSERT INTO runs (id, unit, station, location, started, ended, result, exit_status, "
                      "tool_version) VALUES ('old-run', 'U1', 's1', '', $1, $1, 'pass', 0, '0.9')",
                      {StoreTime(At(1))});
  }
  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(SchemaVersionOf(store->connection()), kSchemaVersion);
  std::optional<results::Run> old;
  ASSERT_FALSE(store->Load("old-run", old));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->toolVersion, "0.9");
  EXPECT_EQ(old->library, "");
  ASSERT_FALSE(store->Write(MakeRun("U1", "s1", 2, RunResult::Pass)));
  std::vector<results::Run> history;
  ASSERT_FALSE(store->History("U1", history));
  EXPECT_EQ(history.size(), 2u);
}

// Runs that quorvel 1.0 recorded (schema version 2) are upgraded in one
// transaction: an upgrade that fails part way leaves the store at version 2
// as it was; one that succeeds keeps every run, with no program (unknown)
// and each step named as an unnamed line is, so that the questions answer
// the old runs by the same names.
TEST_P(StoreTest, UpgradesRunsRecordedAtVersion2InOneTransaction) {
  {
    auto connection = GetParam() == StoreUrl::Kind::Sqlite ? OpenSqlite(url_.target) : OpenPostgres(url_.target);
    connection->Query("CREATE TABLE schema_version (version INTEGER NOT NULL)", {});
    connection->Query("INSERT INTO schema_version (version) VALUES (2)", {});
    for (std::size_t step = 0; step < 2; ++step) {
      for (const auto& statement : SchemaSteps()[step]) connection->Query(statement, {});
    }
    std::ifstream fixture(QUORVEL_SCHEMA_V2_RUNS);
    ASSERT_TRUE(fixture) << QUORVEL_SCHEMA_V2_RUNS;
    for (std::string line; std::getline(fixture, line);) {
      if (line.rfind("INSERT", 0) == 0) connection->Query(line.substr(0, line.size() - 1), {});
    }
    // Something in the way of the upgrade's last statements.
    connection->Query("CREATE INDEX steps_by_name ON runs (unit)", {});
  }
  StoreError error;
  EXPECT_FALSE(ResultsStore::Open(url_, error)) << "upgraded past an index in the way";
  {
    auto connection = GetParam() == StoreUrl::Kind::Sqlite ? OpenSqlite(url_.target) : OpenPostgres(url_.target);
    EXPECT_EQ(SchemaVersionOf(*connection), 2);
    EXPECT_THROW(connection->Query("SELECT program FROM runs", {}), StoreFailure) << "half an upgrade was kept";
    EXPECT_EQ(*connection->Query("SELECT count(*) FROM steps WHERE status <> 'ok'", {})[0][0], "7");
    connection->Query("DROP INDEX steps_by_name", {});
  }

  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(SchemaVersionOf(store->connection()), 3);
  EXPECT_EQ(*store->connection().Query("SELECT count(*) FROM runs", {})[0][0], "7");
  EXPECT_EQ(*store->connection().Query("SELECT count(*) FROM steps", {})[0][0], "49");

  std::vector<results::Run> history;
  ASSERT_FALSE(store->History("SN1044", history));
  ASSERT_EQ(history.size(), 2u);
  for (const results::Run& run : history) {
    EXPECT_FALSE(run.program) << "a run recorded before programs were kept has none";
    EXPECT_FALSE(run.revision);
    EXPECT_FALSE(run.scriptSha256);
    ASSERT_FALSE(run.steps.empty());
    EXPECT_EQ(run.steps.back().name, "line 9: adc 3");
    EXPECT_FALSE(run.steps.back().scaled);
  }
  std::optional<results::Run> walk;
  ASSERT_FALSE(store->Load("91b6af6c-681c-418b-8db5-94b55a5767b7", walk));
  ASSERT_TRUE(walk);
  ASSERT_EQ(walk->steps.size(), 8u);
  EXPECT_EQ(walk->steps[0].name, "line 2: mode pio");
  EXPECT_EQ(walk->steps[4].name, "line 6: in C");
  EXPECT_EQ(walk->steps[4].expected, "5A");
  EXPECT_EQ(walk->steps[7].low, 480);
  EXPECT_EQ(walk->tags, (std::vector<std::pair<std::string, std::string>>{{"fixture", "F2"}}));
  ASSERT_FALSE(store->History("SN1046", history));
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0].steps.size(), 1u);
  EXPECT_EQ(history[0].steps[0].name, "in B") << "a command-line step is named by its command";

  // The old runs in the questions: one summary per station, of no known
  // program, its steps failing most by their names.
  std::vector<StationSummary> stations;
  ASSERT_FALSE(store->Summarize({}, stations));
  ASSERT_EQ(stations.size(), 2u);
  EXPECT_EQ(stations[1].station, "line3-st2");
  EXPECT_FALSE(stations[1].program);
  EXPECT_EQ(stations[1].runs, 4);
  EXPECT_EQ(stations[1].units, 3);
  ASSERT_EQ(stations[1].failingSteps.size(), 1u);
  EXPECT_EQ(stations[1].failingSteps[0].name, "line 9: adc 3");
  EXPECT_EQ(stations[1].failingSteps[0].runs, 2);
  // New runs beside them, of a program, summarised apart.
  results::Run now = MakeRun("SN1044", "line3-st2", 90, RunResult::Pass, {MakeStep(9, "adc 3", "ok")});
  now.program = "unit.txt";
  ASSERT_FALSE(store->Write(now));
  ASSERT_FALSE(store->Summarize({}, stations));
  ASSERT_EQ(stations.size(), 3u);
  EXPECT_EQ(stations[1].program, "unit.txt");
  EXPECT_EQ(stations[1].runs, 1);
  EXPECT_FALSE(stations[2].program);
  EXPECT_EQ(stations[2].runs, 4);
}

// Values edited into the store by hand: each is refused with its reason
// (the store when it is its schema's version, the run's reading when it is
// the run's), never converted blindly or used as an index.
TEST_P(StoreTest, RefusesValuesItNeverWritesAndSaysWhich) {
  const bool sqlite = GetParam() == StoreUrl::Kind::Sqlite;
  struct Case {
    std::string edit;
    std::string value;
    bool sqliteOnly;  // PostgreSQL's column types refuse the edit itself
    bool refusesStore;
    std::string named;
  };
  const std::vector<Case> cases{
      {"UPDATE schema_version SET version = $1", "-1", false, true, "schema version '-1'"},
      {"UPDATE schema_version SET version = $1", "0", false, true, "schema version '0'"},
      {"UPDATE schema_version SET version = $1", "abc", true, true, "schema version 'abc'"},
      {"UPDATE schema_version SET version = $1", "2147483648", true, true, "schema version '2147483648'"},
      {"UPDATE runs SET exit_status = $1", "x", true, false, "exit_status is 'x'"},
      {"UPDATE runs SET exit_status = $1", "300", false, false, "exit_status is '300'"},
      {"UPDATE runs SET started = $1", "2026-13-01T25:00:00.000Z", false, false, "run start is"},
      // Years past what the clock holds: refused, never an overflow.
      {"UPDATE runs SET started = $1", "2470-12-15T10:00:00.000Z", false, false, "run start is"},
      {"UPDATE runs SET ended = $1", "9999-12-31T23:59:59.999Z", false, false, "run end is"},
      {"UPDATE steps SET started = $1", "-999-01-01T00:00:00.000Z", false, false, "step start is"},
      {"UPDATE steps SET low = $1", "NaN", false, false, "step low limit is"},
      {"UPDATE steps SET line = $1", "1.5", true, false, "step line is '1.5'"},
      {"UPDATE steps SET ended = $1", "2026-12-15 21:59:00.000Z", false, false, "step end is"},
      // A status that names no outcome: the step record holds only outcomes.
      {"UPDATE steps SET status = $1", "passed-ish", false, false, "step status is 'passed-ish'"},
  };
  for (const Case& c : cases) {
    if (c.sqliteOnly && !sqlite) continue;
    SCOPED_TRACE(c.edit + " " + c.value);
    SetUp();
    const results::Run run = MakeRun("U1", "s1", 1, RunResult::Fail, {MakeStep(1, "in B", "no-reply")});
    {
      auto store = OpenStore();
      ASSERT_TRUE(store);
      ASSERT_FALSE(store->Write(run));
      store->connection().Query(c.edit, {c.value});
    }
    StoreError error;
    auto store = ResultsStore::Open(url_, error);
    if (c.refusesStore) {
      ASSERT_FALSE(store);
      EXPECT_EQ(error.kind, FailureKind::Damaged);
      EXPECT_NE(error.message.find(c.named), std::string::npos) << error.message;
      continue;
    }
    ASSERT_TRUE(store) << error.message;
    std::optional<results::Run> loaded;
    const auto loadError = store->Load(run.id, loaded);
    ASSERT_TRUE(loadError);
    EXPECT_EQ(loadError->kind, FailureKind::Damaged);
    EXPECT_NE(loadError->message.find(c.named), std::string::npos) << loadError->message;
    std::vector<results::Run> history;
    const auto historyError = store->History("U1", history);
    ASSERT_TRUE(historyError);
    EXPECT_NE(historyError->message.find(c.named), std::string::npos) << historyError->message;
  }
}

// Runs a function in a child process; the child's exit status is 0 when it
// returned true.
pid_t Fork(const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  return pid;
}

TEST_P(StoreTest, EightStationsAtOnceWriteEveryRunExactlyOnce) {
  ASSERT_TRUE(OpenStore());  // the schema exists before they start, as on a line
  constexpr int kStations = 8, kRuns = 50;
  std::vector<pid_t> children;
  for (int s = 0; s < kStations; ++s) {
    children.push_back(Fork([&, s] {
      StoreError error;
      auto store = ResultsStore::Open(url_, error);
      if (!store) return false;
      for (int r = 0; r < kRuns; ++r) {
        results::Run run = MakeRun("U" + std::to_string(s) + "-" + std::to_string(r), "station" + std::to_string(s), r,
                          RunResult::Pass, {MakeStep(1, "in B", "ok"), MakeStep(2, "adc 0", "ok")});
        // Every tenth is sent twice, as a spool does after a lost answer.
        for (int copy = 0; copy < (r % 10 == 0 ? 2 : 1); ++copy) {
          if (const auto failed = store->Write(run)) {
            std::fprintf(stderr, "station %d: %s\n", s, failed->message.c_str());
            return false;
          }
        }
      }
      return true;
    }));
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = OpenStore();
  const auto rows = store->connection().Query(
      "SELECT count(*), count(DISTINCT unit), (SELECT count(*) FROM steps) FROM runs", {});
  EXPECT_EQ(*rows[0][0], std::to_string(kStations * kRuns));
  EXPECT_EQ(*rows[0][1], std::to_string(kStations * kRuns));
  EXPECT_EQ(*rows[0][2], std::to_string(kStations * kRuns * 2));
}

TEST_P(StoreTest, AStationKilledWhileWritingLeavesNoPartialRun) {
  ASSERT_TRUE(OpenStore());
  constexpr int kSteps = 3000;
  const pid_t writer = Fork([&] {
    StoreError error;
    auto store = ResultsStore::Open(url_, error);
    if (!store) return false;
    store->PrepareWrite();  // as a station does while its board runs
    std::vector<Step> steps;
    for (int i = 0; i < kSteps; ++i) steps.push_back(MakeStep(i + 1, "adc 0", "ok"));
    for (int r = 0;; ++r) {
      if (store->Write(MakeRun("K" + std::to_string(r), "s1", 1, RunResult::Pass, steps))) return false;
    }
  });
  // Killed once it has written a few runs: most likely in the middle of the next.
  auto store = OpenStore();
  ASSERT_TRUE(store);
  for (int polls = 0; polls < 6000; ++polls) {
    const auto rows = store->connection().Query("SELECT count(*) FROM runs", {});
    if (std::stoi(*rows[0][0]) >= 3) break;
    usleep(10000);
  }
  kill(writer, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: it could not write";

  const auto runs = store->connection().Query("SELECT count(*) FROM runs", {});
  EXPECT_GE(std::stoi(*runs[0][0]), 3);
  const auto partial = store->connection().Query(
      "SELECT r.id, count(s.seq) FROM runs r LEFT JOIN steps s ON s.run = r.id GROUP BY r.id HAVING count(s.seq) <> CAST($1 AS INTEGER)",
      {std::to_string(kSteps)});
  EXPECT_TRUE(partial.empty()) << "a run with " << (partial.empty() ? "" : *partial[0][1]) << " steps";
  const auto orphans =
      store->connection().Query("SELECT count(*) FROM steps WHERE run NOT IN (SELECT id FROM runs)", {});
  EXPECT_EQ(*orphans[0][0], "0");
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::Values(StoreUrl::Kind::Sqlite, StoreUrl::Kind::Postgres),
                         StoreName);

// The spool in front of a PostgreSQL server that is down and comes back.
TEST(SpoolTest, RunsWaitWhileTheServerIsDownAndAreSentOnceInOrder) {
  auto& server = PrivatePostgres::Shared();
  const StoreUrl url{StoreUrl::Kind::Postgres, server.Uri(server.NewDatabase())};
  const auto folder = testing_support::MakeTestFolder("results-spool");
  StoreError error;
  auto spool = Spool::Open((folder / "spool.db").string(), error);
  ASSERT_TRUE(spool) << error.message;

  std::vector<results::Run> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(MakeRun("U" + std::to_string(i), "s1", i, RunResult::Pass,
                                                     {MakeStep(1, "in B", "ok")}));
  server.Stop();
  EXPECT_FALSE(ResultsStore::Open(url, error));
  EXPECT_EQ(error.kind, FailureKind::Unreachable) << error.message;
  const std::string identity = StoreIdentity(url);
  for (const results::Run& run : runs) ASSERT_FALSE(spool->Add(run, identity));
  ASSERT_FALSE(spool->Add(runs[0], identity)) << "a run spooled twice waits once";
  SpoolTally tally;
  ASSERT_FALSE(spool->Tally(identity, tally));
  EXPECT_EQ(tally.waiting, runs.size());
  server.Start();

  auto store = ResultsStore::Open(url, error);
  ASSERT_TRUE(store) << error.message;
  // The first run reached the server before, but its answer was lost.
  ASSERT_FALSE(store->Write(runs[0]));
  const FlushOutcome flushed = spool->Flush(*store, false);
  EXPECT_FALSE(flushed.error) << flushed.error->message;
  EXPECT_EQ(flushed.sent, runs.size());
  ASSERT_TRUE(flushed.left);
  EXPECT_EQ(flushed.left->waiting, 0u);
  EXPECT_EQ(spool->Flush(*store, false).sent, 0u);

  // Each run in its own transaction, in the order they came (the first was there already).
  const auto rows = store->connection().Query("SELECT r.id, (SELECT count(*) FROM steps s WHERE s.run = r.id) "
                                              "FROM runs r ORDER BY r.xmin::text::bigint", {});
  ASSERT_EQ(rows.size(), runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(*rows[i][0], runs[i].id);
    EXPECT_EQ(*rows[i][1], "1");
  }
  std::filesystem::remove_all(folder);
}

// A spool that quorvel 1.0 left (schema version 2) with runs waiting in it is
// upgraded when it is opened, and its runs are sent, named as runs recorded
// then are; a run spooled now keeps its program and its steps' names and units.
TEST(SpoolTest, ASpoolOfVersion2IsUpgradedAndItsRunsStillSent) {
  const auto folder = testing_support::MakeTestFolder("results-spool-v2");
  const std::string path = (folder / "spool.db").string();
  {
    auto old = OpenSqlite(path);
    old->Query("CREATE TABLE schema_version (version INTEGER NOT NULL)", {});
    old->Query("INSERT INTO schema_version (version) VALUES (2)", {});
    for (std::size_t step = 0; step < 2; ++step) {
      for (const auto& statement : SchemaSteps()[step]) old->Query(statement, {});
    }
    old->Query("CREATE TABLE spool_queue (seq INTEGER PRIMARY KEY AUTOINCREMENT, run TEXT NOT NULL UNIQUE, "
               "store TEXT, set_aside TEXT)", {});
    std::ifstream fixture(QUORVEL_SCHEMA_V2_RUNS);
    ASSERT_TRUE(fixture) << QUORVEL_SCHEMA_V2_RUNS;
    for (std::string line; std::getline(fixture, line);) {
      if (line.rfind("INSERT", 0) == 0) old->Query(line.substr(0, line.size() - 1), {});
    }
    old->Query("INSERT INTO spool_queue (run) SELECT id FROM runs ORDER BY started", {});
  }
  StoreError error;
  auto spool = Spool::Open(path, error);
  ASSERT_TRUE(spool) << error.message;
  EXPECT_EQ(SchemaVersionOf(*OpenSqlite(path)), kSchemaVersion);

  results::Run now = MakeRun("SN2000", "s1", 5, RunResult::Fail, {MakeStep(3, "adc 3", "expectation-failed")});
  now.program = "walk";
  now.revision = "4";
  now.steps[0].name = "vref";
  now.steps[0].scaled = 2.75;
  now.steps[0].units = "V";
  const StoreUrl target{StoreUrl::Kind::Sqlite, (folder / "results.db").string()};
  ASSERT_FALSE(spool->Add(now, StoreIdentity(target)));

  auto store = ResultsStore::Open(target, error);
  ASSERT_TRUE(store) << error.message;
  const FlushOutcome flushed = spool->Flush(*store, true);
  EXPECT_FALSE(flushed.error) << flushed.error->message;
  EXPECT_EQ(flushed.sent, 8u) << "the seven old runs and the new one";
  std::vector<results::Run> history;
  ASSERT_FALSE(store->History("SN1044", history));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_FALSE(history[0].program);
  ASSERT_FALSE(history[0].steps.empty());
  EXPECT_EQ(history[0].steps.back().name, "line 9: adc 3");
  std::optional<results::Run> sent;
  ASSERT_FALSE(store->Load(now.id, sent));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->program, "walk");
  EXPECT_EQ(sent->revision, "4");
  EXPECT_EQ(sent->steps.at(0).name, "vref");
  EXPECT_EQ(sent->steps.at(0).scaled, 2.75);
  EXPECT_EQ(sent->steps.at(0).units, "V");
  std::filesystem::remove_all(folder);
}

// Where a run is meant to go, without credentials: the same store however
// it is written, another store whatever else is alike.
TEST(StoreIdentityTest, NamesTheStoreWithoutCredentials) {
  struct Case {
    StoreUrl a;
    StoreUrl b;
    bool same;
  };
  const auto pg = [](const std::string& uri) { return StoreUrl{StoreUrl::Kind::Postgres, uri}; };
  const auto lite = [](const std::string& path) { return StoreUrl{StoreUrl::Kind::Sqlite, path}; };
  const std::vector<Case> cases{
      {pg("postgresql://line:SECRET@DB.line:5432/results"), pg("postgres://line@db.line:5432/results"), true},
      {pg("postgresql://line@db/results?password=SECRET&sslmode=require&connect_timeout=3"),
       pg("postgresql://line@db/results?sslmode=require"), true},
      {pg("postgresql://line@db/results?sslpassword=KEYPASS&application_name=q"),
       pg("postgresql://line@db/results?application_name=q"), true},
      {pg("postgresql://line@db/results"), pg("postgresql://line@db/scratch"), false},
      {pg("postgresql://line@db/results"), pg("postgresql://bench@db/results"), false},
      {pg("postgresql://line@db/results"), pg("postgresql://line@db2/results"), false},
      {lite("/var/lib/q/./results.db"), lite("/var/lib/q/results.db"), true},
      {lite("/var/lib/q/results.db"), lite("/tmp/results.db"), false},
      {lite("/var/lib/q/results.db"), pg("postgresql:///var/lib/q/results.db"), false},
  };
  for (const Case& c : cases) {
    const std::string a = StoreIdentity(c.a), b = StoreIdentity(c.b);
    SCOPED_TRACE(a + " / " + b);
    EXPECT_EQ(a == b, c.same);
    for (const std::string& identity : {a, b}) {
      EXPECT_EQ(identity.find("SECRET"), std::string::npos);
      EXPECT_EQ(identity.find("KEYPASS"), std::string::npos);
    }
  }
}

class SpoolContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing_support::MakeTestFolder("results-spool-content");
    spoolPath_ = (folder_ / "spool.db").string();
    StoreError error;
    spool_ = Spool::Open(spoolPath_, error);
    ASSERT_TRUE(spool_) << error.message;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  StoreUrl Store(const std::string& name) const { return {StoreUrl::Kind::Sqlite, (folder_ / name).string()}; }
  std::unique_ptr<ResultsStore> Open(const StoreUrl& url) {
    StoreError error;
    auto store = ResultsStore::Open(url, error);
    EXPECT_TRUE(store) << error.message;
    return store;
  }
  // The spool's own file, edited as by hand.
  void Edit(const std::string& sql, const std::vector<SqlValue>& values = {}) {
    OpenSqlite(spoolPath_)->Query(sql, values);
  }
  static std::size_t RunsIn(ResultsStore& store) {
    return std::stoul(*store.connection().Query("SELECT count(*) FROM runs")[0][0]);
  }

  std::filesystem::path folder_;
  std::string spoolPath_;
  std::unique_ptr<Spool> spool_;
};

// A run that cannot be read back from the spool, or that its store refuses
// for its own values, is set aside with the reason; the runs behind it are
// sent; on request it is queued again.
TEST_F(SpoolContentTest, ARunThatCannotGoIsSetAsideAndTheRunsBehindItFlow) {
  const StoreUrl url = Store("results.db");
  std::vector<results::Run> runs;
  for (int i = 0; i < 4; ++i) runs.push_back(MakeRun("U" + std::to_string(i), "s1", i, RunResult::Pass));
  for (const results::Run& run : runs) ASSERT_FALSE(spool_->Add(run, StoreIdentity(url)));
  Edit("UPDATE runs SET exit_status = 'x' WHERE id = $1", {runs[1].id});
  auto store = Open(url);
  ASSERT_TRUE(store);
  // The store refuses U2 for its values, as a server refuses a text too long for its index.
  store->connection().Query("CREATE TRIGGER refuse_u2 BEFORE INSERT ON runs WHEN NEW.unit = 'U2' "
                            "BEGIN SELECT RAISE(ABORT, 'refused for its values'); END");
  const FlushOutcome flushed = spool_->Flush(*store, false);
  EXPECT_EQ(flushed.sent, 2u);
  EXPECT_EQ(flushed.setAside, 2u);
  ASSERT_TRUE(flushed.left);
  EXPECT_EQ(flushed.left->waiting, 0u);
  EXPECT_EQ(flushed.left->setAside, 2u);
  EXPECT_EQ(RunsIn(*store), 2u);

  std::vector<SpooledRun> listed;
  ASSERT_FALSE(spool_->List(listed));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, runs[1].id);
  EXPECT_NE(listed[0].setAside.find("exit_status is 'x'"), std::string::npos) << listed[0].setAside;
  EXPECT_EQ(listed[1].id, runs[2].id);
  EXPECT_NE(listed[1].setAside.find("refused for its values"), std::string::npos) << listed[1].setAside;
  EXPECT_EQ(listed[1].store, StoreIdentity(url));

  // Mended, and sent again on request.
  Edit("UPDATE runs SET exit_status = 0 WHERE id = $1", {runs[1].id});
  store->connection().Query("DROP TRIGGER refuse_u2");
  EXPECT_EQ(spool_->Flush(*store, false).sent, 0u) << "set aside: not sent without a request";
  std::size_t queued = 0;
  ASSERT_FALSE(spool_->Resend(queued));
  EXPECT_EQ(queued, 2u);
  const FlushOutcome again = spool_->Flush(*store, false);
  EXPECT_EQ(again.sent, 2u);
  EXPECT_EQ(again.setAside, 0u);
  EXPECT_EQ(RunsIn(*store), 4u);
}

// Runs wait for the store they were meant for, whatever store comes next;
// runs spooled without their store (by an older quorvel) go only where the
// user sends them.
TEST_F(SpoolContentTest, ARunGoesOnlyToItsOwnStore) {
  const StoreUrl line = Store("line.db"), bench = Store("bench.db");
  const results::Run forLine = MakeRun("L1", "s1", 1, RunResult::Pass);
  const results::Run forBench = MakeRun("B1", "s1", 2, RunResult::Pass);
  const results::Run unlabelled = MakeRun("O1", "s1", 3, RunResult::Pass);
  ASSERT_FALSE(spool_->Add(forLine, StoreIdentity(line)));
  ASSERT_FALSE(spool_->Add(forBench, StoreIdentity({StoreUrl::Kind::Sqlite, (folder_ / "." / "bench.db").string()})));
  ASSERT_FALSE(spool_->Add(unlabelled, ""));
  Edit("UPDATE spool_queue SET store = NULL WHERE run = $1", {unlabelled.id});

  auto benchStore = Open(bench);
  const FlushOutcome toBench = spool_->Flush(*benchStore, false);
  EXPECT_EQ(toBench.sent, 1u);
  ASSERT_TRUE(toBench.left);
  EXPECT_EQ(toBench.left->waiting, 0u);
  EXPECT_EQ(toBench.left->elsewhere, 2u);
  std::optional<results::Run> loaded;
  ASSERT_FALSE(benchStore->Load(forBench.id, loaded));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(RunsIn(*benchStore), 1u);

  auto lineStore = Open(line);
  const FlushOutcome toLine = spool_->Flush(*lineStore, true);
  EXPECT_EQ(toLine.sent, 2u);
  EXPECT_EQ(toLine.left->waiting + toLine.left->elsewhere, 0u);
  EXPECT_EQ(RunsIn(*lineStore), 2u);
}

// A spool that cannot be read, or that another process is sending from,
// never says that nothing waits.
TEST_F(SpoolContentTest, AFlushThatCannotReadOrSendSaysSo) {
  const StoreUrl url = Store("results.db");
  ASSERT_FALSE(spool_->Add(MakeRun("U1", "s1", 1, RunResult::Pass), StoreIdentity(url)));
  auto store = Open(url);
  {
    const int held = open((spoolPath_ + ".sending").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const FlushOutcome busy = spool_->Flush(*store, false);
    close(held);
    EXPECT_TRUE(busy.busy);
    EXPECT_EQ(busy.sent, 0u);
    ASSERT_TRUE(busy.left);
    EXPECT_EQ(busy.left->waiting, 1u);
  }
  Edit("DROP TABLE steps");
  const FlushOutcome broken = spool_->Flush(*store, false);
  EXPECT_EQ(broken.sent, 0u);
  ASSERT_TRUE(broken.error);
  EXPECT_NE(broken.error->message.find("steps"), std::string::npos) << broken.error->message;
  ASSERT_TRUE(broken.left) << "the queue itself can still be counted";
  EXPECT_EQ(broken.left->waiting, 1u);
  Edit("DROP TABLE spool_queue");
  const FlushOutcome gone = spool_->Flush(*store, false);
  EXPECT_TRUE(gone.error);
  EXPECT_FALSE(gone.left) << "no count, rather than a count of 0";
}

}  // namespace
