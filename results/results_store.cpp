#include "results/results_store.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>

#include "results/schema.h"
#include "test_record/outcome.h"

namespace results {

namespace {

// " AND s.status <> 'ok' AND …": the steps whose status is none of these
// outcomes (the outcome table's names, fixed words of ours, never outside
// input).
std::string StatusNoneOf(std::initializer_list<test_record::Outcome> outcomes) {
  std::string clause;
  for (const test_record::Outcome outcome : outcomes) {
    clause += std::string(" AND s.status <> '") + test_record::Name(outcome) + "'";
  }
  return clause;
}

// Rows of steps per INSERT: far below either database's parameter limit,
// and few statements per run.
constexpr std::size_t kStepsPerStatement = 100;

// The columns of the runs and steps tables that a run's values fill, in the
// order RunValues and StepValues give them, each with its PostgreSQL type
// (for the arrays a run's steps are sent in). Every statement's column list
// and placeholders are made from these.
struct Column {
  const char* name;
  const char* type;
};
constexpr Column kRunColumnList[] = {
    {"id", "text"},           {"unit", "text"},          {"station", "text"},       {"location", "text"},
    {"started", "text"},      {"ended", "text"},         {"result", "text"},        {"exit_status", "integer"},
    {"tool_version", "text"}, {"library", "text"},       {"program", "text"},       {"revision", "text"},
    {"script_sha256", "text"}, {"limits_file", "text"},  {"limits_sha256", "text"},
};
constexpr Column kStepColumnList[] = {
    {"line", "integer"},  {"command", "text"},         {"value", "text"},   {"expected", "text"},
    {"mask", "text"},     {"low", "double precision"}, {"high", "double precision"},
    {"status", "text"},   {"started", "text"},         {"ended", "text"},   {"detail", "text"},
    {"name", "text"},     {"scaled", "double precision"}, {"units", "text"},
};
constexpr std::size_t kRunColumnCount = std::size(kRunColumnList);
constexpr std::size_t kStepValueCount = std::size(kStepColumnList);
// A step's row: its run, its seq and its values.
constexpr std::size_t kStepColumns = kStepValueCount + 2;

// "a, b, c" (each prefixed, as "s.a"), from a column table.
template <std::size_t N>
std::string Names(const Column (&columns)[N], const std::string& prefix = "") {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) text += (i ? ", " : "") + prefix + columns[i].name;
  return text;
}

// 17 significant digits are enough for a double to read back as exactly the same value; 0.1 is
// written as 0.10000000000000001.
std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// An unset limit becomes NULL, which StepFromRow reads back as unset, so it never turns into a
// limit of 0.
SqlValue Optional(const std::optional<double>& value) { return value ? SqlValue(Number(*value)) : SqlValue(); }

// "($1, $2, ...), ($n+1, ...)": placeholders only; the values go apart.
std::string Placeholders(std::size_t rows, std::size_t columns) {
  std::string text;
  std::size_t next = 1;
  for (std::size_t r = 0; r < rows; ++r) {
    text += r ? ", (" : "(";
    for (std::size_t c = 0; c < columns; ++c) text += (c ? ", $" : "$") + std::to_string(next++);
    text += ")";
  }
  return text;
}

// A PostgreSQL array's text form ({"a","b",NULL}), passed as one parameter:
// each element quoted, its quotes and backslashes escaped, so the server
// reads it as data whatever it holds.
SqlValue ArrayLiteral(const std::vector<SqlValue>& elements) {
  std::string text = "{";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) text += ',';
    if (!elements[i]) {
      // Unquoted, this is a real NULL; an element that holds the text NULL is quoted below and
      // stays text.
      text += "NULL";
      continue;
    }
    text += '"';
    for (const char c : *elements[i]) {
      // The element a"b is written as "a\"b", quotes included.
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "}";
}

// Every value read back is checked before it is used: a store or a spool
// may have been edited by hand or torn, and a bad value refuses the store (or
// sets the spooled run aside) with its reason; it never crashes the tool.
[[noreturn]] void Bad(const char* column, const SqlValue& value, const char* wanted) {
  std::string shown = value ? "'" + value->substr(0, 40) + (value->size() > 40 ? "...'" : "'") : "NULL";
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  throw StoreFailure(FailureKind::Damaged,
                     std::string("a stored ") + column + " is " + shown + ", not " + wanted + " (the database was "
                     "edited or damaged outside quorvel)");
}

const std::string& Text(const SqlValue& value, const char* column) {
  if (!value) Bad(column, value, "text");
  return *value;
}

Clock::time_point Time(const SqlValue& value, const char* column) {
  const auto time = ParseStoreTime(Text(value, column));
  if (!time) Bad(column, value, "a time (YYYY-MM-DDTHH:MM:SS.mmmZ)");
  return *time;
}

long long Integer(const SqlValue& value, const char* column, long long low, long long high) {
  const auto number = ParseInteger(Text(value, column), low, high);
  if (!number) Bad(column, value, ("a whole number from " + std::to_string(low) + " to " + std::to_string(high)).c_str());
  return *number;
}

// A step's status: the name of its outcome, or what an older store wrote for it.
test_record::Outcome Outcome(const SqlValue& value) {
  const auto outcome = test_record::ParseOutcome(Text(value, "step status"));
  if (!outcome) Bad("step status", value, "the name of an outcome (ok, expectation-failed, skipped, ...)");
  return *outcome;
}

std::optional<double> Real(const SqlValue& value, const char* column) {
  if (!value) return std::nullopt;
  const auto number = ParseReal(*value);
  if (!number) Bad(column, value, "a number");
  return number;
}

// The columns a statement gives are its own; a row of another width means
// the table is not ours.
void Width(const SqlRow& row, std::size_t columns) {
  if (row.size() < columns) {
    throw StoreFailure(FailureKind::Damaged, "a stored row has " + std::to_string(row.size()) + " columns, not " +
                                                 std::to_string(columns));
  }
}

long Count(const SqlValue& value) { return static_cast<long>(Integer(value, "count", 0, INT32_MAX)); }

// The place of a row's parent (a run, a station) among those read before it.
std::size_t Among(const std::map<std::string, std::size_t>& places, const SqlValue& key) {
  const auto place = places.find(Text(key, "run or station"));
  if (place == places.end()) Bad("reference", key, "one of the rows read with it");
  return place->second;
}

const std::string kRunColumns = Names(kRunColumnList);

Run RunFromRow(const SqlRow& row) {
  Width(row, kRunColumnCount);
  Run run;
  run.id = Text(row[0], "run id");
  run.unit = Text(row[1], "unit");
  run.station = Text(row[2], "station");
  run.location = Text(row[3], "location");
  run.started = Time(row[4], "run start");
  run.ended = Time(row[5], "run end");
  const auto result = ParseRunResult(Text(row[6], "result"));
  if (!result) Bad("result", row[6], "pass, fail, interrupted or error");
  run.result = *result;
  run.exitStatus = static_cast<int>(Integer(row[7], "exit_status", 0, 255));
  run.toolVersion = Text(row[8], "tool_version");
  run.library = Text(row[9], "library");
  run.program = row[10];
  run.revision = row[11];
  run.scriptSha256 = row[12];
  run.limitsFile = row[13];
  run.limitsSha256 = row[14];
  return run;
}

const std::string kStepColumnNames = Names(kStepColumnList);

// The columns of kStepColumnNames from `first` on.
Step StepFromRow(const SqlRow& row, std::size_t first) {
  Width(row, first + kStepValueCount);
  Step step;
  step.line = static_cast<int>(Integer(row[first], "step line", 0, INT32_MAX));
  step.command = Text(row[first + 1], "step command");
  step.value = Text(row[first + 2], "step value");
  step.expected = row[first + 3];
  step.mask = row[first + 4];
  step.low = Real(row[first + 5], "step low limit");
  step.high = Real(row[first + 6], "step high limit");
  step.outcome = Outcome(row[first + 7]);
  step.started = Time(row[first + 8], "step start");
  step.ended = Time(row[first + 9], "step end");
  step.detail = Text(row[first + 10], "step detail");
  step.name = Text(row[first + 11], "step name");
  step.scaled = Real(row[first + 12], "step's scaled value");
  step.units = row[first + 13];
  return step;
}

// Carries a failure across the boundary where the ResultsStore methods stop throwing; the kind is
// kept, so a caller can still tell an unreachable store from a refused statement.
std::optional<StoreError> Caught(const StoreFailure& failure) {
  return StoreError{failure.kind(), failure.what()};
}

}  // namespace

