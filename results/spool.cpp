/*
 * Keeps runs in a local SQLite file and passes them on to another store. Add puts a run and its
 * queue entry in together; Flush takes the oldest entry, writes its run to the target and only
 * then deletes both here. A lock file beside the database keeps a second process from sending
 * meanwhile, while Add and Count work without it.
 */
#include "results/spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "results/schema.h"

namespace results {

namespace {

// Held while one process sends, so that runs leave in order and a run is not
// sent by two at once.
class FlushLock {
 public:
  explicit FlushLock(const std::string& path) {
    // Close-on-exec matters: a child process that inherited the descriptor would keep the lock
    // after this one closed it.
    fd_ = open((path + ".sending").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Does not wait: if another process holds the lock, held() is false at once. The kernel drops
    // the lock when its holder ends, so a leftover file blocks nobody.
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

}  // namespace

Spool::Spool(std::string path, std::unique_ptr<SqlConnection> connection)
    : path_(std::move(path)), connection_(std::move(connection)) {}

std::unique_ptr<Spool> Spool::Open(const std::string& path, StoreError& error) {
  try {
    // A spooled run is kept nowhere else: each commit is flushed to disk.
    auto connection = OpenSqlite(path, SqliteDurability::Full);
    EnsureSchema(*connection, "the spool " + path);
    // The queue is not part of the versioned schema, so it is ensured at each open. AUTOINCREMENT
    // never reuses a number, which keeps seq in arrival order even after the queue has been
    // emptied.
    connection->Query("CREATE TABLE IF NOT EXISTS spool_queue (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                      "run TEXT NOT NULL UNIQUE)");
    return std::unique_ptr<Spool>(new Spool(path, std::move(connection)));
  } catch (const StoreFailure& failure) {
    error = {failure.kind(), failure.what()};
    return nullptr;
  }
}

std::optional<StoreError> Spool::Add(const Run& run) {
  try {
    // A run already in the spool inserts nothing and keeps its earlier place in the queue.
    Transaction transaction(*connection_);
    // The run and its place in the queue together, or neither.
    if (InsertRunRows(*connection_, run)) {
      connection_->Query("INSERT INTO spool_queue (run) VALUES ($1)", {run.id});
    }
    transaction.Commit();
  } catch (const StoreFailure& failure) {
    return StoreError{failure.kind(), failure.what()};
  }
  return std::nullopt;
}

std::optional<StoreError> Spool::Count(std::size_t& waiting) {
  try {
    const auto rows = connection_->Query("SELECT count(*) FROM spool_queue");
    waiting = rows.empty() ? 0 : std::stoul(*rows.front().front());
    return std::nullopt;
  } catch (const StoreFailure& failure) {
    return StoreError{failure.kind(), failure.what()};
  }
}

// With three runs waiting and the second refused by the target, the outcome is sent 1, waiting 2
// and the target's error.
FlushOutcome Spool::Flush(ResultsStore& target) {
  FlushOutcome outcome;
  FlushLock lock(path_);
  try {
    if (lock.held()) {
      for (;;) {
        // Asked anew each round, so runs added during the sending are taken too.
        const auto next = connection_->Query("SELECT seq, run FROM spool_queue ORDER BY seq LIMIT 1");
        if (next.empty()) break;
        const std::string seq = *next.front()[0];
        const std::string id = *next.front()[1];
        if (const auto run = LoadRun(*connection_, id)) {
          if (auto error = target.Write(*run)) {
            outcome.error = std::move(error);
            break;
          }
        }
        // Begun only after the target has answered, so the spool's write lock is not held during
        // that write.
        Transaction transaction(*connection_);
        DeleteRun(*connection_, id);
        connection_->Query("DELETE FROM spool_queue WHERE seq = $1", {seq});
        transaction.Commit();
        ++outcome.sent;
      }
    }
    // Also reached without the lock, so the caller still learns how many runs wait.
    const auto rows = connection_->Query("SELECT count(*) FROM spool_queue");
    outcome.waiting = rows.empty() ? 0 : std::stoul(*rows.front().front());
  } catch (const StoreFailure& failure) {
    outcome.error = StoreError{failure.kind(), failure.what()};
  }
  return outcome;
}

}  // namespace results
