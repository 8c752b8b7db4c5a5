// The results store: runs written whole, exactly once, into SQLite or
// PostgreSQL, and the questions asked of them. Errors are values: each call
// returns a StoreError or nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/run_record.h"
#include "results/sql_connection.h"
#include "results/step_statistics.h"
#include "results/store_url.h"

namespace results {

struct StoreError {
  FailureKind kind = FailureKind::Failed;
  std::string message;
};

// What `by` groups a summary by beyond its station and program: each
// revision of the program, or (any other key) the value of a tag. "program"
// is the grouping every summary has, said.
inline constexpr const char* kByProgram = "program";
inline constexpr const char* kByRevision = "revision";

// The questions of `quorvel results --summary`. Times are store times or
// their prefixes (a date, a date and time without seconds): text order is
// time order.
struct SummaryFilter {
  std::optional<std::string> since;    // runs that started at or after this
  std::optional<std::string> until;    // runs that started before this
  std::optional<std::string> station;  // one station only
  std::optional<std::string> program;  // one test program only
  std::optional<std::string> by;       // kByRevision, or a tag's key (kByProgram: the default, said)
  // Asked for: each station's runs of every program together, a unit's
  // first run its first at the station whatever the program. Not with
  // `program` nor by revision (the callers refuse those).
  bool allPrograms = false;
  std::size_t topSteps = 5;            // failing steps shown per summary
  bool ByTag() const { return by && *by != kByProgram && *by != kByRevision; }
  bool ByRevision() const { return by && *by == kByRevision; }
};

struct FailingStep {
  std::string name;  // the step's identity (results::StepName)
  std::string Name() const { return name; }
  long runs = 0;       // runs in which this step failed
  double share = 0.0;  // of the summary's completed runs
};

// One station's runs of one test program in the window (with `by`, those of
// one revision or one value of the tag): yields are never of several
// programs together unless the filter asks for all programs. A run an operator cut short (result "interrupted") says nothing of
// the unit: it counts in `runs` and `interrupted` only, in no yield and no
// failing step. A unit's first and last runs are its first and last that
// were not interrupted.
struct StationSummary {
  std::string station;
  std::optional<std::string> program;  // nothing: runs recorded before runs named their program, or all programs
  std::optional<std::string> group;    // with `by`: the revision or tag's value; nothing for runs without one
  long runs = 0;                     // every run, interrupted ones too
  long interrupted = 0;
  long units = 0;           // units with a completed run here (with `by`: whose last such run is in this group)
  long firstRunUnits = 0;   // units whose first run ever at the station is in the window (and group)
  long firstPassUnits = 0;  // of those, the units whose first run passed
  long finalPassUnits = 0;  // of `units`, those whose last run in the window passed
  long CompletedRuns() const { return runs - interrupted; }
  double FirstPassYield() const { return firstRunUnits ? static_cast<double>(firstPassUnits) / firstRunUnits : 0.0; }
  double FinalYield() const { return units ? static_cast<double>(finalPassUnits) / units : 0.0; }
  std::vector<FailingStep> failingSteps;  // most failing first
};

// The question of `quorvel results --step NAME`: that step's measurements
// in the runs of the window (times as in SummaryFilter).
struct StepFilter {
  std::string name;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> station;
  std::optional<std::string> program;  // one test program only
  // The same window as a summary's question.
  SummaryFilter Window() const {
    SummaryFilter window;
    window.since = since;
    window.until = until;
    window.station = station;
    window.program = program;
    return window;
  }
};

// First-pass yield over time, for a chart: per station, program (none with
// allPrograms) and period (the first `periodChars` characters of a store
// time: 10 a day, 13 an hour), the units whose first completed run at the
// station (ever, as the summary counts it) started in that period, and
// those of them whose first run passed. Summed over the periods of a window
// they are the summary's firstRunUnits and firstPassUnits.
struct FirstPassCount {
  std::string station;
  std::optional<std::string> program;
  std::string period;
  long firstRunUnits = 0;
  long firstPassUnits = 0;
  double Yield() const { return firstRunUnits ? static_cast<double>(firstPassUnits) / firstRunUnits : 0.0; }
};

// Why a store is opened: to record runs into it (the file and its tables
// are made when missing) or to ask it questions (a store that is not there,
// or holds no runs' tables, is refused and left as it was).
enum class StoreUse { Record, Ask };

class ResultsStore {
 public:
  // Connects and creates or upgrades the schema. Null with `error` filled
  // when the database cannot be reached or is newer than this build, or
  // (to ask) when it is not a results store. With `limit`, every wait for
  // the database obeys it (sql_connection.h).
  static std::unique_ptr<ResultsStore> Open(const StoreUrl& url, StoreError& error, StoreUse use = StoreUse::Record,
                                            WaitLimit* limit = nullptr);