namespace {

// A run's values in the order of kRunColumnList.
std::vector<SqlValue> RunValues(const Run& run) {
  std::vector<SqlValue> values{run.id, run.unit, run.station, run.location, StoreTime(run.started),
                               StoreTime(run.ended), RunResultName(run.result), std::to_string(run.exitStatus),
                               run.toolVersion, run.library, run.program, run.revision, run.scriptSha256,
                               run.limitsFile, run.limitsSha256};
  return values;
}

// A step's values in the order of kStepColumnList.
std::array<SqlValue, kStepValueCount> StepValues(const Step& step) {
  return {std::to_string(step.line), step.command, step.value, step.expected, step.mask, Optional(step.low),
          Optional(step.high), test_record::Name(step.outcome), StoreTime(step.started), StoreTime(step.ended), step.detail,
          StepName(step), Optional(step.scaled), step.units};
}

// "unnest($N::integer[], ...) AS step": a step's seq and values as one array
// a column, from the parameter `first` on.
std::string StepUnnest(std::size_t first) {
  std::string text = "unnest($" + std::to_string(first) + "::integer[]";
  for (std::size_t i = 0; i < kStepValueCount; ++i) {
    text += ", $" + std::to_string(first + 1 + i) + "::" + kStepColumnList[i].type + "[]";
  }
  return text + ") AS step";
}

// The run's own columns ($1 on), its steps from `first` on, one array a
// column (seq, then each of kStepColumnList), and its tags (keys, values):
// the parameters of the PostgreSQL statements that write a run or end a
// streamed one.
constexpr std::size_t kFirstStepParameter = kRunColumnCount + 1;
constexpr std::size_t kTagKeysParameter = kFirstStepParameter + 1 + kStepValueCount;
constexpr std::size_t kRunPostgresParameters = kTagKeysParameter + 1;

// `steps` from `from` on, as one array literal a column: seq (counted from
// `firstSeq`), then kStepColumnNames.
std::vector<SqlValue> StepArrays(const std::vector<Step>& steps, std::size_t from, std::size_t firstSeq) {
  // One column for seq and 11 for the step values; the run id is not among them, as the SQL takes
  // it from r or from $1. Every step adds one element to each column, so all arrays have the same
  // length and unnest can pair them up row by row. No steps give twelve "{}" arrays, which unnest
  // turns into no rows.
  std::vector<std::vector<SqlValue>> columns(kStepColumns - 1);
  for (std::size_t i = from; i < steps.size(); ++i) {
    // With `firstSeq` 200 and `from` 0, the step at index 3 gets seq 203.
    columns[0].emplace_back(std::to_string(firstSeq + i - from));
    auto values = StepValues(steps[i]);
    for (std::size_t c = 0; c < values.size(); ++c) columns[c + 1].push_back(std::move(values[c]));
  }
  std::vector<SqlValue> arrays;
  for (const auto& column : columns) arrays.push_back(ArrayLiteral(column));
  return arrays;
}

std::vector<SqlValue> RunParametersPostgres(const Run& run, std::size_t firstStep) {
  std::vector<SqlValue> parameters = RunValues(run);
  // Passing `firstStep` twice makes seq equal to the step's index in run.steps. The list then
  // holds 10 run values, 12 step arrays and 2 tag arrays: the 24 of kRunPostgresParameters.
  for (auto& array : StepArrays(run.steps, firstStep, firstStep)) parameters.push_back(std::move(array));
  std::vector<SqlValue> keys, values;
  for (const auto& [key, value] : run.tags) {
    keys.emplace_back(key);
    values.emplace_back(value);
  }
  parameters.push_back(ArrayLiteral(keys));
  parameters.push_back(ArrayLiteral(values));
  return parameters;
}

// The tags and steps of the run that `r` names.
const std::string& TagsAndStepsPostgres() {
  static const std::string sql =
      "t AS (INSERT INTO run_tags (run, key, value) SELECT r.id, tag.key, tag.value FROM r, unnest($" +
      std::to_string(kTagKeysParameter) + "::text[], $" + std::to_string(kTagKeysParameter + 1) +
      "::text[]) AS tag (key, value)), s AS (INSERT INTO steps (run, seq, " + kStepColumnNames +
      ") SELECT r.id, step.* FROM r, " + StepUnnest(kFirstStepParameter) + ") SELECT id, pg_notify('" +
      kRunsChannel + "', id) FROM r";
  return sql;
}

// The one statement that writes a run on PostgreSQL.
const std::string& RunInsertPostgres() {
  static const std::string sql = std::string("WITH r AS (INSERT INTO runs (") + kRunColumns + ") VALUES " +
                                 Placeholders(1, kRunColumnCount) + " ON CONFLICT (id) DO NOTHING RETURNING id), " +
                                 TagsAndStepsPostgres();
  return sql;
}

// A streamed run's row takes its final values ($1 its id, then the rest of
// RunValues); it gives the id back, or nothing when the run was not begun.
const std::string kRunEndUpdate = [] {
  std::string sql = "UPDATE runs SET ";
  for (std::size_t i = 1; i < kRunColumnCount; ++i) {
    sql += std::string(i > 1 ? ", " : "") + kRunColumnList[i].name + " = $" + std::to_string(i + 1);
  }
  return sql + " WHERE id = $1 RETURNING id";
}();

StoreFailure NotBegun(const Run& run) {
  return StoreFailure(FailureKind::Failed, "the run " + run.id + " was not begun in this transaction");
}

// The end of a streamed run on PostgreSQL: its row takes its final values,
// its tags and its last steps go in, in one statement.
const std::string& RunEndPostgres() {
  // Differs from RunInsertPostgres only in r, which updates the row that InsertRunHead made. An
  // unknown id updates nothing, so no tags or steps go in either.
  static const std::string sql = std::string("WITH r AS (") + kRunEndUpdate + "), " + TagsAndStepsPostgres();
  return sql;
}

// Steps of a streamed run on PostgreSQL: the run's id, then one array a column.
constexpr std::size_t kStepsPostgresParameters = 1 + 1 + kStepValueCount;
const std::string& StepsInsertPostgres() {
  static const std::string sql =
      "INSERT INTO steps (run, seq, " + kStepColumnNames + ") SELECT $1, step.* FROM " + StepUnnest(2);
  return sql;
}

const std::string& RunHeadInsert() {
  static const std::string sql = std::string("INSERT INTO runs (") + kRunColumns + ") VALUES " +
                                 Placeholders(1, kRunColumnCount) +
                                 " ON CONFLICT (id) DO NOTHING RETURNING id";
  return sql;
}

// PostgreSQL: the run, its tags and its steps in one statement, whole or not
// at all by itself, one round trip whatever the run's length. Tags and steps
// go as arrays, one parameter a column: the server plans this in a fraction
// of the time a VALUES list of 13 parameters a step takes.
bool InsertRunPostgres(SqlConnection& connection, const Run& run) {
  const auto inserted = connection.Query(RunInsertPostgres(), RunParametersPostgres(run, 0));
  return !inserted.empty();  // empty: already there, whole (it was written in one statement)
}

// SQLite: `steps` from `from` on (seq counted from `firstSeq`), in
// statements of kStepsPerStatement rows.
void InsertStepsSqlite(SqlConnection& connection, const std::string& runId, const std::vector<Step>& steps,
                       std::size_t from, std::size_t firstSeq) {
  // 250 steps go out as statements of 100, 100 and 50 rows; an empty list sends none.
  for (std::size_t first = from; first < steps.size(); first += kStepsPerStatement) {
    const std::size_t count = std::min(kStepsPerStatement, steps.size() - first);
    std::vector<SqlValue> values;
    values.reserve(count * kStepColumns);
    for (std::size_t i = first; i < first + count; ++i) {
      values.emplace_back(runId);
      values.emplace_back(std::to_string(firstSeq + i - from));
      for (auto& value : StepValues(steps[i])) values.push_back(std::move(value));
    }
    connection.Query(std::string("INSERT INTO steps (run, seq, ") + kStepColumnNames + ") VALUES " +
                         Placeholders(count, kStepColumns),
                     values);
  }
}

void InsertTagsSqlite(SqlConnection& connection, const Run& run) {
  // Without tags the VALUES list would be empty, which is not valid SQL.
  if (run.tags.empty()) return;
  std::vector<SqlValue> values;
  for (const auto& [key, value] : run.tags) {
    values.emplace_back(run.id);
    values.emplace_back(key);
    values.emplace_back(value);
  }
  connection.Query("INSERT INTO run_tags (run, key, value) VALUES " + Placeholders(run.tags.size(), 3), values);
}

}  // namespace

