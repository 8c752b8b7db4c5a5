// SQLite through its own C library. `$n` placeholders become SQLite's `?n`;
// values are bound, never pasted.
#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "results/sql_connection.h"
#include "results/wait_limit.h"

namespace results {

namespace {

// SQLite's C library, loaded when the first store is opened rather than at
// the program's start: a program that records nothing (a one-shot `quorvel
// in B`, `import quorvel`) does not map it. By its name, as the loader finds
// a library the program links: never from the current directory.
constexpr const char* kSqliteLibrary = "libsqlite3.so.0";

#define QUORVEL_SQLITE_FUNCTIONS(X) \
  X(bind_null) \
  X(bind_text) \
  X(busy_handler) \
  X(busy_timeout) \
  X(close) \
  X(close_v2) \
  X(column_bytes) \
  X(column_count) \
  X(column_text) \
  X(column_type) \
  X(db_config) \
  X(errmsg) \
  X(errstr) \
  X(exec) \
  X(extended_errcode) \
  X(extended_result_codes) \
  X(finalize) \
  X(get_autocommit) \
  X(open_v2) \
  X(prepare_v2) \
  X(step)

// The functions this back end calls, by their names without "sqlite3_".
struct SqliteLibrary {
#define QUORVEL_SQLITE_MEMBER(name) decltype(&::sqlite3_##name) name = nullptr;
  QUORVEL_SQLITE_FUNCTIONS(QUORVEL_SQLITE_MEMBER)
#undef QUORVEL_SQLITE_MEMBER
  std::string failure;  // why it could not be loaded; empty when it was
};

SqliteLibrary LoadSqlite() {
  SqliteLibrary library;
  void* handle = dlopen(kSqliteLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    library.failure = std::string("SQLite cannot be loaded: ") + (why ? why : kSqliteLibrary);
    return library;
  }
#define QUORVEL_SQLITE_SYMBOL(name)                                                              \
  library.name = reinterpret_cast<decltype(&::sqlite3_##name)>(dlsym(handle, "sqlite3_" #name)); \
  if (!library.name) library.failure = std::string("SQLite lacks sqlite3_") + #name + ": " + kSqliteLibrary;
  QUORVEL_SQLITE_FUNCTIONS(QUORVEL_SQLITE_SYMBOL)
#undef QUORVEL_SQLITE_SYMBOL
  return library;  // kept loaded for the life of the process
}

// The library, loaded on the first call (from any thread); a store that
// cannot have it is unreachable, with the reason.
const SqliteLibrary& Sqlite() {
  static const SqliteLibrary library = LoadSqlite();
  if (!library.failure.empty()) throw StoreFailure(FailureKind::Unreachable, library.failure);
  return library;
}

// Several stations (processes) may write one file at once; a writer waits
// this long for another's transaction before giving up.
constexpr int kBusyTimeoutMs = 60000;
constexpr int kBusyPollMs = 2;

// SQLite's busy handler: waits in short sleeps for another's lock, up to
// kBusyTimeoutMs, and not once the limit is over.
int WaitWhileBusy(void* limit, int calls) {
  if (static_cast<long>(calls) * kBusyPollMs >= kBusyTimeoutMs) return 0;
  if (static_cast<const WaitLimit*>(limit)->Over()) return 0;
  usleep(kBusyPollMs * 1000);
  return 1;
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (Sqlite().prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
      throw StoreFailure(FailureKind::Failed, std::string("SQLite: ") + Sqlite().errmsg(db));
    }
  }
  ~Statement() { Sqlite().finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// `$n` becomes `?n`; when the placeholders run $1, $2, ... in order, each
// once (as in a many-row INSERT), a plain `?` each: SQLite looks a numbered
// one up in a list as long as the statement's parameters, which for a
// thousand of them costs more than the rest of the statement.
std::string SqliteText(const std::string& sql) {
  std::string numbered;
  std::string anonymous;
  numbered.reserve(sql.size());
  anonymous.reserve(sql.size());
  bool inOrder = true;
  long expected = 1;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '$') {
      numbered += sql[i];
      anonymous += sql[i];
      continue;
    }
    std::size_t end = i + 1;
    while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
    const std::string digits = sql.substr(i + 1, end - i - 1);
    numbered += '?' + digits;
    anonymous += '?';
    if (digits.empty() || digits != std::to_string(expected)) inOrder = false;
    ++expected;
    i = end - 1;
  }
  return inOrder ? anonymous : numbered;
}

class SqliteConnection final : public SqlConnection {
 public:
  SqliteConnection(const std::string& path, SqliteDurability durability, bool create, const WaitLimit* limit)
      : path_(path) {
    std::error_code error;
    const auto folder = std::filesystem::path(path).parent_path();
    if (!create && !std::filesystem::exists(path, error)) {
      throw StoreFailure(FailureKind::Unreachable, path + ": no such file");
    }
    if (create && !folder.empty() && !std::filesystem::exists(folder, error)) {
      std::filesystem::create_directories(folder, error);
      if (error) throw StoreFailure(FailureKind::Unreachable, path + ": its folder cannot be made: " + error.message());
      chmod(folder.c_str(), 0700);
    }
    const int opened =
        Sqlite().open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr);
    if (opened != SQLITE_OK) {
      const std::string why = db_ ? Sqlite().errmsg(db_) : Sqlite().errstr(opened);
      Sqlite().close(db_);
      db_ = nullptr;
      throw StoreFailure(FailureKind::Unreachable, path + ": " + why);
    }
    if (limit) {
      Sqlite().busy_handler(db_, WaitWhileBusy, const_cast<WaitLimit*>(limit));
    } else {
      Sqlite().busy_timeout(db_, kBusyTimeoutMs);
    }
    Sqlite().extended_result_codes(db_, 1);
    // Readers never block the writer, and a commit is one append to the log.
    // A file that is only asked keeps the mode it has (setting one writes
    // to it, and would make an empty file a database).
    if (create) Query("PRAGMA journal_mode=WAL", {});
    Query("PRAGMA foreign_keys=ON", {});
    // In WAL mode a commit stays whole and the file sound at any crash; NORMAL
    // leaves out the flush to disk at each commit (the last runs before a power
    // cut may be lost, never half of one), which would cost a station more
    // than a run of its board. The spool asks for FULL (see SqliteDurability).
    Query(durability == SqliteDurability::Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", {});
    // Each run is one short process: a checkpoint (and its flushes) at every
    // close would be most of its cost. SQLite checkpoints as the log grows.
    Sqlite().db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  ~SqliteConnection() override { Sqlite().close_v2(db_); }

  Dialect dialect() const override { return Dialect::Sqlite; }

  std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& parameters) override {
    Statement statement(db_, SqliteText(sql));
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      const int bound = parameters[i] ? Sqlite().bind_text(statement.get(), index, parameters[i]->data(),
                                                          static_cast<int>(parameters[i]->size()), SQLITE_TRANSIENT)
                                      : Sqlite().bind_null(statement.get(), index);
      if (bound != SQLITE_OK) Fail("binding parameter " + std::to_string(index));
    }
    std::vector<SqlRow> rows;
    for (;;) {
      const int stepped = Sqlite().step(statement.get());
      if (stepped == SQLITE_DONE) break;
      if (stepped != SQLITE_ROW) Fail("");
      const int columns = Sqlite().column_count(statement.get());
      SqlRow row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (Sqlite().column_type(statement.get(), c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          const auto* text = reinterpret_cast<const char*>(Sqlite().column_text(statement.get(), c));
          row.emplace_back(std::string(text, static_cast<std::size_t>(Sqlite().column_bytes(statement.get(), c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void Begin() override { Query("BEGIN IMMEDIATE", {}); }

  void Commit() override { Query("COMMIT", {}); }
  void Rollback() noexcept override {
    if (!Sqlite().get_autocommit(db_)) Sqlite().exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  bool AwaitChange(std::chrono::milliseconds timeout) override {
    constexpr std::chrono::milliseconds kPoll{100};
    const auto version = [this] {
      const auto rows = Query("PRAGMA data_version", {});
      return rows.empty() || rows.front().empty() ? SqlValue() : rows.front().front();
    };
    if (!watching_) {
      watching_ = true;
      dataVersion_ = version();
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const SqlValue now = version(); now != dataVersion_) {
        dataVersion_ = now;
        return true;
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      usleep(static_cast<useconds_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::min<std::chrono::steady_clock::duration>(left, kPoll))
              .count()));
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    const int code = Sqlite().extended_errcode(db_);
    const bool unreachable = (code & 0xFF) == SQLITE_CANTOPEN || (code & 0xFF) == SQLITE_IOERR ||
                             (code & 0xFF) == SQLITE_NOTADB || (code & 0xFF) == SQLITE_READONLY ||
                             (code & 0xFF) == SQLITE_FULL;
    // Values the file cannot hold as given: the same run would be refused again.
    const bool refused = (code & 0xFF) == SQLITE_CONSTRAINT || (code & 0xFF) == SQLITE_TOOBIG ||
                         (code & 0xFF) == SQLITE_MISMATCH;
    throw StoreFailure(unreachable ? FailureKind::Unreachable : refused ? FailureKind::Refused : FailureKind::Failed,
                       path_ + ": " + (what.empty() ? "" : what + ": ") + Sqlite().errmsg(db_));
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  bool watching_ = false;
  SqlValue dataVersion_;  // PRAGMA data_version when last read
};

}  // namespace

std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, SqliteDurability durability,
                                          const WaitLimit* limit) {
  return std::make_unique<SqliteConnection>(path, durability, true, limit);
}

std::unique_ptr<SqlConnection> OpenExistingSqlite(const std::string& path, const WaitLimit* limit) {
  return std::make_unique<SqliteConnection>(path, SqliteDurability::Normal, false, limit);
}

}  // namespace results
