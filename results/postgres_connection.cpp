// PostgreSQL through libpqxx. Statements go with their parameters apart
// (libpq's PQexecParams), never as one pasted text.
#include <pqxx/pqxx>

#include "results/sql_connection.h"

namespace results {

namespace {

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(const std::string& uri) {
    try {
      connection_ = std::make_unique<pqxx::connection>(uri);
    } catch (const std::exception& e) {
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: ") + Trimmed(e.what()));
    }
  }

  Dialect dialect() const override { return Dialect::Postgres; }

  std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& parameters) override {
    // libpqxx takes a null pointer as NULL; the strings outlive the call.
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const auto& parameter : parameters) values.push_back(parameter ? parameter->c_str() : nullptr);
    try {
      pqxx::result result;
      if (work_) {
        result = work_->exec_params(sql, pqxx::prepare::make_dynamic_params(values));
      } else {
        pqxx::nontransaction once(*connection_);
        result = once.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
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
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: the connection broke: ") + Trimmed(e.what()));
    } catch (const pqxx::in_doubt_error& e) {
      work_.reset();
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: ") + Trimmed(e.what()));
    } catch (const std::exception& e) {
      throw StoreFailure(FailureKind::Failed, std::string("PostgreSQL: ") + Trimmed(e.what()));
    }
  }

  void Begin() override {
    try {
      work_ = std::make_unique<pqxx::work>(*connection_);
    } catch (const std::exception& e) {
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: ") + Trimmed(e.what()));
    }
  }

  void Commit() override {
    auto work = std::move(work_);
    try {
      if (work) work->commit();
    } catch (const pqxx::broken_connection& e) {
      throw StoreFailure(FailureKind::Unreachable, std::string("PostgreSQL: ") + Trimmed(e.what()));
    } catch (const std::exception& e) {
      throw StoreFailure(FailureKind::Failed, std::string("PostgreSQL: ") + Trimmed(e.what()));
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

  std::unique_ptr<pqxx::connection> connection_;
  std::unique_ptr<pqxx::work> work_;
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