bool InsertRunRows(SqlConnection& connection, const Run& run) {
  if (const auto why = Invalid(run)) throw StoreFailure(FailureKind::Refused, *why);
  if (connection.dialect() == Dialect::Postgres) return InsertRunPostgres(connection, run);
  const auto inserted = connection.Query(RunHeadInsert(), RunValues(run));
  if (inserted.empty()) return false;  // already there, whole: it was written in one transaction
  InsertTagsSqlite(connection, run);
  InsertStepsSqlite(connection, run.id, run.steps, 0, 0);
  return true;
}

bool InsertRunHead(SqlConnection& connection, const Run& run) {
  if (const auto why = Invalid(run)) throw StoreFailure(FailureKind::Refused, *why);
  return !connection.Query(RunHeadInsert(), RunValues(run)).empty();
}

// `firstSeq` is the number of steps the run already has in the store: after a batch of 50 numbered
// 0 to 49, the next call passes 50. The whole of `steps` is written, whatever its place in the
// run.
void InsertSteps(SqlConnection& connection, const std::string& runId, const std::vector<Step>& steps,
                 std::size_t firstSeq) {
  if (steps.empty()) return;
  if (connection.dialect() == Dialect::Sqlite) return InsertStepsSqlite(connection, runId, steps, 0, firstSeq);
  std::vector<SqlValue> parameters{runId};
  for (auto& array : StepArrays(steps, 0, firstSeq)) parameters.push_back(std::move(array));
  connection.Query(StepsInsertPostgres(), parameters);
}

