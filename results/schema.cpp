#include "results/schema.h"

#include "results/run_record.h"

namespace results {

const std::vector<std::vector<std::string>>& SchemaSteps() {
  static const std::vector<std::vector<std::string>> steps{
      // 1: runs, their tags and their steps.
      {
          "CREATE TABLE runs (id TEXT PRIMARY KEY, unit TEXT NOT NULL, station TEXT NOT NULL, "
          "location TEXT NOT NULL, started TEXT NOT NULL, ended TEXT NOT NULL, "
          "result TEXT NOT NULL CHECK (result IN ('pass', 'fail', 'interrupted', 'error')), "
          "exit_status INTEGER NOT NULL, tool_version TEXT NOT NULL)",
          "CREATE TABLE run_tags (run TEXT NOT NULL REFERENCES runs (id), key TEXT NOT NULL, "
          "value TEXT NOT NULL, PRIMARY KEY (run, key))",
          "CREATE TABLE steps (run TEXT NOT NULL REFERENCES runs (id), seq INTEGER NOT NULL, "
          "line INTEGER NOT NULL, command TEXT NOT NULL, value TEXT NOT NULL, expected TEXT, mask TEXT, "
          "low DOUBLE PRECISION, high DOUBLE PRECISION, status TEXT NOT NULL, started TEXT NOT NULL, "
          "ended TEXT NOT NULL, detail TEXT NOT NULL, PRIMARY KEY (run, seq))",
          "CREATE INDEX runs_by_unit ON runs (unit, started)",
      },
      // 2: the library each run loaded; indexes for the questions per
      // station and for the failing steps (a small part of all steps).
      {
          "ALTER TABLE runs ADD COLUMN library TEXT NOT NULL DEFAULT ''",
          "CREATE INDEX runs_by_station ON runs (station, started)",
          "CREATE INDEX runs_by_start ON runs (started)",
          "CREATE INDEX failing_steps ON steps (run, line, command) WHERE status <> 'ok'",
      },
      // 3: each run's test program, each step's name (its identity, in place
      // of its line and command), an A/D value in its units. A run recorded
      // before has no program (NULL: unknown); its steps are named as an
      // unnamed line is, "line N: command". Indexes for the questions of one
      // program and of one step.
      {
          "ALTER TABLE runs ADD COLUMN program TEXT",
          "ALTER TABLE runs ADD COLUMN revision TEXT",
          "ALTER TABLE runs ADD COLUMN script_sha256 TEXT",
          "ALTER TABLE runs ADD COLUMN limits_file TEXT",
          "ALTER TABLE runs ADD COLUMN limits_sha256 TEXT",
          "ALTER TABLE steps ADD COLUMN name TEXT NOT NULL DEFAULT ''",
          "ALTER TABLE steps ADD COLUMN scaled DOUBLE PRECISION",
          "ALTER TABLE steps ADD COLUMN units TEXT",
          // results::UnnamedStepName, in SQL.
          "UPDATE steps SET name = CASE WHEN line > 0 THEN 'line ' || CAST(line AS TEXT) || ': ' || command "
          "ELSE command END",
          "DROP INDEX failing_steps",
          "CREATE INDEX failing_steps ON steps (run, name) WHERE status <> 'ok'",
          "CREATE INDEX runs_by_program ON runs (program, started)",
          "CREATE INDEX steps_by_name ON steps (name, run)",
      },
  };
  return steps;
}

namespace {

// The version a `SELECT max(version)` gave: 0 for none; a value that is no
// version quorvel ever wrote refuses the database (it is never indexed by).
int StoredVersion(const std::vector<SqlRow>& rows) {
  if (rows.empty() || rows.front().empty() || !rows.front().front()) return 0;
  const std::string& text = *rows.front().front();
  const auto version = ParseInteger(text, 1, 1000000);
  if (!version) {
    throw StoreFailure(FailureKind::Damaged, "the results database has schema version '" + text.substr(0, 40) +
                                                 "', which no quorvel writes (it was edited or damaged); "
                                                 "nothing was written");
  }
  return static_cast<int>(*version);
}

}  // namespace

int SchemaVersionOf(SqlConnection& connection) {
  connection.Query("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  return StoredVersion(connection.Query("SELECT max(version) FROM schema_version"));
}

namespace {

void RefuseNewer(int version, const std::string& where) {
  if (version > kSchemaVersion) {
    throw StoreFailure(FailureKind::SchemaNewer,
                       where + ": the results database has schema version " + std::to_string(version) +
                           ", newer than this quorvel knows (" + std::to_string(kSchemaVersion) +
                           "); use a newer quorvel, nothing was written");
  }
}

}  // namespace

namespace {

void BringUp(SqlConnection& connection, const std::string& where);

}  // namespace

void EnsureSchema(SqlConnection& connection, const std::string& where) {
  try {
    BringUp(connection, where);
  } catch (const StoreFailure& failure) {
    if (failure.kind() != FailureKind::Damaged) throw;
    throw StoreFailure(FailureKind::Damaged, where + ": " + failure.what());
  }
}

namespace {

void BringUp(SqlConnection& connection, const std::string& where) {
  // Most opens find the schema current: a read, no write lock.
  int version = 0;
  try {
    const auto rows = connection.Query("SELECT max(version) FROM schema_version");
    version = StoredVersion(rows);
  } catch (const StoreFailure& failure) {
    if (failure.kind() == FailureKind::Unreachable || failure.kind() == FailureKind::Damaged) throw;
  }
  RefuseNewer(version, where);
  if (version == kSchemaVersion) return;

  Transaction transaction(connection);
  if (connection.dialect() == Dialect::Postgres) {
    // Stations that find an empty database at once take turns; the key is
    // any constant of ours.
    connection.Query("SELECT pg_advisory_xact_lock(7170420261)");
  }
  version = SchemaVersionOf(connection);
  RefuseNewer(version, where);
  const auto& steps = SchemaSteps();
  for (int next = version + 1; next <= kSchemaVersion; ++next) {
    for (const auto& statement : steps[static_cast<std::size_t>(next - 1)]) connection.Query(statement);
  }
  if (version != kSchemaVersion) {
    connection.Query("DELETE FROM schema_version");
    connection.Query("INSERT INTO schema_version (version) VALUES ($1)", {std::to_string(kSchemaVersion)});
  }
  transaction.Commit();
}

}  // namespace

}  // namespace results
