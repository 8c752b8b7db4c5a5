// What a store and the spool give back, from any values in their tables (a
// database anyone may have edited or torn): reading never crashes, never
// throws past the store's own errors, and a refusal says why. The input is
// split at NUL bytes into the values of one row of each table, in column
// order (a lone 0xFF byte is NULL); they reach SQLite as text, so its column
// types turn number-like ones into numbers as a hand edit would.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "results/results_store.h"
#include "results/schema.h"
#include "results/spool.h"

namespace {

using results::SqlValue;

struct Fields {
  std::vector<SqlValue> values;
  std::size_t next = 0;
  SqlValue Take() { return next < values.size() ? values[next++] : SqlValue("0"); }
  std::vector<SqlValue> Take(std::size_t count) {
    std::vector<SqlValue> taken;
    for (std::size_t i = 0; i < count; ++i) taken.push_back(Take());
    return taken;
  }
};

Fields Split(const std::uint8_t* data, std::size_t size) {
  Fields fields;
  std::string field;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) {
      field += static_cast<char>(data[i]);
      continue;
    }
    fields.values.push_back(field == "\xFF" ? SqlValue() : SqlValue(field));
    field.clear();
  }
  return fields;
}

// Fills the tables with one row each; a row the table's own constraints
// refuse is simply not there.
void Fill(results::SqlConnection& db, Fields& fields) {
  const auto tryQuery = [&db](const std::string& sql, const std::vector<SqlValue>& values) {
    try {
      db.Query(sql, values);
    } catch (const results::StoreFailure&) {
    }
  };
  tryQuery("UPDATE schema_version SET version = $1", {fields.Take()});
  tryQuery("INSERT INTO runs (id, unit, station, location, started, ended, result, exit_status, tool_version, "
           "library, program, revision, script_sha256, limits_file, limits_sha256) "
           "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)",
           fields.Take(15));
  tryQuery("INSERT INTO run_tags (run, key, value) VALUES ($1, $2, $3)", fields.Take(3));
  tryQuery("INSERT INTO steps (run, seq, line, command, value, expected, mask, low, high, status, started, ended, "
           "detail, name, scaled, units) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)",
           fields.Take(16));
}

void RequireReason(const std::optional<results::StoreError>& error) {
  if (error && error->message.empty()) std::abort();
}

// A folder of the process's own in memory (the spool flushes each commit to
// disk, which on a disk would leave a few runs a second), removed when the
// process ends (a plain array: no destructor runs before the removal).
char g_folder[] = "/dev/shm/stored-run-fuzz-XXXXXX";

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    if (!mkdtemp(g_folder)) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(g_folder, ignored);
    });
    return std::filesystem::path(g_folder);
  }();
  return folder;
}

// A store and a spool with their tables, made once: each input starts from
// copies of them (making the tables is most of what a fresh file costs).
void CopyFresh(const std::string& kind, const std::string& to) {
  static const bool made = [] {
    results::StoreError error;
    if (!results::ResultsStore::Open({results::StoreUrl::Kind::Sqlite, (Folder() / "fresh-store.db").string()}, error) ||
        !results::Spool::Open((Folder() / "fresh-spool.db").string(), error)) {
      std::abort();
    }
    return true;
  }();
  (void)made;
  for (const char* suffix : {"", "-wal"}) {
    const std::filesystem::path from = Folder() / ("fresh-" + kind + ".db" + suffix);
    std::filesystem::remove(to + suffix);
    std::filesystem::remove(to + "-shm");
    if (std::filesystem::exists(from)) std::filesystem::copy_file(from, to + suffix);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fields fields = Split(data, size);
  const std::string runId = fields.values.size() > 1 && fields.values[1] ? *fields.values[1] : "";

  // The store: opened again over what was written, then asked.
  const std::string storePath = (Folder() / "store.db").string();
  CopyFresh("store", storePath);
  Fill(*results::OpenSqlite(storePath), fields);
  {
    results::StoreError error;
    auto store = results::ResultsStore::Open({results::StoreUrl::Kind::Sqlite, storePath}, error);
    if (!store) {
      if (error.message.empty()) std::abort();
    } else {
      std::optional<results::Run> run;
      RequireReason(store->Load(runId, run));
      std::vector<results::Run> runs;
      RequireReason(store->History(run ? run->unit : runId, runs));
      std::vector<results::StationSummary> stations;
      RequireReason(store->Summarize({}, stations));
    }
  }
  std::filesystem::remove(storePath);

  // The spool: one queued run made of the same values, sent to a store.
  const std::string spoolPath = (Folder() / "spool.db").string();
  fields.next = 0;
  CopyFresh("spool", spoolPath);
  {
    auto db = results::OpenSqlite(spoolPath);
    Fill(*db, fields);
    try {
      db->Query("INSERT INTO spool_queue (run, store) VALUES ($1, $2)", {fields.Take(), fields.Take()});
    } catch (const results::StoreFailure&) {
    }
  }
  {
    results::StoreError error;
    auto spool = results::Spool::Open(spoolPath, error);
    auto target = results::ResultsStore::Open({results::StoreUrl::Kind::Sqlite, ":memory:"}, error);
    if (!target) std::abort();
    if (spool) {
      std::vector<results::SpooledRun> listed;
      RequireReason(spool->List(listed));
      const results::FlushOutcome flushed = spool->Flush(*target, true);
      RequireReason(flushed.error);
      if (!flushed.left && !flushed.error) std::abort();  // no count only with its reason
      results::SpoolTally tally;
      RequireReason(spool->Tally("", tally));
    } else if (error.message.empty()) {
      std::abort();
    }
  }
  for (const char* suffix : {"", "-wal", "-shm", ".sending"}) std::filesystem::remove(spoolPath + suffix);
  std::filesystem::remove(storePath + "-wal");
  std::filesystem::remove(storePath + "-shm");
  return 0;
}