void InsertRunEnd(SqlConnection& connection, const Run& run, std::size_t first) {
  if (const auto why = Invalid(run)) throw StoreFailure(FailureKind::Refused, *why);
  if (connection.dialect() == Dialect::Postgres) {
    if (connection.Query(RunEndPostgres(), RunParametersPostgres(run, first)).empty()) throw NotBegun(run);
    return;
  }
  if (connection.Query(kRunEndUpdate, RunValues(run)).empty()) throw NotBegun(run);
  InsertTagsSqlite(connection, run);
  InsertStepsSqlite(connection, run.id, run.steps, first, first);
}

bool WriteRun(SqlConnection& connection, const Run& run) {
  // PostgreSQL writes a run in one statement, a transaction of its own; the
  // round trips of BEGIN and COMMIT around it would add nothing.
  if (connection.dialect() == Dialect::Postgres) return InsertRunRows(connection, run);
  // On SQLite the row, tags and steps are separate statements, and Commit is reached only when all
  // of them went through. InsertRunRows relies on this when it takes an existing row to mean a
  // complete run.
  Transaction transaction(connection);
  const bool inserted = InsertRunRows(connection, run);
  transaction.Commit();
  return inserted;
}

std::optional<Run> LoadRun(SqlConnection& connection, const std::string& id) {
  const auto rows = connection.Query(std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = $1", {id});
  if (rows.empty()) return std::nullopt;
  Run run = RunFromRow(rows.front());
  for (const auto& row : connection.Query("SELECT key, value FROM run_tags WHERE run = $1 ORDER BY key", {id})) {
    Width(row, 2);
    run.tags.emplace_back(Text(row[0], "tag key"), Text(row[1], "tag value"));
  }
  for (const auto& row :
       connection.Query(std::string("SELECT ") + kStepColumnNames + " FROM steps WHERE run = $1 ORDER BY seq", {id})) {
    run.steps.push_back(StepFromRow(row, 0));
  }
  return run;
}

// The rows that name the run go before the run's own row, so that stopping between two statements
// leaves no step or tag without its run.
void DeleteRun(SqlConnection& connection, const std::string& id) {
  connection.Query("DELETE FROM steps WHERE run = $1", {id});
  connection.Query("DELETE FROM run_tags WHERE run = $1", {id});
  connection.Query("DELETE FROM runs WHERE id = $1", {id});
}

ResultsStore::ResultsStore(StoreUrl url, std::unique_ptr<SqlConnection> connection)
    : url_(std::move(url)), connection_(std::move(connection)) {}

namespace {

// Whether the database holds the tables of a results store: a version row
// (of any value; EnsureSchema judges it).
bool HoldsSchema(SqlConnection& connection) {
  try {
    const auto rows = connection.Query("SELECT max(version) FROM schema_version");
    return !rows.empty() && !rows.front().empty() && rows.front().front();
  } catch (const StoreFailure& failure) {
    if (failure.kind() == FailureKind::Unreachable) throw;
    return false;
  }
}

}  // namespace

std::unique_ptr<ResultsStore> ResultsStore::Open(const StoreUrl& url, StoreError& error, StoreUse use,
                                                 WaitLimit* limit) {
  const bool ask = use == StoreUse::Ask;
  try {
    std::unique_ptr<SqlConnection> connection;
    switch (url.kind) {
      case StoreUrl::Kind::Sqlite:
        if (std::error_code missing; ask && !std::filesystem::exists(url.target, missing)) {
          error = {FailureKind::Unreachable, "no results store at " + Shown(url) + ": no such file"};
          return nullptr;
        }
        connection = ask ? OpenExistingSqlite(url.target, limit)
                         : OpenSqlite(url.target, SqliteDurability::Normal, limit);
        break;
      case StoreUrl::Kind::Postgres: connection = OpenPostgres(url.target, limit); break;
      case StoreUrl::Kind::None: error = {FailureKind::Failed, "no results store (none)"}; return nullptr;
    }
    if (ask && !HoldsSchema(*connection)) {
      error = {FailureKind::Failed, "no results store at " + Shown(url) + ": no run was ever recorded there"};
      return nullptr;
    }
    EnsureSchema(*connection, Shown(url));
    return std::unique_ptr<ResultsStore>(new ResultsStore(url, std::move(connection)));
  } catch (const StoreFailure& failure) {
    error = {failure.kind(), failure.what()};
    return nullptr;
  }
}

// The PostgreSQL connection looks prepared statements up by their exact text, so the text has to
// come from the same function that InsertRunPostgres uses. On SQLite this does nothing.
void ResultsStore::PrepareWrite() {
  if (connection_->dialect() == Dialect::Postgres) {
    connection_->Prepare(RunInsertPostgres(), kRunPostgresParameters);
  }
}

void ResultsStore::PrepareStream() {
  if (connection_->dialect() == Dialect::Postgres) {
    connection_->Prepare(RunHeadInsert(), kRunColumnCount);
    connection_->Prepare(StepsInsertPostgres(), kStepsPostgresParameters);
    connection_->Prepare(RunEndPostgres(), kRunPostgresParameters);
  }
}

// An empty return means the run is in the store, whether it was added now or was there before;
// `inserted` tells the two apart. On failure `inserted` is left as it was.
std::optional<StoreError> ResultsStore::Write(const Run& run, bool* inserted) {
  try {
    const bool added = WriteRun(*connection_, run);
    if (inserted) *inserted = added;
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return Caught(failure);
  }
}

// An id that is not found gives no error and an empty `run`, so the caller has to check both.
std::optional<StoreError> ResultsStore::Load(const std::string& id, std::optional<Run>& run) {
  try {
    run = LoadRun(*connection_, id);
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return Caught(failure);
  }
}

std::optional<StoreError> ResultsStore::History(const std::string& unit, std::vector<Run>& runs,
                                                const std::optional<std::string>& station) {
  try {
    runs.clear();
    std::vector<SqlValue> values{unit};
    std::string where = " WHERE r.unit = $1";
    if (station) {
      values.emplace_back(*station);
      where += " AND r.station = $2";
    }
    std::map<std::string, std::size_t> byId;
    for (const auto& row : connection_->Query(std::string("SELECT ") + kRunColumns + " FROM runs r" + where +
                                                  " ORDER BY started DESC, id DESC",
                                              values)) {
      runs.push_back(RunFromRow(row));
      byId[runs.back().id] = runs.size() - 1;
    }
    for (const auto& row : connection_->Query(
             "SELECT t.run, t.key, t.value FROM run_tags t JOIN runs r ON r.id = t.run" + where + " ORDER BY t.run, t.key",
             values)) {
      Width(row, 3);
      runs[Among(byId, row[0])].tags.emplace_back(Text(row[1], "tag key"), Text(row[2], "tag value"));
    }
    for (const auto& row : connection_->Query(
             "SELECT s.run, " + Names(kStepColumnList, "s.") + " FROM steps s JOIN runs r ON r.id = s.run" + where +
                 StatusNoneOf({test_record::Outcome::Pass, test_record::Outcome::Skipped}) + " ORDER BY s.run, s.seq",
             values)) {
      runs[Among(byId, row[0])].steps.push_back(StepFromRow(row, 1));
    }
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return Caught(failure);
  }
}

namespace {

// The values of one statement, each added where its placeholder goes into
// the statement's fixed text (the runs table is named r).
struct SummaryClauses {
  std::vector<SqlValue> values;
  std::string Add(const std::string& value) {
    values.emplace_back(value);
    return "$" + std::to_string(values.size());
  }
};

// The group of a run within its station and program: its revision, the
// value of the tag `by` (a LEFT JOIN named g), or one group for all.
std::string GroupColumn(const SummaryFilter& filter) {
  if (filter.ByRevision()) return "r.revision";
  return filter.ByTag() ? "g.value" : "CAST(NULL AS TEXT)";
}

// The program a run is summarised under: its own, or one for all when all
// programs are asked for together.
std::string ProgramColumn(const SummaryFilter& filter) {
  return filter.allPrograms ? "CAST(NULL AS TEXT)" : "r.program";
}

std::string GroupJoin(const SummaryFilter& filter, SummaryClauses& clauses) {
  return filter.ByTag() ? " LEFT JOIN run_tags g ON g.run = r.id AND g.key = " + clauses.Add(*filter.by) : "";
}

// Runs at the station and of the program asked about, in the window (each
// bound when given).
std::string RunFilter(const SummaryFilter& filter, SummaryClauses& clauses, bool window) {
  std::string where;
  if (filter.station) where += " AND r.station = " + clauses.Add(*filter.station);
  if (filter.program) where += " AND r.program = " + clauses.Add(*filter.program);
  if (window && filter.since) where += " AND r.started >= " + clauses.Add(*filter.since);
  if (filter.until) where += " AND r.started < " + clauses.Add(*filter.until);
  return where;
}

// A pytest test that failed through its measurement fails once, as that
// measurement's step: the summary leaves its own step out.
std::string CountedFailures() {
  return StatusNoneOf(
      {test_record::Outcome::Pass, test_record::Outcome::Skipped, test_record::Outcome::MeasurementFailed});
}

}  // namespace

std::optional<StoreError> ResultsStore::Summarize(const SummaryFilter& filter, std::vector<StationSummary>& stations) {
  try {
    stations.clear();
    // One summary per (station, program, group); a NULL (no known program,
    // no such revision or tag) apart from every value.
    using Key = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>;
    std::map<Key, StationSummary> summaries;
    const auto summaryOf = [&summaries](const SqlValue& station, const SqlValue& program,
                                        const SqlValue& group) -> StationSummary& {
      StationSummary& summary = summaries[{Text(station, "station"), program, group}];
      summary.station = Text(station, "station");
      summary.program = program;
      summary.group = group;
      return summary;
    };
    // Every statement is fixed text with placeholders; only the values vary.
    // A unit's first run is its first completed one of the program ever at
    // the station (before the window too), its last the last completed one
    // in the window.
    {
      SummaryClauses clauses;
      const std::string join = GroupJoin(filter, clauses);
      const std::string counted = RunFilter(filter, clauses, false);
      const std::string since = filter.since ? " WHERE started >= " + clauses.Add(*filter.since) : "";
      const auto rows = connection_->Query(
          "WITH counted AS (SELECT r.id, r.station, " + ProgramColumn(filter) +
              " AS prog, r.unit, r.result, r.started, " + GroupColumn(filter) +
              " AS grp, row_number() OVER (PARTITION BY r.station, " + ProgramColumn(filter) +
              ", r.unit ORDER BY r.started, r.id) AS from_first FROM runs r" + join + " WHERE r.result <> 'interrupted'" + counted + "), "
              "windowed AS (SELECT station, prog, unit, result, grp, from_first, "
              "row_number() OVER (PARTITION BY station, prog, unit ORDER BY started DESC, id DESC) AS from_last "
              "FROM counted" + since + ") "
              "SELECT station, prog, grp, count(*), sum(CASE WHEN from_last = 1 THEN 1 ELSE 0 END), "
              "sum(CASE WHEN from_first = 1 THEN 1 ELSE 0 END), "
              "sum(CASE WHEN from_first = 1 AND result = 'pass' THEN 1 ELSE 0 END), "
              "sum(CASE WHEN from_last = 1 AND result = 'pass' THEN 1 ELSE 0 END) "
              "FROM windowed GROUP BY station, prog, grp",
          clauses.values);
      for (const auto& row : rows) {
        Width(row, 8);
        StationSummary& summary = summaryOf(row[0], row[1], row[2]);
        summary.runs = Count(row[3]);
        summary.units = Count(row[4]);
        summary.firstRunUnits = Count(row[5]);
        summary.firstPassUnits = Count(row[6]);
        summary.finalPassUnits = Count(row[7]);
      }
    }
    {
      SummaryClauses clauses;
      const std::string join = GroupJoin(filter, clauses);
      const auto rows = connection_->Query("SELECT r.station, " + ProgramColumn(filter) + ", " + GroupColumn(filter) +
                                               ", count(*) FROM runs r" + join + " WHERE r.result = 'interrupted'" +
                                               RunFilter(filter, clauses, true) + " GROUP BY r.station, " +
                                               ProgramColumn(filter) + ", " + GroupColumn(filter),
                                           clauses.values);
      for (const auto& row : rows) {
        Width(row, 4);
        StationSummary& summary = summaryOf(row[0], row[1], row[2]);
        summary.interrupted = Count(row[3]);
        summary.runs += summary.interrupted;
      }
    }
    {
      SummaryClauses clauses;
      const std::string join = GroupJoin(filter, clauses);
      const auto rows = connection_->Query(
          "SELECT r.station, " + ProgramColumn(filter) + ", " + GroupColumn(filter) +
              ", s.name, count(DISTINCT s.run) AS failed FROM steps s JOIN runs r ON r.id = s.run" + join +
              " WHERE r.result <> 'interrupted'" + RunFilter(filter, clauses, true) + CountedFailures() +
              " GROUP BY r.station, " + ProgramColumn(filter) + ", " + GroupColumn(filter) +
              ", s.name ORDER BY failed DESC, s.name",
          clauses.values);
      for (const auto& row : rows) {
        Width(row, 5);
        const auto found = summaries.find({Text(row[0], "station"), row[1], row[2]});
        if (found == summaries.end()) continue;
        StationSummary& summary = found->second;
        if (summary.failingSteps.size() >= filter.topSteps) continue;
        FailingStep step;
        step.name = Text(row[3], "step name");
        step.runs = Count(row[4]);
        step.share = summary.CompletedRuns() ? static_cast<double>(step.runs) / summary.CompletedRuns() : 0.0;
        summary.failingSteps.push_back(std::move(step));
      }
    }
    // By station, then by program and by the revision or tag's value, runs
    // without one last.
    const auto before = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
      if (a.has_value() != b.has_value()) return a.has_value();
      return a < b;
    };
    for (auto& [key, summary] : summaries) stations.push_back(std::move(summary));
    std::stable_sort(stations.begin(), stations.end(), [&before](const StationSummary& a, const StationSummary& b) {
      if (a.station != b.station) return a.station < b.station;
      if (a.program != b.program) return before(a.program, b.program);
      return before(a.group, b.group);
    });
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return Caught(failure);
  }
}

