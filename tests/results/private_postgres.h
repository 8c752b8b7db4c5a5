// A PostgreSQL server of the test program's own: initdb into a temporary
// folder, its socket in that folder and no TCP port, run as `nobody` when
// the tests run as root (the server refuses root). Started once per test
// program; stopped and started again by the tests that need it down.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class PrivatePostgres {
 public:
  // The program's one server, started on first use (a test fails when the
  // server cannot be started; it never skips).
  static PrivatePostgres& Shared();

  explicit PrivatePostgres(bool durable = false);  // durable: fsync on, as a real line runs it
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  void Start();
  void Stop();
  // A connection URI for database `name` on this server.
  std::string Uri(const std::string& name) const;
  // A new, empty database; its name is made here (letters and digits only).
  std::string NewDatabase();

 private:
  void RunAsOwner(const std::vector<std::string>& argv) const;
  std::filesystem::path root_;
  std::filesystem::path bin_;
  bool durable_;
  bool running_ = false;
  int databases_ = 0;
};

}  // namespace testing_support
