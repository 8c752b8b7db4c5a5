// Runs that could not reach their database wait in the station's own SQLite
// file (the store's schema and a queue of run ids in arrival order) until
// they are sent, oldest first. Sending is idempotent by run id: a run sent
// but not yet taken off the queue (a crash between the two) is sent again
// harmlessly.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "results/results_store.h"

namespace results {

struct FlushOutcome {
  std::size_t sent = 0;     // runs the target took (or already had)
  std::size_t waiting = 0;  // runs still in the spool
  std::optional<StoreError> error;  // why sending stopped early
};

class Spool {
 public:
  // Opens (and creates) the spool at `path`. Null with `error` filled when
  // even the local file cannot be used.
  static std::unique_ptr<Spool> Open(const std::string& path, StoreError& error);

  // Keeps the run (whole, in one transaction) at the end of the queue.
  std::optional<StoreError> Add(const Run& run);
  // Runs waiting.
  std::optional<StoreError> Count(std::size_t& waiting);
  // Sends the waiting runs to `target` in the order they came, each taken
  // off the queue once the target has it. Stops at the first that cannot
  // be sent. Only one process sends from a spool at a time (a lock beside
  // the file); another finds nothing sent and the runs still waiting.
  FlushOutcome Flush(ResultsStore& target);

  const std::string& path() const { return path_; }

 private:
  Spool(std::string path, std::unique_ptr<SqlConnection> connection);
  std::string path_;
  std::unique_ptr<SqlConnection> connection_;
};

}  // namespace results