std::optional<StoreError> ResultsStore::Measure(const StepFilter& filter, StepStatistics& statistics) {
  try {
    SummaryClauses clauses;
    const SummaryFilter window = filter.Window();
    // A step is found by its stored name (steps_by_name); an A/D step with
    // a scale is measured in its units, as its limits are.
    const std::string named = "s.name = " + clauses.Add(filter.name);
    const auto rows = connection_->Query(
        "SELECT r.id, r.unit, r.station, s.started, s.value, s.expected, s.mask, s.low, s.high, s.status, s.scaled, "
        "s.units "
        "FROM steps s JOIN runs r ON r.id = s.run WHERE " + named + StatusNoneOf({test_record::Outcome::Skipped}) +
            RunFilter(window, clauses, true) + " ORDER BY r.started, r.id, s.seq",
        clauses.values);
    std::vector<Measurement> measurements;
    measurements.reserve(rows.size());
    for (const auto& row : rows) {
      Width(row, 12);
      Measurement measurement;
      measurement.run = Text(row[0], "run id");
      measurement.unit = Text(row[1], "unit");
      measurement.station = Text(row[2], "station");
      measurement.at = Time(row[3], "step start");
      measurement.value = Text(row[4], "step value");
      measurement.number = ParseDecimal(measurement.value);
      measurement.limits.expected = row[5];
      measurement.limits.mask = row[6];
      measurement.limits.low = Real(row[7], "step low limit");
      measurement.limits.high = Real(row[8], "step high limit");
      measurement.passed = Text(row[9], "step status") == "ok";
      if (const auto scaled = Real(row[10], "step's scaled value")) {
        measurement.number = scaled;
        measurement.units = row[11];
      }
      measurements.push_back(std::move(measurement));
    }
    statistics = StatisticsOf(filter.name, std::move(measurements));
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return Caught(failure);
  }
}