  // Writes the run and all its steps and tags in one transaction. A run
  // whose id is already there is left as it is (`inserted` false): sending
  // a run again is harmless.
  std::optional<StoreError> Write(const Run& run, bool* inserted = nullptr);
  // Readies the statements Write uses, so that a Write soon after costs
  // little more than its own rows: called while the board still runs.
  void PrepareWrite();
  // Readies the statements of a run written while it goes on (InsertRunHead,
  // InsertSteps, InsertRunEnd), before the transaction that writes it begins.
  void PrepareStream();
  // Every run of the unit (at `station` only, when given), newest first;
  // each with only its failing steps.
  std::optional<StoreError> History(const std::string& unit, std::vector<Run>& runs,
                                    const std::optional<std::string>& station = std::nullopt);
  // Per station and program (by name, runs of no known program last; with
  // `by`, per revision or value of the tag too, runs without one last):
  // runs, units, yields, the steps that fail most.
  std::optional<StoreError> Summarize(const SummaryFilter& filter, std::vector<StationSummary>& stations);
  // One run whole, or nothing in `run` when the id is unknown.
  std::optional<StoreError> Load(const std::string& id, std::optional<Run>& run);
  // The steps named `filter.name` in the window, in the order their runs
  // started, skipped ones left out, and what they say (step_statistics.h).
  std::optional<StoreError> Measure(const StepFilter& filter, StepStatistics& statistics);
  // The runs of the window (SummaryFilter's since, until, station and program), newest
  // first, at most `limit`, without their steps.
  std::optional<StoreError> Latest(const SummaryFilter& filter, std::size_t limit, std::vector<Run>& runs);
  // First-pass yield per station, program and period over the window (the
  // filter's since, until, station, program and allPrograms), in that order.
  std::optional<StoreError> FirstPassPerPeriod(const SummaryFilter& filter, std::size_t periodChars,
                                               std::vector<FirstPassCount>& counts);
  // The test programs of the runs in the window (its since, until and
  // station; not its program), by name; runs of no known program left out.
  std::optional<StoreError> Programs(const SummaryFilter& filter, std::vector<std::string>& programs);

  const StoreUrl& url() const { return url_; }
  SqlConnection& connection() { return *connection_; }

 private:
  ResultsStore(StoreUrl url, std::unique_ptr<SqlConnection> connection);
  StoreUrl url_;
  std::unique_ptr<SqlConnection> connection_;
};

// The same writes and reads on any connection with the schema, for the
// spool (a SQLite file of its own).
bool WriteRun(SqlConnection& connection, const Run& run);  // true when inserted; throws StoreFailure
// The same inside a transaction the caller holds.
bool InsertRunRows(SqlConnection& connection, const Run& run);
// A run written while it goes on, in one transaction the caller holds from
// before its first step to after its end, so that it is stored whole or not
// at all, as by InsertRunRows. Its row goes first, with the end it has so far
// (nobody else sees it before the commit): false when a run with its id is
// already there, which is then left as it is and nothing more of this run is
// written. Then its steps as they come (`steps` are those from `firstSeq`
// on); at its end its row takes its final values, and its tags and its steps
// from `first` on go in. Each throws StoreFailure.
bool InsertRunHead(SqlConnection& connection, const Run& run);
void InsertSteps(SqlConnection& connection, const std::string& runId, const std::vector<Step>& steps,
                 std::size_t firstSeq);
void InsertRunEnd(SqlConnection& connection, const Run& run, std::size_t first);
std::optional<Run> LoadRun(SqlConnection& connection, const std::string& id);
void DeleteRun(SqlConnection& connection, const std::string& id);

}  // namespace results
