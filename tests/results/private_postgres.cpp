/*
 * Runs a throwaway PostgreSQL server for the tests. The constructor makes a temporary folder, has
 * initdb fill it and starts the server; the destructor stops the server and removes the folder.
 * Server commands go through one helper that switches user when run as root and turns a failing
 * exit code into an exception. Tests may stop and start the server in between, and running_ tells
 * the destructor whether there is one left to stop.
 */
#include "results/private_postgres.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "results/sql_connection.h"
#include "support/child_process.h"

namespace testing_support {

namespace {

// Directory order is unspecified, so with several versions installed any one of them may be
// picked.
std::filesystem::path ServerBinaries() {
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql")) {
    if (std::filesystem::exists(entry.path() / "bin" / "pg_ctl")) return entry.path() / "bin";
  }
  throw std::runtime_error("no PostgreSQL server under /usr/lib/postgresql (scripts/install-deps.sh installs it)");
}

}  // namespace

PrivatePostgres& PrivatePostgres::Shared() {
  static PrivatePostgres server;
  return server;
}

PrivatePostgres::PrivatePostgres(bool durable) : durable_(durable) {
  bin_ = ServerBinaries();
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/quorvel-pg-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder for PostgreSQL");
  root_ = pattern;
  // mkdtemp gives the owner alone access; the added search permission lets other users reach the
  // socket by its path without listing the folder.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                          std::filesystem::perms::others_exec);
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody || chown(root_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      throw std::runtime_error("the PostgreSQL folder cannot be given to nobody");
    }
  }
  // A constructor that throws gets no destructor call, so the folder has to be removed here.
  try {
    RunAsOwner({(bin_ / "initdb").string(), "-D", (root_ / "data").string(), "-A", "trust", "-U", "quorvel", "-E",
                "UTF8", "--no-sync", "--no-instructions"});
    Start();
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    throw;
  }
}

PrivatePostgres::~PrivatePostgres() {
  if (running_) {
    try {
      Stop();
    } catch (...) {
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void PrivatePostgres::RunAsOwner(const std::vector<std::string>& argv) const {
  std::vector<std::string> command;
  // The "--" keeps runuser from taking the options that follow as its own.
  if (geteuid() == 0) command = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  const Finished done = RunToEnd(command, {"LC_ALL=C.UTF-8"});
  if (done.exitCode != 0) {
    throw std::runtime_error(argv.front() + " failed (" + std::to_string(done.exitCode) + "): " + done.err + done.out);
  }
}

void PrivatePostgres::Start() {
  // pg_ctl passes these options through a shell, which turns the two quotes into an empty value.
  std::string options = "-k " + root_.string() + " -c listen_addresses=''";
  if (!durable_) options += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
  RunAsOwner({(bin_ / "pg_ctl").string(), "-D", (root_ / "data").string(), "-l", (root_ / "server.log").string(),
              "-o", options, "-w", "-t", "60", "start"});
  running_ = true;
}

void PrivatePostgres::Stop() {
  RunAsOwner({(bin_ / "pg_ctl").string(), "-D", (root_ / "data").string(), "-m", "fast", "-w", "stop"});
  // Reached only when the stop succeeded; after a failed one the destructor tries again.
  running_ = false;
}

std::string PrivatePostgres::Uri(const std::string& name) const {
  // The URI's host part is empty, and a host parameter that starts with a slash makes libpq look
  // for the socket in that folder.
  return "postgresql:///" + name + "?host=" + root_.string() + "&user=quorvel";
}

// Connects to the "postgres" database, which initdb creates, because a new database can only be
// made from an existing one.
std::string PrivatePostgres::NewDatabase() {
  const std::string name = "quorvel_test_" + std::to_string(++databases_);
  // A name is an identifier, not a value: it cannot be a parameter. It is
  // made above from letters and digits only.
  results::OpenPostgres(Uri("postgres"))->Query("CREATE DATABASE " + name, {});
  return name;
}

}  // namespace testing_support
