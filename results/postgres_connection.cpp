// PostgreSQL through libpqxx. Statements go with their parameters apart
// (libpq's PQexecParams), never as one pasted text.
#include <libpq-fe.h>
#include <poll.h>
#include <pqxx/pqxx>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>

#include "results/sql_connection.h"
#include "results/wait_limit.h"
#include "results/store_url.h"

namespace results {

namespace {

// The limit the next connection made on this thread obeys: libpqxx makes a
// connection's policy from its options alone.
thread_local WaitLimit* t_connectLimit = nullptr;

// Connects without blocking (libpq's PQconnectStart and PQconnectPoll),
// looking at the limit between short polls: the whole connect, over every
// host of the URI, ends when the limit is over. The socket is watched by the
// limit while it is open, so that giving up shuts it under a blocked
// statement.
class BoundedConnect : public pqxx::connectionpolicy {
 public:
  explicit BoundedConnect(const std::string& options) : pqxx::connectionpolicy(options), limit_(t_connectLimit) {}

  handle do_startconnect(handle orig) override {
    if (orig) return orig;
    PGconn* connection = PQconnectStart(options().c_str());
    if (!connection) throw std::bad_alloc();
    const auto deadline = std::chrono::steady_clock::now() + ConnectTimeout(connection);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    for (;;) {
      if (PQstatus(connection) == CONNECTION_BAD || state == PGRES_POLLING_FAILED) {
        const std::string why = PQerrorMessage(connection);
        PQfinish(connection);
        throw pqxx::broken_connection(why);
      }
      if (state == PGRES_POLLING_OK) break;
      if (limit_ && limit_->Over()) {
        PQfinish(connection);
        throw pqxx::broken_connection("no answer from the server in the time given (--results-timeout)");
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        PQfinish(connection);
        throw pqxx::broken_connection("no server answered within the connect time-out (connect_timeout, " +
                                      std::to_string(ConnectTimeout(nullptr).count()) + " s unless the URI says)");
      }
      pollfd ready{PQsocket(connection), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
      const int polled = poll(&ready, 1, kPollSliceMs);
      if (polled > 0) state = PQconnectPoll(connection);
      if (polled < 0 && errno != EINTR) state = PGRES_POLLING_FAILED;
    }
    if (limit_) limit_->Watch(PQsocket(connection));
    return connection;
  }

  handle do_disconnect(handle orig) noexcept override {
    if (orig && limit_) limit_->Forget(PQsocket(orig));
    return pqxx::connectionpolicy::do_disconnect(orig);
  }

 private:
  static constexpr int kPollSliceMs = 20;
  static constexpr std::chrono::seconds kDefaultConnectTimeout{10};

  // The URI's connect_timeout, here for all its hosts together (libpq's own
  // applies to each host in turn); kDefaultConnectTimeout without one.
  static std::chrono::seconds ConnectTimeout(PGconn* connection) {
    std::chrono::seconds timeout = kDefaultConnectTimeout;
    PQconninfoOption* options = connection ? PQconninfo(connection) : nullptr;
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
      if (std::string(option->keyword) != "connect_timeout" || !option->val) continue;
      char* end = nullptr;
      const long seconds = std::strtol(option->val, &end, 10);
      if (end != option->val && *end == '\0' && seconds > 0) timeout = std::chrono::seconds(std::min(seconds, 3600L));
    }
    PQconninfoFree(options);
    return timeout;
  }

  WaitLimit* limit_;
};

using BoundedConnection = pqxx::basic_connection_base<BoundedConnect>;

class PostgresConnection final : public SqlConnection {
 public:
  PostgresConnection(const std::string& uri, WaitLimit* limit) : uri_(uri) {
    try {
      t_connectLimit = limit;
      connection_ = std::make_unique<BoundedConnection>(uri);
      t_connectLimit = nullptr;
    } catch (const std::exception& e) {
      t_connectLimit = nullptr;
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: ") + Said(e.what()));
    }
    if (!limit) return;
    // The server ends a statement that waits longer than the limit's
    // patience for a lock, or runs longer, itself, and its locks with it.
    const std::string patience = std::to_string(limit->patience().count());
    Query("SELECT set_config('lock_timeout', $1, false), set_config('statement_timeout', $1, false)",
          {patience});
  }

  Dialect dialect() const override { return Dialect::Postgres; }

  std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& parameters) override {
    // libpqxx takes a null pointer as NULL; the strings outlive the call.
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const auto& parameter : parameters) values.push_back(parameter ? parameter->c_str() : nullptr);
    try {
      const auto prepared = prepared_.find(sql);
      auto run = [&](pqxx::transaction_base& transaction) {
        if (prepared != prepared_.end()) {
          return transaction.exec_prepared(prepared->second, pqxx::prepare::make_dynamic_params(values));
        }
        return transaction.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
      };
      pqxx::result result;
      if (work_) {
        result = run(*work_);
      } else {
        pqxx::nontransaction once(*connection_);
        result = run(once);
      }
      std::vector<SqlRow> rows;
      rows.reserve(result.size());
      for (const auto& row : result) {
        SqlRow out;
        out.reserve(row.size());
        for (const auto& field : row) {
          out.emplace_back(field.is_null() ? SqlValue() : SqlValue(std::string(field.c_str(), field.size())));
        }
        rows.push_back(std::move(out));
      }
      return rows;
    } catch (const pqxx::broken_connection& e) {
      work_.reset();
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: the connection broke: ") + Said(e.what()));
    } catch (const pqxx::in_doubt_error& e) {
      work_.reset();
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: ") + Said(e.what()));
    } catch (const pqxx::sql_error& e) {
      throw StoreFailure(KindOf(e), std::string("PostgreSQL: ") + Said(e.what()));
    } catch (const std::exception& e) {
      throw StoreFailure(FailureKind::Failed, std::string("PostgreSQL: ") + Said(e.what()));
    }
  }

