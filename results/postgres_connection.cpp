// PostgreSQL through libpqxx. Statements go with their parameters apart
// (libpq's PQexecParams), never as one pasted text.
#include <pqxx/pqxx>

#include <map>

#include "results/sql_connection.h"
#include "results/store_url.h"

namespace results {

namespace {

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(const std::string& uri) : uri_(uri) {
    try {
      connection_ = std::make_unique<pqxx::connection>(uri);
    } catch (const std::exception& e) {
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: ") + Said(e.what()));
    }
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

 private:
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

  std::string uri_;
  std::unique_ptr<pqxx::connection> connection_;
  std::unique_ptr<pqxx::work> work_;
  std::map<std::string, std::string> prepared_;  // statement text -> its name on the server
};

}  // namespace

std::unique_ptr<SqlConnection> OpenPostgres(const std::string& uri) {
  // libpq waits for an unanswered host without end; a station waits 10 s
  // unless the URI says otherwise, then spools the run.
  if (uri.find("connect_timeout=") != std::string::npos) return std::make_unique<PostgresConnection>(uri);
  return std::make_unique<PostgresConnection>(uri + (uri.find('?') == std::string::npos ? "?" : "&") +
                                              "connect_timeout=10");
}

}  // namespace results
