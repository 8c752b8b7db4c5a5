/*
 * Queues runs in a local SQLite file, in a spool_queue table beside the store's own run tables,
 * and moves them on to a target store. Add writes a run's rows and its queue row together; Flush
 * takes the lowest seq that is not set aside, loads the run, writes it to the target and only then
 * deletes both. A row's set_aside column takes it out of that path until Resend queues it anew.
 * Inside, failures travel as StoreFailure, and the public methods turn them into a StoreError.
 */
#include "results/spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "results/schema.h"

namespace results {

namespace {

// Held while one process sends, so that runs leave in order and a run is not
// sent by two at once.
class FlushLock {
 public:
  // Does not wait: with LOCK_NB a lock held elsewhere fails at once, and fd_ goes back to -1 so
  // that held() is false. The kernel drops the lock when its last descriptor closes, so a process
  // that dies leaves none behind, though the file itself stays. O_CLOEXEC keeps a program started
  // meanwhile from inheriting the descriptor and holding the lock on.
  explicit FlushLock(const std::string& path) {
    fd_ = open((path + ".sending").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FlushLock() {
    if (fd_ >= 0) close(fd_);
  }
  FlushLock(const FlushLock&) = delete;
  FlushLock& operator=(const FlushLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Which queued runs are for the store: $1 its identity, $2 "1" when runs
// spooled without one are sent there too.
constexpr const char* kForStore = "(store = $1 OR ($2 = '1' AND store IS NULL))";

std::string Flag(bool value) { return value ? "1" : "0"; }

// A count read back from the spool, checked as any stored value.
std::size_t CountIn(const std::vector<SqlRow>& rows, std::size_t column) {
  // No row, a row too short or a NULL counts as 0; text that is not an integer from 0 to INT64_MAX
  // is Damaged.
  if (rows.empty() || rows.front().size() <= column || !rows.front()[column]) return 0;
  const auto count = ParseInteger(*rows.front()[column], 0, INT64_MAX);
  if (!count) throw StoreFailure(FailureKind::Damaged, "the spool gives a count of '" + *rows.front()[column] + "'");
  return static_cast<std::size_t>(*count);
}

// Returns a reference into `value`, so the row must outlive its use; Flush copies it into strings
// of its own.
const std::string& Present(const SqlValue& value, const char* what) {
  if (!value) throw StoreFailure(FailureKind::Damaged, std::string("the spool's queue has a NULL ") + what);
  return *value;
}

}  // namespace

Spool::Spool(std::string path, std::unique_ptr<SqlConnection> connection)
    : path_(std::move(path)), connection_(std::move(connection)) {}

std::unique_ptr<Spool> Spool::Open(const std::string& path, StoreError& error) {
  try {
    // A spooled run is kept nowhere else: each commit is flushed to disk.
    auto connection = OpenSqlite(path, SqliteDurability::Full);
    EnsureSchema(*connection, "the spool " + path);
    // AUTOINCREMENT never gives a seq twice, so ORDER BY seq is the order of arrival. UNIQUE
    // allows a run one place in the queue.
    connection->Query("CREATE TABLE IF NOT EXISTS spool_queue (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                      "run TEXT NOT NULL UNIQUE, store TEXT, set_aside TEXT)");
    // A spool made before runs kept their store and could be set aside.
    std::vector<std::string> columns;
    // SQLite's ADD COLUMN has no IF NOT EXISTS, so the columns there are looked up first.
    for (const auto& row : connection->Query("SELECT name FROM pragma_table_info('spool_queue')")) {
      if (!row.empty() && row.front()) columns.push_back(*row.front());
    }
    for (const char* column : {"store", "set_aside"}) {
      if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
        // Rows already there get NULL in the new column: no known store, and not set aside.
        connection->Query(std::string("ALTER TABLE spool_queue ADD COLUMN ") + column + " TEXT");
      }
    }
    return std::unique_ptr<Spool>(new Spool(path, std::move(connection)));
  } catch (const StoreFailure& failure) {
    error = {failure.kind(), failure.what()};
    return nullptr;
  }
}

std::optional<StoreError> Spool::Add(const Run& run, const std::string& store) {
  try {
    Transaction transaction(*connection_);
    // The run and its place in the queue together, or neither.
    if (InsertRunRows(*connection_, run)) {
      // Only when InsertRunRows returns true. On false the queue is left as it is, and Add still
      // reports success.
      connection_->Query("INSERT INTO spool_queue (run, store) VALUES ($1, $2)", {run.id, store});
    }
    transaction.Commit();
  } catch (const StoreFailure& failure) {
    return StoreError{failure.kind(), failure.what()};
  }
  return std::nullopt;
}

std::optional<StoreError> Spool::Tally(const std::string& store, SpoolTally& tally) {
  // Runs spooled without a store count as elsewhere here: `store = $1` is not true for a NULL
  // store.
  return Tally(store, false, tally);
}

std::optional<StoreError> Spool::Tally(const std::string& store, bool unlabelledToo, SpoolTally& tally) {
  try {
    // One statement, so the three sums describe the same moment. sum() over an empty queue is
    // NULL, which coalesce makes 0.
    const auto rows = connection_->Query(
        std::string("SELECT coalesce(sum(CASE WHEN set_aside IS NULL THEN 1 ELSE 0 END), 0), "
                    "coalesce(sum(CASE WHEN set_aside IS NULL AND ") + kForStore + " THEN 1 ELSE 0 END), 0), "
            "coalesce(sum(CASE WHEN set_aside IS NOT NULL THEN 1 ELSE 0 END), 0) FROM spool_queue",
        {store, Flag(unlabelledToo)});
    const std::size_t queued = CountIn(rows, 0);
    tally.waiting = CountIn(rows, 1);
    // Of 5 rows with 1 set aside and 3 for this store, queued is 4, waiting 3 and elsewhere 1. The
    // min keeps the unsigned subtraction from wrapping below 0.
    tally.elsewhere = queued - std::min(queued, tally.waiting);
    tally.setAside = CountIn(rows, 2);
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return StoreError{failure.kind(), failure.what()};
  }
}

void Spool::SetAside(const std::string& seq, const std::string& why) {
  // The reason is also the mark, and List's callers read an empty one as still waiting, so an
  // empty reason is replaced. The run's rows stay for a later Resend.
  connection_->Query("UPDATE spool_queue SET set_aside = $2 WHERE seq = $1", {seq, why.empty() ? "refused" : why});
}

FlushOutcome Spool::Flush(ResultsStore& target, bool unlabelledToo) {
  FlushOutcome outcome;
  // Must be the same text that Add was given as `store`, or the run is not found for this target.
  const std::string store = StoreIdentity(target.url());
  FlushLock lock(path_);
  outcome.busy = !lock.held();
  try {
    // Without the lock the loop is skipped, and only the count of what is left is made.
    while (lock.held()) {
      // Asked anew on each pass, so runs added meanwhile are sent too. A pass that goes on has
      // deleted its row or set it aside; otherwise the same row would come back for ever.
      const auto next = connection_->Query(std::string("SELECT seq, run FROM spool_queue WHERE set_aside IS NULL AND ") +
                                               kForStore + " ORDER BY seq LIMIT 1",
                                           {store, Flag(unlabelledToo)});
      if (next.empty()) break;
      if (next.front().size() < 2) throw StoreFailure(FailureKind::Damaged, "the spool's queue is not quorvel's");
      const std::string seq = Present(next.front()[0], "place");
      const std::string id = Present(next.front()[1], "run");
      std::optional<Run> run;
      try {
        run = LoadRun(*connection_, id);
        if (!run) throw StoreFailure(FailureKind::Damaged, "the run's rows are missing");
      } catch (const StoreFailure& failure) {
        // Damaged rows concern this run alone; any other failure concerns the spool itself and
        // ends the flush with the run still queued.
        if (failure.kind() != FailureKind::Damaged) throw;
        SetAside(seq, std::string("it cannot be read back from the spool: ") + failure.what());
        ++outcome.setAside;
        continue;
      }
      if (auto error = target.Write(*run)) {
        if (error->kind == FailureKind::Refused) {
          SetAside(seq, error->message);
          ++outcome.setAside;
          continue;
        }
        // The run keeps its place, so the next flush starts with it again.
        outcome.error = std::move(error);
        break;
      }
      // Opened only after the target has the run: a failure here means sending it twice, not
      // losing it. It also leaves the spool's write lock free during Write, so other processes can
      // add runs.
      Transaction transaction(*connection_);
      DeleteRun(*connection_, id);
      connection_->Query("DELETE FROM spool_queue WHERE seq = $1", {seq});
      transaction.Commit();
      ++outcome.sent;
    }
  } catch (const StoreFailure& failure) {
    outcome.error = StoreError{failure.kind(), failure.what()};
  }
  // What is left is counted apart: a spool that cannot be read has no count,
  // never a count of 0.
  SpoolTally tally;
  if (auto error = Tally(store, unlabelledToo, tally)) {
    // The error that stopped the sending is kept before one from counting.
    if (!outcome.error) outcome.error = std::move(error);
  } else {
    outcome.left = tally;
  }
  return outcome;
}

std::optional<StoreError> Spool::List(std::vector<SpooledRun>& runs) {
  try {
    runs.clear();
    // The LEFT JOIN keeps queue entries whose run rows are gone, so they still show in the list;
    // the columns from `runs` are then NULL.
    for (const auto& row : connection_->Query(
             "SELECT q.run, r.unit, r.started, q.store, q.set_aside FROM spool_queue q LEFT JOIN runs r ON r.id = q.run "
             "ORDER BY q.seq")) {
      if (row.size() < 5) throw StoreFailure(FailureKind::Damaged, "the spool's queue is not quorvel's");
      SpooledRun run;
      run.id = Present(row[0], "run");
      run.unit = row[1].value_or("(its rows are missing)");
      run.started = row[2].value_or("");
      run.store = row[3].value_or("");
      run.setAside = row[4].value_or("");
      runs.push_back(std::move(run));
    }
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return StoreError{failure.kind(), failure.what()};
  }
}

std::optional<StoreError> Spool::Resend(std::size_t& count) {
  try {
    count = 0;
    // All the moves commit together, so a failure between a delete and its insert does not drop a
    // run from the queue.
    Transaction transaction(*connection_);
    // A new place at the end of the queue each: deleted and queued again.
    for (const auto& row : connection_->Query(
             "SELECT seq, run, store FROM spool_queue WHERE set_aside IS NOT NULL ORDER BY seq")) {
      if (row.size() < 3) throw StoreFailure(FailureKind::Damaged, "the spool's queue is not quorvel's");
      // Deleted before the insert, since `run` is UNIQUE. With seq 2 set aside and 5 the highest
      // ever given, the run moves from 2 to 6.
      connection_->Query("DELETE FROM spool_queue WHERE seq = $1", {Present(row[0], "place")});
      // The store is passed on as read, so a NULL stays NULL. set_aside is not named and becomes
      // NULL, which makes the run wait again.
      connection_->Query("INSERT INTO spool_queue (run, store) VALUES ($1, $2)", {Present(row[1], "run"), row[2]});
      ++count;
    }
    transaction.Commit();
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return StoreError{failure.kind(), failure.what()};
  }
}

}  // namespace results