  // Parsed on the server now, and planned once through EXPLAIN (which runs
  // nothing) with every parameter NULL: both read the catalogs of the tables
  // and indexes the statement touches. The EXPLAIN text is made of the
  // statement's own name and NULLs only.
  void Prepare(const std::string& sql, std::size_t parameterCount) override {
    if (prepared_.count(sql)) return;
    const std::string name = "quorvel_" + std::to_string(prepared_.size() + 1);
    try {
      connection_->prepare(name, sql);
      connection_->prepare_now(name);
    } catch (const std::exception&) {
      try {
        connection_->unprepare(name);
      } catch (...) {
        // Never made on the server: nothing to take back.
      }
      return;  // Query runs the text itself, and reports what is wrong
    }
    prepared_.emplace(sql, name);
    std::string nulls;
    for (std::size_t i = 0; i < parameterCount; ++i) nulls += i ? ", NULL" : "NULL";
    try {
      pqxx::nontransaction once(*connection_);
      once.exec("EXPLAIN EXECUTE " + name + (parameterCount ? "(" + nulls + ")" : ""));
    } catch (const std::exception&) {
      // Only the warming failed; the statement stays prepared.
    }
  }

  void Begin() override {
    try {
      work_ = std::make_unique<pqxx::work>(*connection_);
    } catch (const std::exception& e) {
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: ") + Said(e.what()));
    }
  }

  void Commit() override {
    auto work = std::move(work_);
    try {
      if (work) work->commit();
    } catch (const pqxx::broken_connection& e) {
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: ") + Said(e.what()));
    } catch (const pqxx::sql_error& e) {
      throw StoreFailure(KindOf(e), std::string("PostgreSQL: ") + Said(e.what()));
    } catch (const std::exception& e) {
      throw StoreFailure(FailureKind::Failed, std::string("PostgreSQL: ") + Said(e.what()));
    }
  }

  void Rollback() noexcept override {
    try {
      if (work_) work_->abort();
    } catch (...) {
      // A broken connection has no transaction left to end.
    }
    work_.reset();
  }

  bool AwaitChange(std::chrono::milliseconds timeout) override {
    try {
      if (!listener_) {
        listener_ = std::make_unique<RunsListener>(*connection_);  // LISTEN, from here on
        return false;
      }
      listener_->heard = false;
      connection_->get_notifs();  // those that came while nobody waited
      if (listener_->heard) return true;
      const long micros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
      connection_->await_notification(micros / 1000000, micros % 1000000);
      return listener_->heard;
    } catch (const pqxx::broken_connection& e) {
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: the connection broke: ") + Said(e.what()));
    } catch (const std::exception& e) {
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: ") + Said(e.what()));
    }
  }

 private:
  // The server's error classes that blame the values sent (data exceptions,
  // constraints, a program limit such as an index row too long), not the
  // server or the connection: the same run would be refused again.
  static FailureKind KindOf(const pqxx::sql_error& error) {
    const std::string state = error.sqlstate();
    for (const char* refusing : {"22", "23", "54"}) {
      if (state.rfind(refusing, 0) == 0) return FailureKind::Refused;
    }
    return FailureKind::Failed;
  }

  // libpq's messages end in a line break and may span lines; one line each.
  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
      if (c == '\n' || c == '\t') c = ' ';
    }
    return text;
  }

  // libpq quotes the URI, or a password in it, in some of its messages
  // (a URI it cannot parse): none reaches a person unmasked.
  std::string Said(const std::string& text) const { return MaskedMessage(Trimmed(text), uri_); }

  // Hears the runs committed on kRunsChannel.
  struct RunsListener : pqxx::notification_receiver {
    explicit RunsListener(pqxx::connection_base& connection) : pqxx::notification_receiver(connection, kRunsChannel) {}
    void operator()(const std::string&, int) override { heard = true; }
    bool heard = false;
  };

  std::string uri_;
  std::unique_ptr<BoundedConnection> connection_;
  std::unique_ptr<RunsListener> listener_;  // destroyed before the connection it listens on
  std::unique_ptr<pqxx::work> work_;
  std::map<std::string, std::string> prepared_;  // statement text -> its name on the server
};

}  // namespace

std::unique_ptr<SqlConnection> OpenPostgres(const std::string& uri, WaitLimit* limit) {
  return std::make_unique<PostgresConnection>(uri, limit);
}

}  // namespace results
