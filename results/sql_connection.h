// The one seam between the store and a database: statements with numbered
// parameters ($1, $2, ...), every value passed as a parameter, never pasted
// into the text. Each back end (SQLite, PostgreSQL) is one implementation;
// everything above it (schema, writing, questions) is written once.
//
// Errors: every call throws StoreFailure, whose kind says whether the
// database could not be reached at all (the store spools the run then).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace results {

enum class FailureKind {
  Unreachable,  // no connection: the server is down, the file's folder is missing
  SchemaNewer,  // the database was made by a newer quorvel
  Failed,       // a statement failed
  Refused,      // the database refused the run's own values (too long, not valid text): sending it again cannot help
  Damaged,      // a value read back is not one quorvel writes (a store or spool edited or torn by hand)
};

class StoreFailure : public std::runtime_error {
 public:
  StoreFailure(FailureKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  FailureKind kind() const { return kind_; }

 private:
  FailureKind kind_;
};

// A parameter or a column: text, or NULL. Numbers travel as text; each
// database converts them by the column's type.
using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;

enum class Dialect { Sqlite, Postgres };

// The channel a PostgreSQL store notifies on, inside the transaction that
// writes a run (its id as the payload): a listener hears of a run at its
// commit, and never of one rolled back.
inline constexpr const char* kRunsChannel = "quorvel_runs";

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual Dialect dialect() const = 0;
  // Runs one statement with `$n` placeholders bound to `parameters` in
  // order; returns the rows it gives (none for most writes).
  virtual std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& parameters = {}) = 0;
  // Readies a statement that runs later with `parameterCount` parameters, so
  // that its first Query does not pay for it: a new PostgreSQL server
  // process reads its catalogs for the tables on the first statement that
  // touches them (several ms), which a station rather pays while the board
  // runs than after it. Best effort: a statement that cannot be readied is
  // simply run as any other, and fails there with its own message.
  virtual void Prepare(const std::string& sql, std::size_t parameterCount) {
    (void)sql;
    (void)parameterCount;
  }
  // A transaction that writes: SQLite takes the write lock at once (BEGIN
  // IMMEDIATE), so that two stations never deadlock upgrading a read lock.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  // Safe to call when nothing is open, and never throws.
  virtual void Rollback() noexcept = 0;
  // Waits at most `timeout` for another connection to commit runs: true as
  // soon as one has since the call before (the first call only begins to
  // watch, and returns false). SQLite: the file's PRAGMA data_version, read
  // in short polls; PostgreSQL: LISTEN on kRunsChannel (results_store.h),
  // which a run's own transaction notifies. For a connection of its own,
  // used for nothing else while it waits.
  virtual bool AwaitChange(std::chrono::milliseconds timeout) = 0;
};

// How a SQLite commit reaches the disk. Either way a commit is whole and the
// file sound after any crash (write-ahead log).
enum class SqliteDurability {
  // Flushed at checkpoints, not at each commit: the last commits before a
  // power cut may be lost. For a store of records.
  Normal,
  // Flushed at each commit: what was committed survives a power cut. For the
  // spool, whose runs are kept nowhere else.
  Full,
};

class WaitLimit;

// Opens a SQLite file, creating it and its folder (private to the user).
// Another process's write lock is waited for up to 60 s, and never once
// `limit` (when given) is over.
std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path,
                                          SqliteDurability durability = SqliteDurability::Normal,
                                          const WaitLimit* limit = nullptr);
// Opens a SQLite file that is already there, never making it or its folder:
// for questions, which must not leave a store behind where none was.
std::unique_ptr<SqlConnection> OpenExistingSqlite(const std::string& path, const WaitLimit* limit = nullptr);
// Connects with a libpq connection URI: over all its hosts within its
// connect_timeout (10 s without one), and never once `limit` (when given) is
// over. With a limit, the server's lock_timeout and statement_timeout are
// its patience, and giving it up shuts the connection's socket. PostgreSQL
// support is loaded on the first call (postgres_module.h); where it is not
// installed, this throws an Unreachable failure that says so (the run waits
// in the spool).
std::unique_ptr<SqlConnection> OpenPostgres(const std::string& uri, WaitLimit* limit = nullptr);

// Rolls back what the scope began unless it was committed.
class Transaction {
 public:
  explicit Transaction(SqlConnection& connection) : connection_(connection) { connection_.Begin(); }
  ~Transaction() {
    if (!done_) connection_.Rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    connection_.Commit();
    done_ = true;
  }

 private:
  SqlConnection& connection_;
  bool done_ = false;
};

}  // namespace results