std::optional<StoreError> ResultsStore::Latest(const SummaryFilter& filter, std::size_t limit,
                                               std::vector<Run>& runs) {
  try {
    runs.clear();
    SummaryClauses clauses;
    const std::string where = RunFilter(filter, clauses, true);
    const std::string most = clauses.Add(std::to_string(limit));
    const std::string columns = Names(kRunColumnList, "r.");
    for (const auto& row : connection_->Query("SELECT " + columns + " FROM runs r WHERE 1 = 1" + where +
                                                  " ORDER BY r.started DESC, r.id DESC LIMIT " + most,
                                              clauses.values)) {
      runs.push_back(RunFromRow(row));
    }
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return Caught(failure);
  }
}

std::optional<StoreError> ResultsStore::FirstPassPerPeriod(const SummaryFilter& filter, std::size_t periodChars,
                                                           std::vector<FirstPassCount>& counts) {
  try {
    counts.clear();
    // A unit's first run is its first completed one ever at the station (of
    // the program), as the summary counts it: a run of the window with no
    // completed run of the unit before it there, each looked up by the
    // unit's index, so that a short window reads few rows.
    SummaryClauses clauses;
    const std::string length = clauses.Add(std::to_string(periodChars));
    const std::string where = RunFilter(filter, clauses, true);
    const bool postgres = connection_->dialect() == Dialect::Postgres;
    const std::string period = postgres ? "substr(r.started, 1, CAST(" + length + " AS INTEGER))"
                                        : "substr(r.started, 1, " + length + ")";
    const std::string sameProgram =
        filter.allPrograms ? "" : postgres ? " AND p.program IS NOT DISTINCT FROM r.program" : " AND p.program IS r.program";
    const auto rows = connection_->Query(
        "SELECT r.station, " + ProgramColumn(filter) + " AS prog, " + period + " AS period, count(*), "
            "sum(CASE WHEN r.result = 'pass' THEN 1 ELSE 0 END) FROM runs r WHERE r.result <> 'interrupted'" + where +
            " AND NOT EXISTS (SELECT 1 FROM runs p WHERE p.unit = r.unit AND p.station = r.station" + sameProgram +
            " AND p.result <> 'interrupted' AND (p.started < r.started OR (p.started = r.started AND p.id < r.id)))"
            " GROUP BY r.station, prog, period",
        clauses.values);
    for (const auto& row : rows) {
      Width(row, 5);
      FirstPassCount count;
      count.station = Text(row[0], "station");
      count.program = row[1];
      count.period = Text(row[2], "period");
      count.firstRunUnits = Count(row[3]);
      count.firstPassUnits = Count(row[4]);
      counts.push_back(std::move(count));
    }
    // By station, then program (none last), then period: the same order from either database.
    std::sort(counts.begin(), counts.end(), [](const FirstPassCount& a, const FirstPassCount& b) {
      if (a.station != b.station) return a.station < b.station;
      if (a.program != b.program) {
        if (a.program.has_value() != b.program.has_value()) return a.program.has_value();
        return a.program < b.program;
      }
      return a.period < b.period;
    });
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return Caught(failure);
  }
}

std::optional<StoreError> ResultsStore::Programs(const SummaryFilter& filter, std::vector<std::string>& programs) {
  try {
    programs.clear();
    SummaryFilter window = filter;
    window.program.reset();
    SummaryClauses clauses;
    const std::string where = RunFilter(window, clauses, true);
    for (const auto& row : connection_->Query(
             "SELECT DISTINCT r.program FROM runs r WHERE r.program IS NOT NULL" + where, clauses.values)) {
      Width(row, 1);
      programs.push_back(Text(row[0], "program"));
    }
    // Sorted here, not by the database: the two collate text differently.
    std::sort(programs.begin(), programs.end());
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return Caught(failure);
  }
}

}  // namespace results
